/*
 * Checks the font catalogue from its smallest rules up to its process-wide queries. The plain
 * tests feed paths, code points and hand-made face lists straight to the rule functions. The
 * fixture tests scan real font files that are generated once into a temporary folder, and find the
 * resulting faces by family name, since folder order is not fixed. The last test runs in a child
 * and points the catalogue at that folder before its first query, because the default faces are
 * computed once and then kept.
 */
#include "ui/fonts/FontCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "FontTestSupport.h"

namespace drelk {
namespace {

// The folder is static, so the fonts are generated once for the whole suite rather than once per
// test. The tests share it and therefore have to leave its contents as they found them.
class FontFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Allocated on the heap so that its lifetime runs from suite set-up to suite tear-down; a
    // plain static object would last until the program's own exit.
    dir_ = new test::TempDir;
    ASSERT_TRUE(test::MakeTestFonts(dir_->str()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Font(const std::string& name) { return (*dir_ / name).string(); }
  // Scans the shared folder afresh on each call. directory_iterator gives entries in an
  // unspecified order, so callers look faces up by name and do not rely on positions.
  static std::vector<InstalledFace> ReadAll() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir_->path()))
      if (HasFontFileExtension(entry.path().string())) paths.push_back(entry.path().string());
    return ReadFontFaces(paths);
  }
  // Returns the first match as a pointer into the vector passed in, so it is valid only while that
  // vector lives unchanged. Null means that no face carries the family name.
  static const InstalledFace* ByFamily(const std::vector<InstalledFace>& faces, const std::string& family) {
    for (const auto& f : faces)
      if (f.family == family) return &f;
    return nullptr;
  }
  static test::TempDir* dir_;
};
test::TempDir* FontFixtures::dir_ = nullptr;

