/*
 * Checks the tooltip, button and icon helpers by drawing them in an ImGui context without a window
 * and reading back item rectangles, style values and raw vertices. The fixture loads a five-row
 * icon table and applies the workbench style at factor 1 before each test. Tests then draw through
 * InWindow, which runs one whole frame per call, so input and style changes made between calls
 * reach the next frame. Values needed after a frame leave it through captured variables.
 */
#include "ui/workbench/WidgetHelpers.h"

#include <gtest/gtest.h>

#include <functional>

#include "../WorkbenchTestSupport.h"
#include "support/TestSupport.h"
#include "ui/fonts/IconFont.h"
#include "ui/workbench/WorkbenchStyle.h"

namespace drelk {
namespace {

using test::HeadlessImGui;

// Must stay the code point of the chevron-right row that SetUp writes.
constexpr const char* kChevronRight = "\xEE\xAA\xB6";  // U+EAB6

// GoogleTest builds a new fixture for each test, so font sizes changed in one test do not leak
// into the next. The context member comes first because SetUp already needs a current context for
// the style.
class WidgetHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(dir_ / "codicon.tsv",
                    "chevron-right\tEAB6\nchevron-down\tEAB4\nchevron-left\tEAB5\nchevron-up\tEAB7\nfile\tEA7B\n");
    // A fatal failure here keeps the test body from running with an empty icon table.
    ASSERT_TRUE(icons_.Load((dir_ / "codicon.tsv").string()));
    ApplyWorkbenchStyle(1.0f);
  }

  // One frame with `body` inside a plain window at the top left.
  void InWindow(const std::function<void()>& body) {
    // The body runs between Begin and End, so a fatal assertion inside it returns from the body
    // only and End is still reached.
    imgui_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 400));
      ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoTitleBar);
      body();
      ImGui::End();
    });
  }

  HeadlessImGui imgui_;
  test::TempDir dir_;
  IconFont icons_;
};

// Vertices drawn since `first` whose colour is exactly `color`.
int CountVertices(const ImDrawList* list, int first, ImU32 color) {
  int count = 0;
  // The packed colour must match exactly, alpha included. A text glyph is one quad, so each
  // visible letter adds four.
  for (int i = first; i < list->VtxBuffer.Size; ++i) count += list->VtxBuffer[i].col == color ? 1 : 0;
  return count;
}

TEST_F(WidgetHelpersTest, UiUnitFollowsTheBaseFontSizeAndScales) {
  // 17.29 is the base size at which one unit equals 1; doubling the main scale then gives 2.
  ImGui::GetStyle().FontSizeBase = 17.29f;
  InWindow([] { EXPECT_FLOAT_EQ(UiUnit(), 1.0f); });
  ImGui::GetStyle().FontScaleMain = 2.0f;
  InWindow([] { EXPECT_FLOAT_EQ(UiUnit(), 2.0f); });
}

TEST_F(WidgetHelpersTest, TooltipPaddingFollowsTheFontSizeAndNeverDropsBelowOnePixel) {
  // The padding is 8 by 6 units. Half the font size gives 4 by 3; at size 1 the products are about
  // 0.46 and 0.35, and both rise to 1.
  struct Case {
    float fontSize;
    ImVec2 padding;
  } cases[] = {{17.29f, ImVec2(8, 6)}, {17.29f / 2.0f, ImVec2(4, 3)}, {1.0f, ImVec2(1, 1)}};
  for (const Case& c : cases) {
    ImGui::GetStyle().FontSizeBase = c.fontSize;
    ImGuiWindow* tooltip = nullptr;
    InWindow([&] {
      // The percent signs sit in the argument, not in the format, so they are plain text.
      ShowTooltip("%s", "100% %d literal");
      tooltip = ImGui::GetCurrentContext()->TooltipPreviousWindow;
    });
    // Asserted outside the lambda, where a failure ends the test before the null pointer is read.
    ASSERT_NE(tooltip, nullptr);
    EXPECT_EQ(tooltip->WindowPadding, c.padding) << c.fontSize;
  }
}

TEST_F(WidgetHelpersTest, ATooltipReplacesOneBegunEarlierInTheFrame) {
  InWindow([] {
    ShowTooltip("first");
    ShowTooltip("second");
    // ImGui raises this count when a tooltip displaces an earlier one of the same frame; a single
    // tooltip would leave it at 0.
    EXPECT_EQ(ImGui::GetCurrentContext()->TooltipOverrideCount, 1);
  });
}

