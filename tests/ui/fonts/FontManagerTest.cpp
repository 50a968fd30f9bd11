/*
 * Checks how font sizes, loader flags and gamma ratios are computed, and how BuildFonts assembles
 * merged UI, editor and terminal fonts from a controlled set of files. The value tests call small
 * functions directly, while most build tests go through FontBuild::Build, which forks, points the
 * font code at fixture folders, builds inside a fresh ImGui context and hands the result to a
 * lambda. The fork matters because the font folders and locale are process-wide. Evidence comes
 * from the captured stderr lines, the source lists of the ImFont objects and the glyphs that
 * SourceName requests.
 */
#include "ui/fonts/FontManager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "FontTestSupport.h"
#include "imgui_freetype.h"
#include "imgui_internal.h"
#include "base/Logger.h"
#include "support/ImGuiContext.h"
#include "ui/fonts/FontFallback.h"
#include "ui/fonts/FontFile.h"
#include "ui/fonts/FontLoader.h"

namespace drelk {
namespace {

// Splits on newlines without adding an empty entry for a final one: "a\nb\n" and "a\nb" both give
// {a, b}, and empty text gives nothing. When the last line has no newline, eol is npos, and substr
// cuts the oversized length at the end of the text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    out.push_back(text.substr(pos, eol - pos));
    pos = eol == std::string::npos ? text.size() : eol + 1;
  }
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(FontManagerValues, SizesGammaAndFlags) {
  // The ratio is the size divided by its rounded value, so 17.29 is compared with 17 and a whole
  // size gives 1. A size of 0.4 rounds to 0, which cannot be a divisor, and 1 is expected instead.
  EXPECT_FLOAT_EQ(PixelSizeRatio(17.29f), 17.29f / 17.0f);
  EXPECT_FLOAT_EQ(PixelSizeRatio(18.0f), 1.0f);
  EXPECT_FLOAT_EQ(PixelSizeRatio(0.4f), 1.0f);
  EXPECT_EQ(BaseLoaderFlags(true), 0x10002u);
  EXPECT_EQ(BaseLoaderFlags(false), 12u);
  EXPECT_FLOAT_EQ(BaseRasterizerMultiply(true), 1.0f);
  EXPECT_FLOAT_EQ(BaseRasterizerMultiply(false), 1.15f);

  // Each expected ratio is a table value times the factor of its column; for gamma 2.2 the first
  // is 0.050775 * 4.031434, about 0.2047.
  const float factors[4] = {4.031434f, 4.0156865f, 4.031434f, 4.0156865f};
  struct Case {
    float gamma;
    float row[4];
  } cases[] = {
      {2.2f, {0.050775f, -0.3466f, 0.496275f, -0.087525f}},     // row 12
      {2.5f, {0.050775f, -0.3466f, 0.496275f, -0.087525f}},     // beyond: row 12
      {1.0f, {0, 0, 0, 0}},                                     // row 0: no correction
      {0.5f, {0, 0, 0, 0}},
      {1.44f, {0.018475f, -0.099075f, 0.204175f, -0.057175f}},  // a = 14: row 4
      {1.8f, {0.036725f, -0.222775f, 0.3661f, -0.08085f}},      // row 8
  };
  for (const Case& c : cases) {
    // The row is the gamma in whole tenths less 10, held between 0 and 12: 1.44 gives 14 and row
    // 4, 2.5 would give row 15 but stays at 12, and 0.5 stays at 0. The contrast passes through
    // unchanged.
    SubpixelGamma g = GammaFromRenderingParams(c.gamma, 0.25f);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(g.ratios[i], c.row[i] * factors[i]) << c.gamma << " " << i;
    EXPECT_FLOAT_EQ(g.enhancedContrast, 0.25f);
  }
  const SubpixelGamma& system = SystemSubpixelGamma();
  EXPECT_FLOAT_EQ(system.ratios[0], 0.036725f * factors[0]) << "this platform has no parameters: gamma 1.8";
  EXPECT_FLOAT_EQ(system.enhancedContrast, 0.5f);
}

TEST(FontManagerValues, EmojiExclusionIsTheComplement) {
  std::vector<ImWchar> list;
  // The ranges are a flat list of inclusive first and last pairs ended by a zero, so an odd count
  // would mean a broken pair and make the lookup below read past the end.
  for (const ImWchar* p = EmojiExcludeRanges(); *p; ++p) list.push_back(*p);
  ASSERT_EQ(list.size() % 2, 0u);
  EXPECT_EQ(list[0], 1u);
  EXPECT_EQ(list[1], 0x2319u);
  EXPECT_EQ(list[2], 0x231Cu);
  EXPECT_EQ(list[list.size() - 2], 0x100000u);
  EXPECT_EQ(list.back(), 0x10FFFFu);
  auto excluded = [&](uint32_t cp) {
    for (std::size_t i = 0; i < list.size(); i += 2)
      if (cp >= list[i] && cp <= list[i + 1]) return true;
    return false;
  };
  // 0xF2764 is 0xF0000 + 0x2764: the plane 15 form stays available from the emoji face while plain
  // 0x2764 is excluded from it.
  for (uint32_t cp : {0x231Au, 0x231Bu, 0x23F0u, 0x1F600u, 0x1FAFFu, 0xF2764u}) EXPECT_FALSE(excluded(cp)) << std::hex << cp;
  for (uint32_t cp : {0x41u, 0x2764u, 0x23F1u, 0x1F650u, 0x1FB00u, 0xEA00u, 0x10FFFFu}) EXPECT_TRUE(excluded(cp)) << std::hex << cp;
}

TEST(FontManagerValues, VariableFallbackFacesPreferTheirBookWeight) {
  test::TempDir dir;
  ASSERT_TRUE(test::MakeTestFonts((dir / "fonts").string()));
  test::ExpectPassesInChild([&] {
    test::UseFixtureFonts({(dir / "fonts").string()}, dir);
    const auto font = [&](const char* name) { return (dir / "fonts" / name).string(); };
    // FreeType keeps the collection index in the low 16 bits of a face index and the named
    // instance, counted from 1, above them, so instance 2 is 2 << 16 = 131072.
    EXPECT_EQ(PreferredFaceIndex({font("Variable700.ttf"), 0, 0}), 2u << 16) << "instance 2 is Regular";
    EXPECT_EQ(PreferredFaceIndex({font("Variable400.ttf"), 0, 0}), 0u);
    EXPECT_EQ(PreferredFaceIndex({font("Alpha-Regular.ttf"), 0, 0}), 0u) << "listed without axes: not opened";
    EXPECT_EQ(PreferredFaceIndex({font("missing.ttf"), 3, 0}), 3u);
  });
}

// A full build with Debian fonts as the whole installation and the program's icon fonts.
class FontBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LinkFonts(dir_ / "fonts", {test::kDejaVuSans, test::kDejaVuSansBold, test::kDejaVuSansMono, test::kSymbola,
                                     test::kNotoSansCjk});
    std::filesystem::create_directories(dir_ / "resources");
    ASSERT_TRUE(test::MakeIconFonts((dir_ / "resources").string()));
  }
  std::string Font(const std::string& name) { return (dir_ / "fonts" / name).string(); }

  // Runs a build in a child; `check` sees the manager, the log lines and the atlas.
  void Build(bool subpixel, float scale, float ui, float editor, const std::string& resources,
             const std::string& terminal,
             const std::function<void(FontManager&, ImFont*, const std::vector<std::string>&)>& check,
             const std::function<void()>& before = {}) {
    test::ExpectPassesInChild([&] {
      test::UseFixtureFonts({(dir_ / "fonts").string()}, dir_);
      SetFallbackLocale("en-US");
      // Runs after the fixture folders are set and before the build, so a test can scan the
      // catalogue here and then change the files under it.
      if (before) before();
      test::CreateImGuiContext();
      ImGuiIO& io = ImGui::GetIO();
      // With this flag ImGui bakes glyphs on demand, so no atlas has to be built before NewFrame
      // and SourceName can ask for sizes later.
      io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
      io.DisplaySize = ImVec2(640, 480);
      io.DeltaTime = 1.0f / 60.0f;
      FontManager fonts;
      fonts.subpixel = subpixel;
      // Capturing starts after `before` has run, so output from that hook is not among the lines
      // given to the check.
      testing::internal::CaptureStderr();
      ImFont* editorFont = BuildFonts(fonts, io, scale, ui, editor, resources, "", "", terminal);
      const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStderr());
      EXPECT_EQ(editorFont, fonts.editorRegular);
      ImGui::NewFrame();
      check(fonts, editorFont, lines);
      ImGui::EndFrame();
      ImGui::DestroyContext();
    });
  }
  test::TempDir dir_;
};