TEST(FontCatalogNames, ExtensionsComparedInLowerCase) {
  // The extension has to be the whole tail of the last path component: "/f/e.ttf2" and
  // "/f/x.ttf.bak" fail, and so does "/f.ttf/file", where the dot belongs to the folder. "/f/.ttf"
  // passes although nothing stands before the dot.
  const std::pair<const char*, bool> cases[] = {
      {"/f/a.ttf", true},    {"/f/A.TTF", true},  {"/f/b.otf", true},     {"/f/c.TtC", true},
      {"/f/d.otc", true},    {"/f/e.ttf2", false}, {"/f/g.woff", false},  {"/f/noext", false},
      {"/f.ttf/file", false}, {"/f/.ttf", true},   {"/f/x.ttf.bak", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(HasFontFileExtension(path), expected) << path;
}

TEST(FontCatalogNames, CoverageRangeBounds) {
  // The values sit on both sides of the range edges, and both ends are inclusive: 0x10FF is out,
  // 0x1100 and 0x11FF are in, 0x1200 is out again.
  const std::pair<uint32_t, bool> cases[] = {
      {0x41, false},    {0x10FF, false},  {0x1100, true},   {0x11FF, true},   {0x1200, false},
      {0x2E80, true},   {0xA4CF, true},   {0xA4D0, false},  {0xFFEF, true},   {0xFFF0, false},
      {0x1F600, true},  {0x1FB00, false}, {0x20000, true},  {0x323AF, true},  {0x323B0, false},
  };
  for (const auto& [cp, expected] : cases) EXPECT_EQ(InCoverageRanges(cp), expected) << std::hex << cp;
}

TEST_F(FontFixtures, ScanRulesForFilesAndFaces) {
  std::vector<InstalledFace> faces = ReadAll();
  // A collection of 257 faces yields faces 0 to 255.
  int many = 0;
  uint32_t highest = 0;
  for (const auto& f : faces)
    if (f.family == "Many") {
      ++many;
      highest = std::max(highest, f.source.faceIndex);
    }
  // The two checks work together. The count alone would also accept a list that dropped an early
  // face and took face 256 instead; the highest index rules that out.
  EXPECT_EQ(many, 256);
  EXPECT_EQ(highest, 255u);
  EXPECT_NE(ByFamily(faces, "Upper Case"), nullptr) << "UPPER.TTF is scanned";
  EXPECT_EQ(ByFamily(faces, "Skipped"), nullptr) << ".ttf2 and .woff are not font names";
  EXPECT_EQ(ByFamily(faces, "Symbolic"), nullptr) << "no glyph for U+0041";

  const InstalledFace* alpha = ByFamily(faces, "Alpha");
  ASSERT_NE(alpha, nullptr);
  // Coverage holds just the code points inside the ranges that InCoverageRanges accepts. The font
  // must also have U+0041 to be listed at all, yet 0x41 does not appear here.
  EXPECT_EQ(alpha->coverage, (std::vector<uint32_t>{0x2190, 0x2191, 0x4E00}));
  EXPECT_EQ(alpha->style, 0);
  EXPECT_FALSE(alpha->fixedWidth);
  EXPECT_FLOAT_EQ(FaceLineHeightRatio(alpha->source), 1.0f);
  EXPECT_EQ(alpha->source.path, Font("Alpha-Regular.ttf"));
  EXPECT_EQ(alpha->source.category, 0);
  EXPECT_FALSE(alpha->variable);
  // A variable face is one entry (fontconfig lists its default instance and its whole).
  EXPECT_EQ(std::count_if(faces.begin(), faces.end(), [](const auto& f) { return f.family == "Variable Heavy"; }), 1);
  EXPECT_TRUE(ByFamily(faces, "Variable Heavy")->variable);
  EXPECT_EQ(ByFamily(faces, "Variable Heavy")->weightClass, 400) << "the default instance's own weight";
  EXPECT_EQ(ByFamily(faces, "Bold Only")->style, 1);
  EXPECT_TRUE(ByFamily(faces, "Mono A")->fixedWidth);

  // The same file reached twice is read once.
  auto twice = ReadFontFaces({Font("Alpha-Regular.ttf"), Font("Alpha-Regular.ttf"), Font("Missing.ttf")});
  // Three paths give one face: the repeated path is dropped, and the missing file adds nothing
  // without spoiling the rest.
  ASSERT_EQ(twice.size(), 1u);
}

TEST_F(FontFixtures, FamilyLookupIsExactAndWantsARegularFace) {
  std::vector<InstalledFace> faces = ReadAll();
  EXPECT_NE(FindFamilyIn(faces, "Alpha", false), nullptr);
  EXPECT_EQ(FindFamilyIn(faces, "alpha", false), nullptr) << "case-sensitive";
  EXPECT_EQ(FindFamilyIn(faces, "Bold Only", false), nullptr) << "no regular face";
  EXPECT_EQ(FindFamilyIn(faces, "Alpha", true), nullptr) << "not fixed-width";
  const InstalledFace* mono = FindFamilyIn(faces, "Mono A", true);
  ASSERT_NE(mono, nullptr);
  EXPECT_EQ(mono->source.path, Font("MonoA-Regular.ttf"));
  // An extra-light member without style flags sorts first; the normal-weight one is meant.
  const InstalledFace* member = FindFamilyIn(faces, "Light Member", false);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->source.path, Font("Family-Regular.ttf"));

  std::vector<FontFamilyEntry> families = FamiliesOf(faces);
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end(),
                             [](const auto& a, const auto& b) { return a.family < b.family; }));
  // Returns a pointer into families, or null for a family that is not offered, so one lambda
  // serves both the presence and the absence checks.
  auto entry = [&](const std::string& name) {
    auto it = std::find_if(families.begin(), families.end(), [&](const auto& e) { return e.family == name; });
    return it == families.end() ? nullptr : &*it;
  };
  ASSERT_NE(entry("Mono A"), nullptr);
  EXPECT_TRUE(entry("Mono A")->monospace);
  EXPECT_FALSE(entry("Alpha")->monospace);
  EXPECT_EQ(entry("Bold Only"), nullptr);
}

// Fills in only what the choice of a default depends on; the remaining fields keep their defaults.
// The third value of source is the category, 0 here.
InstalledFace Face(const std::string& family, const std::string& path, uint32_t index, int style = 0, bool fixed = false) {
  InstalledFace f;
  f.family = family;
  f.source = {path, index, 0};
  f.style = style;
  f.fixedWidth = fixed;
  return f;
}

