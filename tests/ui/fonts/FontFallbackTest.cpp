/*
 * Checks glyph fallback from its tables up to the finished face list. A locale tag selects
 * preferred families and a category selects the scripts a face may not draw; BuildFallbackList
 * then takes ordered candidates and adds catalogue faces greedily, by how many still uncovered
 * characters they bring. The list tests use placeholder files with hand-written coverage, so that
 * the scores can be worked out on paper. The system tests link real fonts into a folder, run in a
 * child, and set the font source before the first query and the locale before they ask for the
 * list.
 */
#include "ui/fonts/FontFallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "FontTestSupport.h"

namespace drelk {
namespace {

// Both ends are included: Span(0x4E00, 0x4E0F) gives 16 code points. A first value above the last
// gives an empty vector.
std::vector<uint32_t> Span(uint32_t first, uint32_t last) {
  std::vector<uint32_t> out;
  for (uint32_t cp = first; cp <= last; ++cp) out.push_back(cp);
  return out;
}

// The path doubles as the family name, which keeps the faces distinct, and the category stays 0.
// Coverage is taken as given; nothing is read from the file.
InstalledFace Face(const std::string& path, std::vector<uint32_t> coverage, int style = 0, uint32_t index = 0) {
  InstalledFace f;
  f.family = path;
  f.source = {path, index, 0};
  f.style = style;
  f.coverage = std::move(coverage);
  return f;
}

// Copies a zero-terminated range list without its terminator, so that lists compare by content.
// The array must end in 0, or the loop runs past it.
std::vector<ImWchar> List(const ImWchar* p) {
  std::vector<ImWchar> out;
  while (*p) out.push_back(*p++);
  return out;
}

TEST(FallbackTables, LocaleFamilyTables) {
  // Case and the choice of "-" or "_" make no difference. For Chinese, the script or region
  // decides between TC and SC, with SC for a bare "zh"; languages without a table of their own,
  // such as "de", get the SC table as well.
  const std::pair<const char*, const char*> cases[] = {
      {"zh-Hant", "Noto Sans TC"}, {"zh_TW", "Noto Sans TC"}, {"zh-HK", "Noto Sans TC"}, {"zh-MO", "Noto Sans TC"},
      {"zh-CN", "Noto Sans SC"},   {"zh", "Noto Sans SC"},    {"zh-Hans", "Noto Sans SC"}, {"ja-JP", "Noto Sans JP"},
      {"ko-KR", "Noto Sans KR"},   {"en-US", "Noto Sans SC"}, {"de", "Noto Sans SC"},    {"fil", "Noto Sans SC"},
      {"KO", "Noto Sans KR"},      {"zh-hant-x", "Noto Sans TC"},
  };
  for (const auto& [tag, first] : cases) EXPECT_EQ(LocaleFamilies(tag).front(), first) << tag;
  EXPECT_EQ(LocaleFamilies("ja").size(), 6u);
  EXPECT_EQ(LocaleFamilies("ja").back(), "Microsoft YaHei");
}

TEST(FallbackTables, ExclusionListsPerCategory) {
  EXPECT_EQ(List(FallbackExcludeRanges(0)), (std::vector<ImWchar>{0xEA00, 0xEDFF}));
  // The values are first and last code points in pairs. Several lie above 0xFFFF, and a braced
  // list rejects constants that do not fit, so this compiles only where ImWchar is 32 bits wide.
  const std::vector<ImWchar> kana = {0x3040, 0x30FF, 0x31F0, 0x31FF, 0xFF66, 0xFF9F, 0x1B000, 0x1B16F};
  const std::vector<ImWchar> han = {0x2E80, 0x2FDF, 0x3400, 0x4DBF, 0x4E00, 0x9FFF, 0xF900, 0xFAFF, 0x20000, 0x323AF};
  const std::vector<ImWchar> hangul = {0x1100, 0x11FF, 0x3130, 0x318F, 0xA960, 0xA97F, 0xAC00, 0xD7FF, 0xFFA0, 0xFFDC};
  // Puts the pair that category 0 excludes in front, then appends the script lists in the given
  // order. The order counts, because the vectors are compared element by element.
  auto join = [](std::vector<std::vector<ImWchar>> parts) {
    std::vector<ImWchar> out = {0xEA00, 0xEDFF};
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  EXPECT_EQ(List(FallbackExcludeRanges(1)), join({kana, hangul}));
  EXPECT_EQ(List(FallbackExcludeRanges(2)), join({han, hangul}));
  EXPECT_EQ(List(FallbackExcludeRanges(3)), join({han, kana}));
  // Two pointers are compared here, not two lists: repeated calls must hand out the same table, so
  // a caller may keep the address.
  EXPECT_EQ(FallbackExcludeRanges(2), FallbackExcludeRanges(2)) << "built once";
}

TEST(FallbackTables, CategoriesForbidOtherScripts) {
  // A category forbids the other two scripts rather than allowing its own alone. Category 1
  // refuses kana and hangul but still accepts the arrow U+2190, while category 0 accepts both
  // U+3042 and U+AC00.
  struct Case {
    int32_t category;
    uint32_t cp;
    bool allowed;
  } cases[] = {
      {0, 0x3042, true},  {0, 0xAC00, true},  {1, 0x4E00, true},  {1, 0x3042, false}, {1, 0xAC00, false},
      {1, 0x2190, true},  {2, 0x3042, true},  {2, 0x4E00, false}, {2, 0xD55C, false}, {3, 0xD55C, true},
      {3, 0x6587, false}, {3, 0x30A2, false}, {3, 0x1100, true},  {2, 0x20000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(AllowedInCategory(c.category, c.cp), c.allowed) << c.category << " " << std::hex << c.cp;
}

class FallbackList : public ::testing::Test {
 protected:
  // One byte of text is enough, since the list needs the path to exist while the coverage comes
  // from Face. The folder is a plain member, so each test starts with an empty one.
  std::string File(const std::string& name) {
    const std::string path = (dir_ / name).string();
    test::WriteFile(path, "x");
    return path;
  }
  test::TempDir dir_;
};

TEST_F(FallbackList, CandidatesThenGreedyCompletion) {
  const std::string cjk = File("cjk.ttc"), kana = File("kana.ttf"), symbols = File("symbols.ttf"), small = File("small.ttf");
  // Sixteen Han characters, with five kana appended below. Those five are what the greedy step
  // scores once the face has been limited to Han.
  std::vector<uint32_t> cjkCoverage = Span(0x4E00, 0x4E0F);
  for (uint32_t cp : Span(0x3041, 0x3045)) cjkCoverage.push_back(cp);
  const std::vector<InstalledFace> faces = {
      Face(cjk, cjkCoverage),
      Face(kana, Span(0x3041, 0x3043)),
      Face(small, Span(0x2190, 0x2191)),
      Face(symbols, Span(0x2190, 0x2193)),
      Face(symbols + "-bold", Span(0x2600, 0x26FF), 1),
  };
  // The category-1 face marks its Han only, so a face is still added for the kana.
  auto list = BuildFallbackList({{cjk, 0, kFallbackHan}}, faces);
  // After the Han-only candidate, the open characters give these scores: cjk 5, symbols 4, kana 3,
  // small 2. Taking cjk again leaves kana with 0, and taking symbols leaves small with 0, so
  // neither of the two joins.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, cjk);
  EXPECT_EQ(list[0].category, kFallbackHan);
  EXPECT_EQ(list[1].path, cjk) << "five kana uncovered beat the three of the kana face";
  EXPECT_EQ(list[1].category, 0);
  EXPECT_EQ(list[2].path, symbols) << "four symbols; bold faces never join";

  // As category 0 the CJK face covers its kana: the greedy step has only symbols to add.
  list = BuildFallbackList({{cjk, 0, 0}}, faces);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].path, symbols);
}

TEST_F(FallbackList, TiesGoToTheEarlierCatalogueFace) {
  const std::string a = File("a.ttf"), b = File("b.ttf");
  // Both faces bring three new characters, so position alone decides. Their ranges do not overlap,
  // so b still scores 3 after a has been taken and joins as well.
  auto list = BuildFallbackList({{"/no/such/file.ttf", 0, 0}}, {Face(a, Span(0x2190, 0x2192)), Face(b, Span(0x2193, 0x2195))});
  ASSERT_EQ(list.size(), 2u) << "a missing candidate is dropped";
  EXPECT_EQ(list[0].path, a);
  EXPECT_EQ(list[1].path, b);
}

TEST_F(FallbackList, CandidateTakesTheCataloguePathIgnoringCase) {
  const std::string font = File("Font.ttf");
  std::string upper = font;
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char may hold for bytes outside ASCII.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // The candidate's spelling differs from the file on disk, so the match has to be made against
  // the catalogue, whose path is then used. Its category 2 allows both kana, which leaves nothing
  // for the greedy step.
  auto list = BuildFallbackList({{upper, 0, 2}}, {Face(font, Span(0x3041, 0x3042))});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, font);
  EXPECT_EQ(list[0].category, 2);
}

TEST_F(FallbackList, WithoutCandidatesOnlyGreedyAdditions) {
  // None of the built-in names exists in the fonts folder here.
  const std::string a = File("a.ttf");
  auto list = BuildFallbackList({}, {Face(a, Span(0x2190, 0x2192))});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, a);
  EXPECT_TRUE(BuildFallbackList({}, {}).empty());
}

TEST(FallbackSystem, PerLocaleChoicesWithFixtureFonts) {
  test::TempDir dir;
  test::LinkFonts(dir / "fonts", {test::kNotoSansCjk, test::kDejaVuSans, test::kSymbola});
  const std::string cjk = (dir / "fonts" / "NotoSansCJK-Regular.ttc").string();
  const std::string symbola = (dir / "fonts" / "Symbola_hint.ttf").string();
  test::ExpectPassesInChild([&] {
    test::UseFixtureFonts({(dir / "fonts").string()}, dir);
    // Faces of the collection: 0 JP, 1 KR, 2 SC, 3 TC.
    const std::pair<const char*, uint32_t> cases[] = {{"ja-JP", 0}, {"ko-KR", 1}, {"zh-CN", 2}, {"zh-TW", 3}, {"en-US", 2}};
    for (const auto& [tag, own] : cases) {
      auto candidates = QuerySystemFallbackFaces(tag);
      ASSERT_GE(candidates.size(), 4u) << tag;
      EXPECT_EQ(candidates[0].path, cjk);
      EXPECT_EQ(candidates[0].faceIndex, own) << tag;
      EXPECT_EQ(candidates[0].category, kFallbackHan);
      EXPECT_EQ(candidates[1].faceIndex, 0u);
      EXPECT_EQ(candidates[1].category, kFallbackKana);
      EXPECT_EQ(candidates[2].faceIndex, 1u);
      EXPECT_EQ(candidates[2].category, kFallbackHangul);
      for (std::size_t i = 3; i < candidates.size(); ++i) {
        EXPECT_EQ(candidates[i].category, 0) << tag;
        EXPECT_EQ(candidates[i].path, cjk) << "the sample characters are CJK";
        // The comparison starts at 3 because the leading entries may repeat a face under another
        // category: for "ja-JP", entries 0 and 1 are both face 0.
        for (std::size_t j = 3; j < i; ++j) EXPECT_NE(candidates[i].faceIndex, candidates[j].faceIndex) << "listed once";
      }
    }
    SetFallbackLocale("ja-JP");
    const auto& list = GlyphFallbackFaces();
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(list[0].category, kFallbackHan);
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const FontSource& s) { return s.path == symbola; }))
        << "symbols no CJK face has come from the greedy step";
    // Comparing addresses shows that the second call returns the same list object, not an equal
    // copy built again.
    EXPECT_EQ(&GlyphFallbackFaces(), &list) << "computed once per locale";
    SetFallbackLocale("");
    EXPECT_EQ(FallbackLocale(), "en-US");
  });
}