// Requests the glyph at the given size, which may load it, and names the file it came from.
// FindGlyphNoFallback returns null for a character that no source has, where FindGlyph would
// return the replacement glyph and hide the gap. SourceIdx indexes the Sources of the same font.
const char* SourceName(ImFont* font, ImWchar cp, float size) {
  const ImFontGlyph* g = font->GetFontBaked(size)->FindGlyphNoFallback(cp);
  return g ? font->Sources[g->SourceIdx]->Name : "(none)";
}

TEST_F(FontBuild, SubpixelSetsAndTheirSources) {
  const std::string resources = (dir_ / "resources").string();
  Build(true, 1.5f, 13, 14, resources, "", [&](FontManager& fonts, ImFont*, const std::vector<std::string>& lines) {
    EXPECT_TRUE(Has(lines, "[fonts] primary <- " + Font("DejaVuSans.ttf")));
    EXPECT_TRUE(Has(lines, "[fonts] style 1 <- " + Font("DejaVuSans-Bold.ttf"))) << "a real bold face";
    EXPECT_TRUE(Has(lines, "[fonts] style 2 <- " + Font("DejaVuSans.ttf") + " (FreeType outline style)"));
    EXPECT_TRUE(Has(lines, "[fonts] primary <- " + Font("DejaVuSansMono.ttf")));
    EXPECT_TRUE(Has(lines, "[fonts] style 3 <- " + Font("DejaVuSansMono.ttf") + " (FreeType outline style)"));
    EXPECT_TRUE(Has(lines, "[fonts] glyph fallback <- " + Font("NotoSansCJK-Regular.ttc") + " (2)"))
        << "the Simplified Chinese face first for en-US";
    EXPECT_TRUE(Has(lines, "[fonts] glyph fallback <- " + Font("Symbola_hint.ttf") + " (0)"));
    // SizePixels is scale * size * 1.33: 1.5 * 13 * 1.33 = 25.935 and 1.5 * 14 * 1.33 = 27.93,
    // printed with one decimal.
    EXPECT_TRUE(Has(lines, "[fonts] ui=13.0px mono=14.0px scale=1.50 -> SizePixels 25.9/27.9"));
    EXPECT_FLOAT_EQ(fonts.uiSize, 13.0f);
    EXPECT_FLOAT_EQ(fonts.editorSize, 14.0f);

    ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.Fonts->Fonts.Size, 7) << "UI three, editor four; the terminal shares the editor's";
    ImFont* ui = io.FontDefault;
    ASSERT_NE(ui, nullptr);
    EXPECT_NE(fonts.uiBold, nullptr);
    EXPECT_NE(fonts.uiItalic, nullptr);
    EXPECT_EQ(fonts.terminalRegular, fonts.editorRegular);
    EXPECT_EQ(fonts.terminalBoldItalic, fonts.editorBoldItalic);
    EXPECT_NE(fonts.editorBoldItalic, nullptr);

    const auto& sources = ui->Sources;
    // Guards the fixed indexes below: the primary face at 0, the emoji face at 1, the first glyph
    // fallback at 2, and the two icon fonts last.
    ASSERT_GE(sources.Size, 5);
    EXPECT_EQ(sources[0]->FontLoaderFlags, 0x10002u | FontLoaderFlags::LinearAdvance);
    EXPECT_FLOAT_EQ(sources[0]->SizePixels, 1.5f * 13 * 1.33f);
    EXPECT_STREQ(sources[1]->Name, "Symbola_hint.ttf");
    EXPECT_EQ(sources[1]->FontLoaderFlags, 0x2010Cu);
    EXPECT_FLOAT_EQ(sources[1]->SizePixels, 1.5f * 13 * 1.33f * 0.7f);
    EXPECT_STREQ(sources[sources.Size - 2]->Name, "codicon.ttf");
    EXPECT_EQ(sources[sources.Size - 2]->FontLoaderFlags, 1u) << "icons are never LCD";
    EXPECT_STREQ(sources[sources.Size - 1]->Name, "drelk-icons.ttf");
    EXPECT_EQ(sources[2]->FontLoaderFlags, 0x10002u | FontLoaderFlags::LinearAdvance);

    // Which source supplies what, in one merged font.
    const float size = 26.0f;
    // ImGui takes a glyph from the first source that supplies it, so these results depend on the
    // merge order as well as on the excluded ranges that keep Symbola from ordinary text.
    EXPECT_STREQ(SourceName(ui, 'A', size), "DejaVuSans.ttf");
    EXPECT_STREQ(SourceName(ui, 0x6587, size), "NotoSansCJK-Regular.ttc");
    EXPECT_STREQ(SourceName(ui, 0x1F680, size), "Symbola_hint.ttf");
    EXPECT_STREQ(SourceName(ui, 0xF2764, size), "Symbola_hint.ttf") << "plane 15 through the emoji face";
    EXPECT_STREQ(SourceName(ui, 0xEA00, size), "codicon.ttf");
    EXPECT_STREQ(SourceName(ui, 0xED00, size), "drelk-icons.ttf");
    EXPECT_STREQ(SourceName(ui, 0xEB00, size), "(none)") << "nothing else supplies the icon range";
    // The bold font's fallbacks carry no synthetic style; the italic's are slanted too.
    EXPECT_EQ(fonts.uiItalic->Sources[2]->FontLoaderFlags & ImGuiFreeTypeLoaderFlags_Oblique, static_cast<unsigned>(ImGuiFreeTypeLoaderFlags_Oblique));
    EXPECT_EQ(fonts.uiBold->Sources[2]->FontLoaderFlags & ImGuiFreeTypeLoaderFlags_Bold, 0u);
  });
}

