/*
 * Checks ApplyWorkbenchStyle on a live ImGui style: the exact values at factor 1, scaling,
 * unusable factors, repeated application and the font sizes it must leave alone. Each test first
 * creates its own HeadlessImGui, since GetStyle needs a current context. GetStyle returns a
 * reference to the one live style, so tests that compare two applications copy the earlier result
 * before applying again, and SameStyle does the full comparison.
 */
#include "ui/workbench/WorkbenchStyle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../WorkbenchTestSupport.h"

namespace drelk {
namespace {

using test::HeadlessImGui;

// Every style variable, the sizes that are not style variables, and every colour.
bool SameStyle(const ImGuiStyle& a, const ImGuiStyle& b) {
  // Walking ImGui's own variable table brings in variables added to ImGui later without a change
  // here.
  for (int var = 0; var < ImGuiStyleVar_COUNT; ++var) {
    const ImGuiStyleVarInfo* info = ImGui::GetStyleVarInfo(var);
    // GetVarPtr takes a non-const pointer; the cast is sound because the values are only read.
    const auto* x = static_cast<const float*>(info->GetVarPtr(const_cast<ImGuiStyle*>(&a)));
    const auto* y = static_cast<const float*>(info->GetVarPtr(const_cast<ImGuiStyle*>(&b)));
    // A variable holds one float or, for an ImVec2, two.
    for (unsigned i = 0; i < info->Count; ++i)
      if (x[i] != y[i]) return false;
  }
  return a.WindowMenuButtonPosition == b.WindowMenuButtonPosition && a.PopupBorderSize == b.PopupBorderSize &&
         a.DisplaySafeAreaPadding == b.DisplaySafeAreaPadding && a.TouchExtraPadding == b.TouchExtraPadding &&
         a.ColumnsMinSpacing == b.ColumnsMinSpacing && a.MouseCursorScale == b.MouseCursorScale &&
         std::memcmp(a.Colors, b.Colors, sizeof(a.Colors)) == 0;
}

// Takes 0 to 255 channels and compares them with ImGui's 0 to 1 floats, so 204 is expected as 0.8.
// The slot name is printed because a failure is reported in this helper, not at the call.
void ExpectColor(ImGuiCol slot, int r, int g, int b, float alpha = 1.0f) {
  const ImVec4 c = ImGui::GetStyle().Colors[slot];
  EXPECT_FLOAT_EQ(c.x, r / 255.0f) << ImGui::GetStyleColorName(slot);
  EXPECT_FLOAT_EQ(c.y, g / 255.0f) << ImGui::GetStyleColorName(slot);
  EXPECT_FLOAT_EQ(c.z, b / 255.0f) << ImGui::GetStyleColorName(slot);
  EXPECT_FLOAT_EQ(c.w, alpha) << ImGui::GetStyleColorName(slot);
}

TEST(WorkbenchStyleTest, SetsTheWorkbenchSizesAndColours) {
  HeadlessImGui imgui;
  ApplyWorkbenchStyle(1.0f);
  const ImGuiStyle& s = ImGui::GetStyle();
  EXPECT_EQ(s.WindowPadding, ImVec2(8, 8));
  EXPECT_EQ(s.WindowRounding, 0);
  EXPECT_EQ(s.WindowBorderSize, 0);
  // No side is chosen, which removes the menu button from the title bar of docked windows.
  EXPECT_EQ(s.WindowMenuButtonPosition, ImGuiDir_None);
  EXPECT_EQ(s.ChildRounding, 0);
  EXPECT_EQ(s.ChildBorderSize, 0);
  EXPECT_EQ(s.PopupRounding, 0);
  EXPECT_EQ(s.PopupBorderSize, 1);
  EXPECT_EQ(s.FramePadding, ImVec2(6, 3));
  EXPECT_EQ(s.FrameRounding, 2);
  EXPECT_EQ(s.FrameBorderSize, 0);
  EXPECT_EQ(s.ItemSpacing, ImVec2(8, 4));
  EXPECT_EQ(s.ItemInnerSpacing, ImVec2(4, 4));
  EXPECT_EQ(s.IndentSpacing, 16);
  EXPECT_EQ(s.ScrollbarSize, 14);
  EXPECT_EQ(s.ScrollbarRounding, 0);
  EXPECT_EQ(s.GrabMinSize, 8);
  EXPECT_EQ(s.GrabRounding, 0);
  EXPECT_EQ(s.TabRounding, 0);
  EXPECT_EQ(s.TabBarBorderSize, 1);

  ExpectColor(ImGuiCol_Text, 204, 204, 204);
  ExpectColor(ImGuiCol_WindowBg, 30, 30, 30);
  ExpectColor(ImGuiCol_ChildBg, 30, 30, 30);
  ExpectColor(ImGuiCol_PopupBg, 37, 37, 38);
  ExpectColor(ImGuiCol_Border, 60, 60, 60);
  // Hovered and active frames share the resting colour, so a field does not change under the
  // pointer.
  for (ImGuiCol slot : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_Separator})
    ExpectColor(slot, 60, 60, 60);
  for (ImGuiCol slot : {ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed}) ExpectColor(slot, 37, 37, 38);
  // Alpha 0 makes the scrollbar track invisible, leaving just the grab.
  ExpectColor(ImGuiCol_ScrollbarBg, 30, 30, 30, 0.0f);
  ExpectColor(ImGuiCol_ScrollbarGrab, 79, 79, 79);
  ExpectColor(ImGuiCol_ScrollbarGrabHovered, 90, 90, 90);
  ExpectColor(ImGuiCol_ScrollbarGrabActive, 106, 106, 106);
  ExpectColor(ImGuiCol_Button, 14, 99, 156);
  ExpectColor(ImGuiCol_ButtonHovered, 17, 119, 187);
  ExpectColor(ImGuiCol_ButtonActive, 14, 99, 156);
  ExpectColor(ImGuiCol_Header, 42, 45, 46);
  ExpectColor(ImGuiCol_HeaderHovered, 42, 45, 46);
  ExpectColor(ImGuiCol_HeaderActive, 55, 55, 61);
  ExpectColor(ImGuiCol_SeparatorHovered, 0, 122, 204);
  ExpectColor(ImGuiCol_SeparatorActive, 0, 122, 204);
  ExpectColor(ImGuiCol_Tab, 45, 45, 45);
  ExpectColor(ImGuiCol_TabDimmed, 45, 45, 45);
  ExpectColor(ImGuiCol_TabHovered, 31, 31, 31);
  // Selected tabs have the window background colour and so blend into the content below them.
  ExpectColor(ImGuiCol_TabSelected, 30, 30, 30);
  ExpectColor(ImGuiCol_TabDimmedSelected, 30, 30, 30);