TEST_F(WidgetHelpersTest, PlainLabelIsAnOrdinaryButtonWithCentredText) {
  ImVec2 plain, ours;
  InWindow([&] {
    ImGui::Button("Build all", ImVec2(0, 0));
    plain = ImGui::GetItemRectSize();
    // The part from ## on makes a separate id but is neither shown nor measured, so both buttons
    // should have the same size.
    EXPECT_FALSE(IconLabelButton("Build all##ours", 0, 0, "", 4, false, 0, nullptr));
    ours = ImGui::GetItemRectSize();
    // A negative size is automatic too, not ImGui's "all but".
    IconLabelButton("Build all##negative", -50, -1, "", 4, false, 0, nullptr);
    EXPECT_EQ(ImGui::GetItemRectSize(), plain);
    IconLabelButton("Wide", 300, 40, "", 4, false, 0, nullptr);
    EXPECT_EQ(ImGui::GetItemRectSize(), ImVec2(300, 40));
    EXPECT_EQ(ImGui::GetStyle().ButtonTextAlign, ImVec2(0.5f, 0.5f)) << "the alignment is popped again";
  });
  EXPECT_EQ(ours, plain);
}

TEST_F(WidgetHelpersTest, LinesOfAMultiLineLabelTakeTheirColoursByIndex) {
  const ImVec4 red(1, 0, 0, 1);
  int first = 0;
  const ImDrawList* list = nullptr;
  ImU32 textColor = 0;
  InWindow([&] {
    list = ImGui::GetWindowDrawList();
    first = list->VtxBuffer.Size;
    textColor = ImGui::GetColorU32(ImGuiCol_Text);
    // One colour is given for three lines: AB turns red (2 letters, 8 vertices), while CD and EF
    // fall back to the text colour (4 letters, 16 vertices).
    IconLabelButton("AB\nCD\nEF##lines", 0, 0, "", 4, false, 0, nullptr, {red});
    EXPECT_EQ(CountVertices(list, first, ImGui::ColorConvertFloat4ToU32(red)), 2 * 4);
    EXPECT_EQ(CountVertices(list, first, textColor), 4 * 4);
    // Three lines high: the button was sized by ImGui from the whole label.
    EXPECT_EQ(ImGui::GetItemRectSize().y, 3 * ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y);
  });
}

TEST_F(WidgetHelpersTest, IdentityOnlyIconButtonIsPaddingAndIconWide) {
  InWindow([&] {
    const float fs = ImGui::GetFontSize();
    // The pixel values below hold only for a 13 pixel font. With a vertical padding of 3 the
    // automatic height is 13 + 6 = 19.
    ASSERT_EQ(fs, 13.0f);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // There is no visible label, so the gap of 10 is left out: 6 + 12 + 6 = 24 wide.
    IconLabelButton("##clear", 0, 0, kChevronRight, 10, false, 0, &icons_);
    // round(13 / 1.33 * 16 / 13) = 12, below floor(h - 2) = 17.
    EXPECT_EQ(ImGui::GetItemRectSize(), ImVec2(2 * pad.x + 12, 2 * pad.y + fs));
    // A low button limits the icon to floor(h - 2).
    IconLabelButton("##low", 0, 10, kChevronRight, 10, false, 0, &icons_);
    // floor(10 - 2) = 8, which makes the button 12 + 8 = 20 wide.
    EXPECT_EQ(ImGui::GetItemRectSize(), ImVec2(2 * pad.x + 8, 10));
    // With a visible label the gap and the text join the width.
    IconLabelButton("Open##x", 0, 0, kChevronRight, 5, false, 0, &icons_);
    EXPECT_EQ(ImGui::GetItemRectSize().x, 2 * pad.x + 12 + 5 + ImGui::CalcTextSize("Open").x);
    // A negative gap counts as zero and does not pull the text over the icon.
    IconLabelButton("Open##y", 0, 0, kChevronRight, -5, false, 0, &icons_);
    EXPECT_EQ(ImGui::GetItemRectSize().x, 2 * pad.x + 12 + ImGui::CalcTextSize("Open").x);
  });
}

