// The built fonts on screen: CJK from the glyph fallback, emoji from the emoji face and
// icons from the icon fonts each draw in a label, and a tab label shows its leading icon.
#include <gtest/gtest.h>

#include "../render/RendererTestSupport.h"
#include "FontTestSupport.h"
#include "imgui_internal.h"
#include "ui/fonts/FontFallback.h"
#include "ui/fonts/FontManager.h"
#include "ui/fonts/IconFont.h"

namespace drelk {
namespace {

// Draws an icon glyph from the current font centred on a point, as the workbench's icon
// painter does for glyphs.
void PaintGlyph(ImDrawList* dl, const char* icon, const char* end, ImVec2 center, float size, ImU32 color) {
  // Decodes just the first character of the text, so an icon followed by a label is fine here.
  unsigned int cp = 0;
  ImTextCharFromUtf8(&cp, icon, end);
  ImFont* font = ImGui::GetFont();
  const ImFontGlyph* g = font->GetFontBaked(size)->FindGlyphNoFallback(static_cast<ImWchar>(cp));
  // Without a glyph nothing is drawn, not even the missing-glyph sign, so a lost icon shows up as
  // a lack of ink in the checks below.
  if (!g) return;
  // The glyph's box is given relative to the pen, so its middle is subtracted from the centre:
  // with a centre of 50 and a box from 2 to 14, the pen goes to 42. Rounding keeps the bitmap on
  // whole pixels, which avoids a blurred icon.
  const ImVec2 pos(IM_ROUND(center.x - (g->X0 + g->X1) * 0.5f), IM_ROUND(center.y - (g->Y0 + g->Y1) * 0.5f));
  font->RenderChar(dl, size, pos, color, static_cast<ImWchar>(cp));
}

TEST(FontAtlasGui, FallbackEmojiAndIconGlyphsDraw) {
  test::TempDir dir;
  test::LinkFonts(dir / "fonts", {test::kDejaVuSans, test::kDejaVuSansBold, test::kDejaVuSansMono, test::kSymbola,
                                  test::kNotoSansCjk});
  ASSERT_TRUE(test::MakeIconFonts((dir / "resources").string()));
  test::ExpectPassesInChild([&] {
    // The font folder and the locale are both set before BuildFonts, so that the fallback faces
    // come from the linked fonts and in the order for Japanese.
    test::UseFixtureFonts({(dir / "fonts").string()}, dir);
    SetFallbackLocale("ja-JP");
    test::RenderHarness h(480, 200);
    ASSERT_TRUE(h.ready());
    FontManager fonts;
    // The renderer's answer is stored before BuildFonts receives the manager, so that fonts and
    // renderer agree on the glyph form. The test stops if subpixel text is not available.
    fonts.subpixel = ImGui_ImplOpenGL3_SetSubpixelText(true);
    ASSERT_TRUE(fonts.subpixel);
    ImGui_ImplOpenGL3_SetSubpixelGamma(SystemSubpixelGamma());
    BuildFonts(fonts, ImGui::GetIO(), 1.0f, 13, 14, (dir / "resources").string(), "", "", "");
    IconFont icons;
    ASSERT_TRUE(icons.Load((dir / "resources" / "codicon.tsv").string()));

    // One glyph per box, 40 pixels apart on the first row.
    const std::vector<std::string> glyphs = {"\u6587", "\u5B57", "\u3042", "\uD55C", "\U0001F680", "\u2615",
                                             icons.Glyph("gear"), icons.Glyph("folder"), icons.Glyph("plugin-app"),
                                             "\U000F2764"};
    ImFont* ui = ImGui::GetIO().FontDefault;
    const float size = ui->LegacySize;
    auto rgb = h.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(480, 200));
      // Black on plain white means that a pixel differing from white counts as ink, so the
      // background passed to InkedPixels must match this colour.
      ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(255, 255, 255, 255));
      ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 255));
      ImGui::Begin("fonts", nullptr, ImGuiWindowFlags_NoDecoration);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      for (std::size_t i = 0; i < glyphs.size(); ++i)
        dl->AddText(ui, size, ImVec2(10.0f + 40.0f * static_cast<float>(i), 10), IM_COL32(0, 0, 0, 255), glyphs[i].c_str());
      dl->AddText(ui, size, ImVec2(10, 50), IM_COL32(0, 0, 0, 255), "Mixed: \u65E5\u672C\u8A9E \U0001F680 text");
      // Two tab labels through the tab-label routine: one fits, one is cut with an ellipsis.
      const std::string fits = icons.Glyph("file") + " main.cpp";
      // The second label is longer and its tab narrower, 120 pixels against 150, so this is the
      // one that has to be cut.
      const std::string cut = icons.Glyph("gear") + " a-rather-long-file-name.cpp";
      const float fontSize = ImGui::GetFontSize();
      const ImRect tabs[2] = {ImRect(ImVec2(10, 100), ImVec2(160, 124)), ImRect(ImVec2(180, 100), ImVec2(300, 124))};
      const std::string* labels[2] = {&fits, &cut};
      for (int t = 0; t < 2; ++t) {
        dl->AddRectFilled(tabs[t].Min, tabs[t].Max, IM_COL32(225, 230, 240, 255));
        // The text starts 8 pixels inside the tab and is centred vertically by halving the height
        // left over from the 24-pixel tab.
        const ImVec2 textPos(tabs[t].Min.x + 8, tabs[t].Min.y + (tabs[t].GetHeight() - fontSize) * 0.5f);
        const ImVec2 measured = ImGui::CalcTextSize(labels[t]->c_str());
        RenderTextEllipsisWithIcon(dl, tabs[t], textPos, ImVec2(tabs[t].Max.x - 8, tabs[t].Max.y), tabs[t].Max.x - 4,
                                   labels[t]->c_str(), nullptr, &measured, &PaintGlyph);
      }
      ImGui::End();
      // Matches the two pushes above; ImGui reports an unbalanced style stack otherwise.
      ImGui::PopStyleColor(2);
    });
    std::printf("fonts: %s\n", h.Save(rgb, "font-atlas", dir.str()).c_str());
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      // The same arithmetic as in the drawing loop: glyph 2 starts at x = 90 and is counted up to
      // 126. The 4 pixels left between boxes help to keep a wide glyph from adding ink to its
      // neighbour's count.
      const int x0 = 10 + 40 * static_cast<int>(i);
      EXPECT_GT(test::InkedPixels(rgb, h.width(), x0, 8, x0 + 36, 8 + static_cast<int>(size) + 4, {255, 255, 255}), 12)
          << "glyph " << i;
    }
    // The rectangles lie inside the tabs, around the text start at x = 18 and x = 188, and are
    // compared with the tab's fill colour instead of white.
    EXPECT_GT(test::InkedPixels(rgb, h.width(), 14, 102, 34, 122, {225, 230, 240}), 12) << "the tab's icon";
    EXPECT_GT(test::InkedPixels(rgb, h.width(), 184, 102, 204, 122, {225, 230, 240}), 12) << "the cut tab's icon";
    // The second tab ends at 300 and its text limit is 292, so the strip from 293 on must show
    // nothing but the fill.
    EXPECT_EQ(test::InkedPixels(rgb, h.width(), 293, 100, 300, 124, {225, 230, 240}), 0) << "the cut label stays inside";
  });
}

