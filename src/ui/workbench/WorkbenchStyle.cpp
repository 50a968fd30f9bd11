/*
 * Rebuilds the current ImGui style from its defaults, then lays the workbench's sizes and colours
 * over it and scales the result. The order matters: the font settings are saved before the reset,
 * and scaling comes last so that it covers the sizes set here. Because each call starts from a
 * fresh style, repeated calls do not add up.
 */
#include "ui/workbench/WorkbenchStyle.h"

#include <cmath>

#include "imgui.h"

namespace drelk {
namespace {

ImVec4 Rgb(int r, int g, int b, float alpha = 1.0f) {
  return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
                alpha);
}

// Values are for scale 1 and get multiplied afterwards. At 1.5 a window padding of 8 becomes 12,
// and ImGui truncates a frame padding of (6, 3) to (9, 4).
void SetSizes(ImGuiStyle& style) {
  style.WindowPadding = ImVec2(8, 8);
  style.WindowRounding = 0;
  style.WindowBorderSize = 0;
  style.WindowMenuButtonPosition = ImGuiDir_None;
  style.ChildRounding = 0;
  style.ChildBorderSize = 0;
  style.PopupRounding = 0;
  style.PopupBorderSize = 1;
  style.FramePadding = ImVec2(6, 3);
  style.FrameRounding = 2;
  style.FrameBorderSize = 0;
  style.ItemSpacing = ImVec2(8, 4);
  style.ItemInnerSpacing = ImVec2(4, 4);
  style.IndentSpacing = 16;
  style.ScrollbarSize = 14;
  style.ScrollbarRounding = 0;
  style.GrabMinSize = 8;
  style.GrabRounding = 0;
  style.TabRounding = 0;
  style.TabBarBorderSize = 1;
}

// Only slots this ImGui declares are named; the drop-zone preview colour of the docking
// branch belongs to our dock tree, which keeps its own.
void SetColors(ImVec4* colors) {
  // Slots that are not assigned here keep the colour of the dark preset.
  colors[ImGuiCol_Text] = Rgb(204, 204, 204);
  colors[ImGuiCol_WindowBg] = colors[ImGuiCol_ChildBg] = Rgb(30, 30, 30);
  colors[ImGuiCol_PopupBg] = Rgb(37, 37, 38);
  colors[ImGuiCol_Border] = Rgb(60, 60, 60);
  // Input frames share one colour in all three states, so they do not react to hovering or
  // pressing.
  colors[ImGuiCol_FrameBg] = colors[ImGuiCol_FrameBgHovered] = colors[ImGuiCol_FrameBgActive] = Rgb(60, 60, 60);
  colors[ImGuiCol_TitleBg] = colors[ImGuiCol_TitleBgActive] = colors[ImGuiCol_TitleBgCollapsed] = Rgb(37, 37, 38);
  // Zero alpha leaves the scrollbar track invisible, with just the grab showing.
  colors[ImGuiCol_ScrollbarBg] = Rgb(30, 30, 30, 0.0f);
  colors[ImGuiCol_ScrollbarGrab] = Rgb(79, 79, 79);
  colors[ImGuiCol_ScrollbarGrabHovered] = Rgb(90, 90, 90);
  colors[ImGuiCol_ScrollbarGrabActive] = Rgb(106, 106, 106);
  colors[ImGuiCol_Button] = Rgb(14, 99, 156);
  colors[ImGuiCol_ButtonHovered] = Rgb(17, 119, 187);
  colors[ImGuiCol_ButtonActive] = Rgb(14, 99, 156);
  colors[ImGuiCol_Header] = colors[ImGuiCol_HeaderHovered] = Rgb(42, 45, 46);
  colors[ImGuiCol_HeaderActive] = Rgb(55, 55, 61);
  colors[ImGuiCol_Separator] = Rgb(60, 60, 60);
  colors[ImGuiCol_SeparatorHovered] = colors[ImGuiCol_SeparatorActive] = Rgb(0, 122, 204);
  colors[ImGuiCol_Tab] = colors[ImGuiCol_TabDimmed] = Rgb(45, 45, 45);
  colors[ImGuiCol_TabHovered] = Rgb(31, 31, 31);
  colors[ImGuiCol_TabSelected] = colors[ImGuiCol_TabDimmedSelected] = Rgb(30, 30, 30);
}

}  // namespace

void ApplyWorkbenchStyle(float scale) {
  // Written as a negated comparison so that NaN falls back to 1 too; infinity needs the separate
  // test.
  if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
  ImGuiStyle& style = ImGui::GetStyle();
  // `style` refers to the live style, so these values must be copied out before the assignment
  // below overwrites them.
  const float fontSizeBase = style.FontSizeBase;
  const float fontScaleMain = style.FontScaleMain;
  const float fontScaleDpi = style.FontScaleDpi;
  style = ImGuiStyle();  // the constructor applies the dark colour preset
  style.FontSizeBase = fontSizeBase;
  style.FontScaleMain = fontScaleMain;
  style.FontScaleDpi = fontScaleDpi;
  SetSizes(style);
  SetColors(style.Colors);
  style.ScaleAllSizes(scale);
}

}  // namespace drelk