TEST(FontCatalogDefaults, RoleDefaultChoices) {
  // The expectations compare addresses, so the result has to point into this very vector, and the
  // index in &faces[n] names the chosen entry. The order matters, because several rules take the
  // first face that fits.
  const std::vector<InstalledFace> faces = {
      Face("Alpha", "/f/alpha.ttf", 0),
      Face("Collection", "/f/ui.ttc", 0),
      Face("Noto Sans", "/f/noto.ttf", 0),
      Face("Noto Sans Mono", "/f/notomono.ttf", 0, 1, true),
      Face("Mono", "/f/mono.ttf", 0, 0, true),
      Face("Later Mono", "/f/mono2.ttf", 0, 0, true),
  };
  // The system's face at index 1 of a collection listed only at face 0: the same file wins.
  EXPECT_EQ(PickRoleDefault(faces, {"/f/ui.ttc", 1, 0}, FontRole::Ui), &faces[1]);
  // No system match: the first "Sans" face replaces the first eligible one.
  EXPECT_EQ(PickRoleDefault(faces, {}, FontRole::Ui), &faces[2]);
  EXPECT_EQ(PickRoleDefault(faces, {"/elsewhere.ttf", 0, 0}, FontRole::Ui), &faces[2]);
  // Mono: the first fixed-width regular face; an exact system match may be of any style.
  EXPECT_EQ(PickRoleDefault(faces, {}, FontRole::Mono), &faces[4]);
  EXPECT_EQ(PickRoleDefault(faces, {"/f/notomono.ttf", 0, 0}, FontRole::Mono), &faces[3]);
  // The system's face is in the list but proportional, so the search starts over: index 3 is
  // fixed-width but has style 1, which leaves index 4 as the first regular one.
  EXPECT_EQ(PickRoleDefault(faces, {"/f/alpha.ttf", 0, 0}, FontRole::Mono), &faces[4]) << "not fixed-width";
  EXPECT_EQ(PickRoleDefault({}, {}, FontRole::Ui), nullptr);
}

TEST(FontCatalogPaths, ResolvedAgainstTheFontsFolder) {
  EXPECT_EQ(ResolveFontPath("/a/b/../c.ttf"), "/a/c.ttf");
  EXPECT_EQ(ResolveFontPath("/a/./b\\c.ttf"), "/a/b\\c.ttf") << "a backslash is part of the name";
  EXPECT_EQ(ResolveFontPath("msyh.ttc"), FontsFolder() + "/msyh.ttc");
  EXPECT_FALSE(FontFileExists("/no/such/font.ttf"));
  // A folder passes too, so this tests that a path exists, not that it is a font or even a regular
  // file.
  EXPECT_TRUE(FontFileExists("/"));
}

TEST_F(FontFixtures, ProcessCatalogueThroughTheFolderSeam) {
  test::ExpectPassesInChild([&] {
    // Has to come before any catalogue query, because a default face that was computed earlier
    // would still name a font outside the fixture folder.
    test::UseFixtureFonts({dir_->str()}, *dir_);
    EXPECT_EQ(FontsFolder(), dir_->str());
    const auto& faces = InstalledFaces();
    EXPECT_NE(ByFamily(faces, "Upper Case"), nullptr);
    EXPECT_EQ(ByFamily(faces, "Skipped"), nullptr);
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test: no face from outside the folder may slip in.
    for (const auto& f : faces) EXPECT_EQ(f.source.path.rfind(dir_->str(), 0), 0u) << f.source.path;

    const FontSource* mono = DefaultFace(FontRole::Mono);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->path, Font("MonoA-Regular.ttf"));
    const FontSource* ui = DefaultFace(FontRole::Ui);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(DefaultFace(FontRole::Ui), ui) << "computed once";

    testing::internal::CaptureStderr();
    EXPECT_EQ(FindFamilyFace("", false), nullptr);
    std::vector<FontSource> candidates = TextFontCandidates("");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // front() on an empty vector is undefined, so this check has to end the test first.
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front().path, ResolveFontPath(ui->path));

    // GoogleTest allows one stderr capture at a time, so the previous one must have been fetched
    // by now. The whole captured text is compared below, so a second message would fail too.
    testing::internal::CaptureStderr();
    EXPECT_EQ(FindFamilyFace("alpha", false), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[fonts] family unavailable: alpha; using fallback family\n");
    const FontSource* alpha = FindFamilyFace("Alpha", false);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(TextFontCandidates("Alpha").front().path, Font("Alpha-Regular.ttf"));

    auto families = ListFontFamilies();
    EXPECT_TRUE(std::any_of(families.begin(), families.end(), [](const auto& e) { return e.family == "Upper Case"; }));
  });
}

}  // namespace
}  // namespace drelk