TEST_F(FontBuild, GrayscaleFlagsAndLimitedSizes) {
  Build(false, 0.0f, 6, 7, "", "", [&](FontManager& fonts, ImFont*, const std::vector<std::string>& lines) {
    // Sizes 6 and 7 are raised to 8, and a scale of 0 counts as 1, so both fonts get 8 * 1.33 =
    // 10.64 pixels.
    EXPECT_TRUE(Has(lines, "[fonts] ui=8.0px mono=8.0px scale=1.00 -> SizePixels 10.6/10.6"));
    EXPECT_FLOAT_EQ(fonts.uiSize, 8.0f);
    EXPECT_FLOAT_EQ(fonts.editorSize, 8.0f);
    ImFont* ui = ImGui::GetIO().FontDefault;
    EXPECT_EQ(ui->Sources[0]->FontLoaderFlags, 12u | FontLoaderFlags::LinearAdvance);
    EXPECT_FLOAT_EQ(ui->Sources[0]->RasterizerMultiply, 1.15f);
    EXPECT_STRNE(ui->Sources[ui->Sources.Size - 1]->Name, "codicon.ttf") << "no resources folder: no icons";
    for (const auto& line : lines) EXPECT_EQ(line.find("codicon"), std::string::npos) << line;
  });
}

TEST_F(FontBuild, MissingIconFontIsReported) {
  const std::string empty = (dir_ / "empty").string();
  std::filesystem::create_directories(empty);
  Build(true, 1, 13, 14, empty, "", [&](FontManager&, ImFont*, const std::vector<std::string>& lines) {
    EXPECT_TRUE(Has(lines, "[fonts] codicon.ttf not found (" + empty + "/codicon.ttf); icons -> text"));
  });
}