  // Slots the table leaves alone keep the dark preset.
  ImGuiStyle dark;
  // The ImGuiStyle constructor fills in the dark colours, so a local object serves as the
  // reference without touching the context.
  EXPECT_EQ(s.Colors[ImGuiCol_CheckMark].x, dark.Colors[ImGuiCol_CheckMark].x);
  EXPECT_EQ(s.Alpha, dark.Alpha);
}

TEST(WorkbenchStyleTest, FactorsAtOrBelowZeroCountAsOne) {
  HeadlessImGui imgui;
  ApplyWorkbenchStyle(1.0f);
  const ImGuiStyle one = ImGui::GetStyle();
  // NaN needs its own case: every ordered comparison with it is false, so a plain test for zero or
  // less would let it through into the sizes.
  for (float factor : {0.0f, -1.0f, std::nanf("")}) {
    ApplyWorkbenchStyle(factor);
    EXPECT_TRUE(SameStyle(ImGui::GetStyle(), one)) << factor;
  }
}

TEST(WorkbenchStyleTest, ScalesSizesButNotColours) {
  HeadlessImGui imgui;
  ApplyWorkbenchStyle(1.0f);
  // A copy, because the next call overwrites the live style.
  const ImGuiStyle one = ImGui::GetStyle();
  ApplyWorkbenchStyle(2.0f);
  const ImGuiStyle& two = ImGui::GetStyle();
  // Twice the values at factor 1: padding 6 by 3 becomes 12 by 6, and the scrollbar 14 becomes 28.
  EXPECT_EQ(two.FramePadding, ImVec2(12, 6));
  EXPECT_EQ(two.ScrollbarSize, 28);
  EXPECT_EQ(two.WindowPadding, ImVec2(16, 16));
  EXPECT_EQ(std::memcmp(one.Colors, two.Colors, sizeof(one.Colors)), 0);
}

TEST(WorkbenchStyleTest, StartsFromTheDefaultsEachTime) {
  HeadlessImGui imgui;
  ApplyWorkbenchStyle(1.5f);
  const ImGuiStyle once = ImGui::GetStyle();
  // A theme's leftovers and a second application change nothing.
  ImGui::GetStyle().Colors[ImGuiCol_CheckMark] = ImVec4(1, 0, 1, 1);
  // Neither this padding nor the check mark colour is among the values checked for the workbench,
  // so only a reset to the defaults clears them. Scaling the current sizes again would also show:
  // a window padding of 12 would grow to 18.
  ImGui::GetStyle().CellPadding = ImVec2(40, 40);
  ApplyWorkbenchStyle(1.5f);
  EXPECT_TRUE(SameStyle(ImGui::GetStyle(), once));
}

TEST(WorkbenchStyleTest, KeepsTheTextSizeChosenByTheFonts) {
  HeadlessImGui imgui;
  // All three differ from ImGui's defaults, so a reset that failed to carry them over would be
  // noticed. Together they give text of 20 * 1.25 * 2 = 50 pixels.
  ImGui::GetStyle().FontSizeBase = 20.0f;
  ImGui::GetStyle().FontScaleMain = 1.25f;
  ImGui::GetStyle().FontScaleDpi = 2.0f;
  ApplyWorkbenchStyle(1.0f);
  EXPECT_EQ(ImGui::GetStyle().FontSizeBase, 20.0f);
  EXPECT_EQ(ImGui::GetStyle().FontScaleMain, 1.25f);
  EXPECT_EQ(ImGui::GetStyle().FontScaleDpi, 2.0f);
}

}  // namespace
}  // namespace drelk