TEST_F(WidgetHelpersTest, OnlyAnEnabledButtonReportsAClick) {
  for (bool disabled : {false, true}) {
    ImVec2 center;
    bool clicked = false;
    int first = 0;
    const ImDrawList* list = nullptr;
    auto draw = [&] {
      list = ImGui::GetWindowDrawList();
      first = list->VtxBuffer.Size;
      // Collected over all frames, because a click is reported in a single frame.
      clicked |= IconLabelButton("Run##go", 0, 0, kChevronRight, 4, disabled, 0, &icons_);
      center = (ImGui::GetItemRectMin() + ImGui::GetItemRectMax()) * 0.5f;
    };
    // The first frame only finds the button's centre. Hover, press and release then each get a
    // frame of their own, as ImGui needs to see the item hovered before the press and held before
    // the release.
    InWindow(draw);
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(center.x, center.y);
    InWindow(draw);
    io.AddMouseButtonEvent(0, true);
    InWindow(draw);
    io.AddMouseButtonEvent(0, false);
    InWindow(draw);
    InWindow(draw);
    EXPECT_EQ(clicked, !disabled);
    // Label text carries the disabled alpha.
    ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    if (disabled) text.w *= ImGui::GetStyle().DisabledAlpha;
    // The list and its start index come from the last frame drawn, whose vertices stay readable
    // until the next frame begins.
    EXPECT_GT(CountVertices(list, first, ImGui::ColorConvertFloat4ToU32(text)), 0) << disabled;
    // Both rounds share one context and one button id, so the pointer leaves before the second
    // round starts.
    io.AddMousePosEvent(-100, -100);
  }
}

TEST_F(WidgetHelpersTest, ChevronsAreStrokesOnlyWithAnIconFont) {
  InWindow([&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 color = IM_COL32(10, 200, 30, 255);
    const ImVec2 center(200, 200);
    const float size = 24;

    int first = list->VtxBuffer.Size;
    DrawIconGlyph(list, kChevronRight, center, size, color, &icons_);
    const int strokeVertices = list->VtxBuffer.Size - first;
    // A glyph would be exactly one quad of 4 vertices; more than that shows that lines were drawn.
    EXPECT_GT(strokeVertices, 4);
    // The stroke stays within the chevron's points, widened by its line and the miter at its tip.
    const float e = 0.22f * size, h = e / 2, slack = 3 * std::max(size / 12, 1.0f);
    // For size 24, e is 5.28, h is 2.64 and the slack is 6, so points may lie up to 8.64 sideways
    // and 11.28 up or down from the centre.
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
      const ImVec2 p = list->VtxBuffer[i].pos;
      EXPECT_GE(p.x, center.x - h - slack);
      EXPECT_LE(p.x, center.x + h + slack);
      EXPECT_GE(p.y, center.y - e - slack);
      EXPECT_LE(p.y, center.y + e + slack);
    }

    // Without an icon font the same code point is a font glyph (here the font's fallback).
    first = list->VtxBuffer.Size;
    DrawIconGlyph(list, kChevronRight, center, size, color, nullptr);
    EXPECT_EQ(list->VtxBuffer.Size - first, 4);

    // A letter is one quad whose ink is centred on the point, on whole pixels.
    first = list->VtxBuffer.Size;
    // The fractional centre makes rounding visible: snapping to whole pixels may move the ink, but
    // by no more than one pixel.
    PaintIconGlyph(list, "W", nullptr, ImVec2(100.3f, 50.6f), 26, color);
    ASSERT_EQ(list->VtxBuffer.Size - first, 4);
    ImVec2 lo = list->VtxBuffer[first].pos, hi = lo;
    for (int i = first; i < first + 4; ++i) {
      lo = ImMin(lo, list->VtxBuffer[i].pos);
      hi = ImMax(hi, list->VtxBuffer[i].pos);
    }
    EXPECT_NEAR((lo.x + hi.x) / 2, 100.3f, 1.0f);
    EXPECT_NEAR((lo.y + hi.y) / 2, 50.6f, 1.0f);

    // Nothing for an empty icon.
    first = list->VtxBuffer.Size;
    DrawIconGlyph(list, "", center, size, color, &icons_);
    EXPECT_EQ(list->VtxBuffer.Size, first);
  });
}

}  // namespace
}  // namespace drelk