TEST_F(FontBuild, TerminalFamilyThatFailsToLoad) {
  ASSERT_TRUE(test::MakeTestFonts((dir_ / "generated").string()));
  std::filesystem::copy_file(dir_ / "generated" / "MonoA-Regular.ttf", dir_ / "fonts" / "MonoA-Regular.ttf");
  Build(
      true, 1, 13, 14, "", "Mono A",
      [&](FontManager& fonts, ImFont*, const std::vector<std::string>& lines) {
        EXPECT_TRUE(Has(lines, "[fonts] no candidate found, using ImGui default"));
        // The regular terminal face borrows the editor's, but the bold and bold italic ones stay
        // null, so code that uses them must cope with null. With an empty terminal name, by
        // contrast, the bold italic is shared too.
        EXPECT_EQ(fonts.terminalRegular, fonts.editorRegular);
        EXPECT_EQ(fonts.terminalBold, nullptr);
        EXPECT_EQ(fonts.terminalBoldItalic, nullptr);
        EXPECT_NE(fonts.editorBold, nullptr);
      },
      [&] {
        ASSERT_NE(FindFamilyFace("Mono A", true), nullptr);  // scanned, then the file goes away
        std::filesystem::remove(dir_ / "fonts" / "MonoA-Regular.ttf");
      });
}