// Without the folder seam the process's fontconfig set-up is used, here one named by
// FONTCONFIG_FILE that knows only the fixture folder.
TEST(FallbackSystem, FontconfigFileDecidesTheInstallation) {
  test::TempDir dir;
  test::LinkFonts(dir / "fonts", {test::kNotoSansCjk, test::kDejaVuSans, test::kDejaVuSansMono});
  // Including conf.d brings in the system's alias rules when that folder exists, and
  // ignore_missing keeps the file valid when it does not. The cache folder lies in the temporary
  // directory, so the run leaves the user's font cache alone.
  test::WriteFile(dir / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig>\n<include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
                                      "<dir>" + (dir / "fonts").string() + "</dir>\n<cachedir>" + (dir / "cache").string() +
                                      "</cachedir>\n</fontconfig>\n");
  test::ExpectPassesInChild([&] {
    // Must precede the first catalogue query, since fontconfig reads the variable when it loads
    // its configuration. The final 1 replaces a value inherited from the environment.
    setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
    std::vector<std::string> files;
    for (const InstalledFace& f : InstalledFaces()) files.push_back(std::filesystem::path(f.source.path).filename().string());
    std::sort(files.begin(), files.end());
    // unique removes only neighbouring duplicates, so the sort has to come first. The collection
    // has several faces and would otherwise list its file name several times.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"DejaVuSans.ttf", "DejaVuSansMono.ttf", "NotoSansCJK-Regular.ttc"}));
    ASSERT_NE(DefaultFace(FontRole::Ui), nullptr);
    EXPECT_EQ(DefaultFace(FontRole::Ui)->path, (dir / "fonts" / "DejaVuSans.ttf").string());
    EXPECT_EQ(DefaultFace(FontRole::Mono)->path, (dir / "fonts" / "DejaVuSansMono.ttf").string());
    SetFallbackLocale("ko-KR");
    const auto& list = GlyphFallbackFaces();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].faceIndex, 1u) << "the Korean face of the collection";
    EXPECT_EQ(list[0].category, kFallbackHan);
  });
}

}  // namespace
}  // namespace drelk
