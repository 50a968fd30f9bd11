// The chrome of a tool window: title colours, dimmed hidden tabs, the tab strip background,
// the maximise and actions buttons in the node's strip (or in the window) and the actions
// menu. A maximised tool window is a plain window of its own covering the dock host.
#include <algorithm>
#include <cmath>

#include "imgui_internal.h"
#include "ui/dock/DockTree.h"
#include "ui/fonts/IconFont.h"
#include "ui/layout/Layout.h"
#include "ui/layout/MenuWidgets.h"
#include "ui/layout/ToolWindow.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

constexpr const char* kActionsPopup = "tool-window-actions";

std::string GlyphOf(const IconFont* font, const char* icon) { return font ? font->Glyph(icon) : std::string(); }

}  // namespace

float TabIconGlyphSize(float fontSize, float itemHeight) {
  float g = std::max(1.0f, std::round(fontSize / 1.33f * 1.2307693f));
  g = std::round(g);
  g = std::min(g, std::floor(itemHeight - 2));
  return std::max(g, 1.0f);
}

float ToolMenuMinWidth(float workWidth) { return std::min(std::round(UiUnit() * 160.0f), workWidth); }

bool IconTabButton(const char* label, const char* icon, const IconFont* font, const char* fallback) {
  const std::string glyph = GlyphOf(font, icon);
  // Inside ImGui's own tab bar its trailing button; otherwise the amended dock-node strip.
  ImGuiContext& g = *GImGui;
  DockTree* tree = DockTree::Current();
  const bool imguiTabBar = g.CurrentTabBar != nullptr || !tree;
  auto button = [&](const char* text) {
    return imguiTabBar ? ImGui::TabItemButton(text, ImGuiTabItemFlags_Trailing | ImGuiTabItemFlags_NoTooltip)
                       : tree->TabBarButton(text);
  };
  if (glyph.empty()) return button((std::string(fallback) + label).c_str());
  ImGui::SetNextItemWidth(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
  ImGui::PushStyleColor(ImGuiCol_Tab, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_TabDimmed, ImVec4(0, 0, 0, 0));
  const bool clicked = button(label);
  ImGui::PopStyleColor(2);
  const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
  const float size = TabIconGlyphSize(ImGui::GetFontSize(), mx.y - mn.y);
  DrawIconGlyph(ImGui::GetWindowDrawList(), glyph, ImVec2((mn.x + mx.x) * 0.5f, (mn.y + mx.y) * 0.5f), size,
                ImGui::GetColorU32(ImGuiCol_Text), font);
  return clicked;
}

bool IconWindowButton(const char* label, const char* icon, const IconFont* font, const char* fallback) {
  const std::string glyph = GlyphOf(font, icon);
  if (glyph.empty()) return ImGui::SmallButton((std::string(fallback) + label).c_str());
  const float h = ImGui::GetFrameHeight();
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  const bool clicked = IconLabelButton(label, h, h, glyph, 0.0f, false, 0.0f, font);
  ImGui::PopStyleColor();
  return clicked;
}

void Layout::ToggleMaximizedToolWindow(const std::string& name) {
  if (maximizedToolWindow == name) maximizedToolWindow.clear();
  else maximizedToolWindow = name;
}

bool Layout::BeginToolWindow(const std::string& name, bool* visible, ImVec2 hostPos, ImVec2 hostSize,
                             bool headerHidden, const std::string& icon) {
  DockTree* tree = DockTree::Current();
  const bool maximized = maximizedToolWindow == name;
  std::string imguiName = name;
  ImGuiWindowFlags flags = kToolWindowFlags;
  if (maximized) {
    imguiName = name + "-maximized";
    ImGui::SetNextWindowPos(hostPos, ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(hostSize, ImGuiCond_Always);
    flags = kMaximizedToolWindowFlags;
  } else if (tree) {
    if (DockedWindow* known = tree->FindWindowByName(name.c_str())) {
      if (known->DockId != 0) toolDockNodes[name].node = known->DockId;
      const auto seen = toolWindowsSeen.find(name);
      // A tool window is never left floating: back into its last node once the drag is over.
      if (seen != toolWindowsSeen.end() && seen->second.seen && known->DockId == 0 && !tree->IsDraggingTab()) {
        const auto last = toolDockNodes.find(name);
        DockNode* target = last != toolDockNodes.end() ? tree->GetNode(last->second.node) : nullptr;
        if (!target) target = FindCentralNode(dockspaceId);
        if (target) tree->SetNextWindowDockID(target->ID, ImGuiCond_Always);
      }
    }
  }
  if (headerHidden) flags |= ImGuiWindowFlags_NoTitleBar;

  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleColor(ImGuiCol_TitleBg, style.Colors[ImGuiCol_WindowBg]);
  ImGui::PushStyleColor(ImGuiCol_TitleBgActive, style.Colors[ImGuiCol_WindowBg]);
  ImGui::PushStyleColor(ImGuiCol_TitleBgCollapsed, style.Colors[ImGuiCol_WindowBg]);

  IconFont* font = iconFontProvider ? iconFontProvider() : nullptr;
  if (font && imguiName.size() > 2 && imguiName.find("###") != std::string::npos) {
    std::string glyph = font->Glyph(icon);
    if (glyph.empty()) glyph = font->Glyph("plugin-app");
    if (!glyph.empty()) imguiName = glyph + " " + imguiName;
  }

  const bool viaTree = tree && !maximized;
  toolWindowEndStack.push_back(viaTree);
  const bool opened = viaTree ? tree->Begin(imguiName.c_str(), visible, flags)
                              : ImGui::Begin(imguiName.c_str(), visible, flags);
  DockedWindow* docked = viaTree ? tree->FindWindowByName(imguiName.c_str()) : nullptr;
  if (docked) docked->ShrinksToIcon = true;
  if (docked && docked->IsDocked() && docked->DockIsActive && !tree->IsWindowTabSelected(imguiName.c_str())) {
    ImVec4 dim = style.Colors[ImGuiCol_Text];
    dim.w *= 0.55f;
    docked->TabTextColor = ImGui::ColorConvertFloat4ToU32(dim);
  }
  ImGui::PopStyleColor(3);
  toolWindowsSeen[name].seen = true;
  if (maximized && visible && !*visible) maximizedToolWindow.clear();
  if (!opened) return false;

  DockNode* node = docked && docked->IsDocked() ? docked->Node : nullptr;
  bool buttons = false;
  bool menuClicked = false;
  ImVec2 menuMin, menuMax;
  const bool nowMaximized = maximizedToolWindow == name;
  const char* maxIcon = nowMaximized ? "screen-normal" : "screen-full";
  const char* maxTip = nowMaximized ? "Restore tool window" : "Maximize tool window";
  auto windowButtons = [&] {
    if (IconWindowButton("##maximize", maxIcon, font, nowMaximized ? "Restore" : "Maximize"))
      ToggleMaximizedToolWindow(name);
    if (ImGui::IsItemHovered()) ShowTooltip("%s", maxTip);
    ImGui::SameLine();
    menuClicked = IconWindowButton("##tool-menu", "ellipsis", font, "...");
    menuMin = ImGui::GetItemRectMin();
    menuMax = ImGui::GetItemRectMax();
    buttons = true;
  };
  if (node) {
    if (node->HostWindow && node->HasTabStrip && !node->IsNoTabBar() && !node->IsHiddenTabBar())
      tree->FillTabStripBackground(node->ID, ImGui::GetColorU32(ImGuiCol_WindowBg));
    if (!node->IsNoTabBar() && tree->BeginAmendTabBar(node->ID)) {
      if (IconTabButton("###maximize", maxIcon, font, "Max")) ToggleMaximizedToolWindow(name);
      if (ImGui::IsItemHovered()) ShowTooltip("%s", maxTip);
      menuClicked = IconTabButton("###tool-menu", "ellipsis", font, "...");
      menuMin = ImGui::GetItemRectMin();
      menuMax = ImGui::GetItemRectMax();
      if (ImGui::IsItemHovered()) ShowTooltip("%s", "Tool window actions");
      tree->EndAmendTabBar();
      buttons = true;
    }
  } else if (!headerHidden) {
    // Floating (no dock tree) or maximised: the buttons go inside the window.
    windowButtons();
  }
  if (!buttons) return true;

  if (menuClicked) ImGui::OpenPopup(kActionsPopup);
  PlaceMenuPopup(kActionsPopup, menuMin, menuMax);
  float unit = 1.0f;
  PushMenuStyle(unit);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowSizeConstraints(ImVec2(ToolMenuMinWidth(viewport->WorkSize.x), 0), viewport->WorkSize);
  if (ImGui::BeginPopup(kActionsPopup)) {
    if (captureMenuHook) {
      captureMenuHook();
    } else if (WorkbenchMenuItem("Capture Panel", nullptr, false, static_cast<bool>(capturePanelCallback), nullptr)) {
      capturePanelCallback(name);
    }
    WorkbenchMenuSeparator();
    if (WorkbenchMenuItem("Move to Left", nullptr, false, true, nullptr)) RequestToolWindowMove(name, ImGuiDir_Left);
    if (WorkbenchMenuItem("Move to Right", nullptr, false, true, nullptr)) RequestToolWindowMove(name, ImGuiDir_Right);
    if (WorkbenchMenuItem("Move to Bottom", nullptr, false, true, nullptr)) RequestToolWindowMove(name, ImGuiDir_Down);
    WorkbenchMenuSeparator();
    if (WorkbenchMenuItem(maximizedToolWindow == name ? "Restore" : "Maximize", nullptr, false, true, nullptr))
      ToggleMaximizedToolWindow(name);
    if (WorkbenchMenuItem("Hide (keep sessions)", nullptr, false, true, nullptr)) {
      if (visible) *visible = false;
      if (maximizedToolWindow == name) maximizedToolWindow.clear();
    }
    ImGui::EndPopup();
  }
  PopMenuStyle();
  return true;
}

void Layout::EndToolWindow() {
  const bool viaTree = !toolWindowEndStack.empty() && toolWindowEndStack.back();
  if (!toolWindowEndStack.empty()) toolWindowEndStack.pop_back();
  DockTree* tree = DockTree::Current();
  if (viaTree && tree) tree->End();
  else ImGui::End();
}

}  // namespace drelk