TEST_F(FontBuild, NoUsableFaceFallsBackToTheBuiltInFont) {
  // remove_all deletes the links themselves, not the fonts they point to. The folder is made again
  // so that it exists but is empty.
  std::filesystem::remove_all(dir_ / "fonts");
  std::filesystem::create_directories(dir_ / "fonts");
  const std::string resources = (dir_ / "resources").string();
  Build(true, 1, 13, 14, resources, "", [&](FontManager& fonts, ImFont* editor, const std::vector<std::string>&) {
    ImFont* ui = ImGui::GetIO().FontDefault;
    ASSERT_NE(ui, nullptr);
    EXPECT_STREQ(ui->Sources[0]->Name, "ProggyClean.ttf");
    EXPECT_STREQ(ui->Sources[ui->Sources.Size - 2]->Name, "codicon.ttf");
    EXPECT_EQ(editor, ui);
    EXPECT_EQ(fonts.terminalRegular, ui);
    EXPECT_EQ(fonts.uiBold, nullptr);
  });
}

TEST_F(FontBuild, LineHeightScaleFromTheCatalogue) {
  test::ExpectPassesInChild([&] {
    test::UseFixtureFonts({(dir_ / "fonts").string()}, dir_);
    const FontSource* mono = DefaultFace(FontRole::Mono);
    ASSERT_NE(mono, nullptr);
    const float ratio = FaceLineHeightRatio(*mono);
    EXPECT_GT(ratio, 1.0f);
    // A face whose own line height ratio is 1.33 gets scale 1, and a taller one gets more. A path
    // that is not in the catalogue yields 1.
    EXPECT_FLOAT_EQ(LineHeightScale(*mono), ratio / 1.33f);
    EXPECT_FLOAT_EQ(LineHeightScale({"/not/listed.ttf", 0, 0}), 1.0f);
  });
}