// Pixels where two equal-sized cells of the image differ.
int DifferingPixels(const std::vector<uint8_t>& rgb, int width, int ax, int bx, int y0, int w, int h) {
  int count = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = 0; x < w; ++x) {
      const test::Rgb a = test::PixelAt(rgb, width, ax + x, y), b = test::PixelAt(rgb, width, bx + x, y);
      // One channel that differs by more than 24 is enough to count the pixel, while small
      // differences from antialiasing are ignored.
      if (std::abs(a.r - b.r) > 24 || std::abs(a.g - b.g) > 24 || std::abs(a.b - b.b) > 24) ++count;
    }
  return count;
}

TEST(FontAtlasGui, LatinCjkAndSymbolComeFromRealFaces) {
  test::TempDir dir;
  test::LinkFonts(dir / "fonts", {test::kDejaVuSans, test::kDejaVuSansMono, test::kSymbola, test::kNotoSansCjk});
  test::ExpectPassesInChild([&] {
    test::UseFixtureFonts({(dir / "fonts").string()}, dir);
    SetFallbackLocale("en-US");
    test::RenderHarness h(420, 90);
    ASSERT_TRUE(h.ready());
    FontManager fonts;
    BuildFonts(fonts, ImGui::GetIO(), 1.0f, 18, 14, "", "", "", "");
    ImFont* ui = ImGui::GetIO().FontDefault;
    const float size = ui->LegacySize;
    // Latin, CJK and a symbol only Symbola has; the last one no installed face has, so it
    // draws the font's missing-glyph sign.
    const char32_t codePoints[] = {U'A', U'g', U'\u6587', U'\u5B57', U'\U0001F680', U'\U0010FFFD'};
    // Runs parallel to codePoints: the file that must supply the glyph at the same index. The last
    // entry is null because no face has that character, and the loop below stops before it.
    const char* const sources[] = {"DejaVuSans.ttf", "DejaVuSans.ttf", "NotoSansCJK-Regular.ttc",
                                   "NotoSansCJK-Regular.ttc", "Symbola_hint.ttf", nullptr};
    // Cells are 44 pixels apart and the row starts at y = 44, below the mixed sample line. Six
    // cells end at x = 274, well within the 420-pixel window.
    constexpr int kCell = 44, kTop = 44;
    auto rgb = h.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(420, 90));
      ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(255, 255, 255, 255));
      ImGui::Begin("label", nullptr, ImGuiWindowFlags_NoDecoration);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddText(ui, size, ImVec2(10, 8), IM_COL32(0, 0, 0, 255), "Ag \u6587\u5B57 \U0001F680 file-\u540D\u524D.txt");
      for (std::size_t i = 0; i < std::size(codePoints); ++i) {
        // A UTF-8 character takes at most four bytes plus the terminator, so eight zeroed bytes
        // are enough.
        char utf8[8] = {};
        ImTextCharToUtf8(utf8, static_cast<unsigned>(codePoints[i]));
        dl->AddText(ui, size, ImVec2(10.0f + kCell * static_cast<float>(i), kTop), IM_COL32(0, 0, 0, 255), utf8);
      }
      ImGui::End();
      ImGui::PopStyleColor();
    });
    std::printf("label: %s\n", h.Save(rgb, "font-real-faces", dir.str()).c_str());

    ImFontBaked* baked = ui->GetFontBaked(size);
    // The last cell, at 10 + 44 * 5 = 230, shows the missing-glyph sign and serves as the
    // reference picture for the other cells.
    const int missing = 10 + kCell * static_cast<int>(std::size(codePoints) - 1);
    // The lookup without fallback has to fail, which proves that the ink in this cell is the sign
    // and not a glyph of the character itself.
    EXPECT_EQ(baked->FindGlyphNoFallback(static_cast<ImWchar>(codePoints[5])), nullptr);
    EXPECT_GT(test::InkedPixels(rgb, h.width(), missing, kTop, missing + kCell - 4, kTop + 30, {255, 255, 255}), 12)
        << "the missing-glyph sign has ink too";
    // Leaves out the last code point, which has no glyph and would end the test at the null check.
    for (std::size_t i = 0; i + 1 < std::size(codePoints); ++i) {
      const ImFontGlyph* g = baked->FindGlyphNoFallback(static_cast<ImWchar>(codePoints[i]));
      ASSERT_NE(g, nullptr) << "code point " << std::hex << static_cast<uint32_t>(codePoints[i]);
      // SourceIdx names the merged source that supplied the glyph, so this ties a character to a
      // font file. Ink alone could not show which face was used.
      EXPECT_STREQ(ui->Sources[g->SourceIdx]->Name, sources[i]);
      const int x0 = 10 + kCell * static_cast<int>(i);
      EXPECT_GT(test::InkedPixels(rgb, h.width(), x0, kTop, x0 + kCell - 4, kTop + 30, {255, 255, 255}), 12) << i;
      // The missing-glyph sign would pass the ink check as well, so the cell must also differ from
      // the reference cell by more than 20 pixels. Both cells have the same size and the same
      // offset from the text start, so identical glyphs would line up.
      EXPECT_GT(DifferingPixels(rgb, h.width(), x0, missing, kTop, kCell - 4, 30), 20) << "glyph " << i << " is not the sign";
    }
  });
}

}  // namespace
}  // namespace drelk