TEST_F(FontBuild, FallbackFacesOpenWhenAGlyphNeedsThem) {
  Build(false, 1.0f, 13, 14, (dir_ / "resources").string(), "", [&](FontManager&, ImFont*, const std::vector<std::string>&) {
    ImFont* ui = ImGui::GetIO().FontDefault;
    const float size = 17.0f;
    // Loading 'A' first makes sure the primary face is already read, so the later growth in
    // resident bytes belongs to the CJK face.
    EXPECT_STREQ(SourceName(ui, 'A', size), "DejaVuSans.ttf");
    const FontFileUse before = CurrentFontFileUse();
    // Every fallback file is mapped, but the collection's 19 MB are not read yet.
    EXPECT_GT(before.mappedBytes, 19u * 1000 * 1000);
    EXPECT_LT(before.residentBytes, 4u * 1000 * 1000);
    EXPECT_STREQ(SourceName(ui, 0x6587, size), "NotoSansCJK-Regular.ttc");
    EXPECT_GT(CurrentFontFileUse().residentBytes, before.residentBytes) << "the CJK face was read for its glyph";
    // A code point no face has opens nothing else and finds nothing.
    EXPECT_STREQ(SourceName(ui, 0x10FFFD, size), "(none)");
  });
}

TEST_F(FontBuild, FilesGoneOrTruncatedAfterTheScanAreSkippedOnce) {
  // Real copies, so that one can be truncated and another removed while fontconfig still
  // lists them.
  const auto folder = dir_ / "changing";
  std::filesystem::create_directories(folder);
  for (const std::string& file : {test::kDejaVuSans, test::kDejaVuSansBold, test::kDejaVuSansMono, test::kSymbola})
    std::filesystem::copy_file(file, folder / std::filesystem::path(file).filename());
  const std::string bold = (folder / "DejaVuSans-Bold.ttf").string();
  const std::string mono = (folder / "DejaVuSansMono.ttf").string();
  const std::string symbola = (folder / "Symbola_hint.ttf").string();
  test::ExpectPassesInChild([&] {
    test::UseFixtureFonts({folder.string()}, dir_);
    SetFallbackLocale("en-US");
    // The child inherits the log entries of its parent, so only those written after this count are
    // examined.
    const uint64_t logged = Logger::Instance().WrittenCount();
    // Gone before the catalogue is made: not in it.
    std::filesystem::remove(mono);
    ASSERT_NE(FindFamilyFace("Symbola", false), nullptr) << "listed";
    EXPECT_EQ(DefaultFace(FontRole::Mono), nullptr);
    // Gone or cut short after it: skipped when used.
    std::filesystem::remove(bold);
    std::filesystem::resize_file(symbola, 1000);

    test::CreateImGuiContext();
    ImGuiIO& io = ImGui::GetIO();
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.DisplaySize = ImVec2(640, 480);
    FontManager fonts;
    BuildFonts(fonts, io, 1.0f, 13, 14, "", "", "", "");
    ImGui::NewFrame();
    ImFont* ui = io.FontDefault;
    EXPECT_EQ(fonts.uiBold, nullptr) << "its face is gone";
    // The second pass asks for U+1F680 at 18 instead of 17, a size not baked before, which sends
    // the search through the fallbacks again. Symbola must not be reported a second time.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_STREQ(SourceName(ui, 'A', 17.0f), "DejaVuSans.ttf");
      EXPECT_STREQ(SourceName(ui, 0x1F680, 17.0f + static_cast<float>(pass)), "(none)") << "Symbola is cut short";
    }
    ImGui::EndFrame();
    ImGui::DestroyContext();

    std::vector<std::string> skipped;
    for (const LogEntry& e : Logger::Instance().RecentSince(logged))
      if (e.text.rfind("[fonts] skipped", 0) == 0) skipped.push_back(e.text);
    // Comparing the whole vector checks the order and that each file is reported once: mono as the
    // catalogue is made, then bold and Symbola when they are used.
    EXPECT_EQ(skipped, (std::vector<std::string>{"[fonts] skipped " + mono + ": No such file or directory",
                                                 "[fonts] skipped " + bold + ": No such file or directory",
                                                 "[fonts] skipped " + symbola + ": not a font file FreeType can open"}));
  });
}

}  // namespace
}  // namespace drelk
