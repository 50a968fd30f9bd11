// Workbench menu widgets on ImGui's menus, with metrics in the menu unit.
#include "ui/layout/MenuWidgets.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/UiLanguage.h"
#include "imgui_internal.h"
#include "ui/fonts/IconFont.h"
#include "ui/layout/Layout.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

// Builds menu rows, submenus and separators by adjusting ImGui's style and cursor around its own
// menu calls, with lengths scaled by UiUnit(). PushMenuStyle sets the font and spacing that the
// row functions read back from the style, and PlaceMenuPopup fixes the place and size limits of
// the popup begun next. RenderMenuItems walks contributed items, evaluates their callbacks and
// passes the results to the row functions. Everything in between lives on ImGui's stacks, so
// pushes and pops must balance.
float Round(float x) { return static_cast<float>(static_cast<int>(x + 0.5f)); }

void SetMenuSizeLimits(float u) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 work = viewport->WorkSize;
  // Capping the minimum at the work width keeps it from exceeding the maximum on a very narrow
  // viewport.
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(Round(160 * u), work.x), 0), work);
}

// The label column leaves room on the left; ImGui's own column spacing sets the gap to the
// shortcut.
void SetMenuColumnSpacing(float u) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.MenuColumns.Spacing = static_cast<ImU16>(Round(13 * u));
}

}  // namespace

float PushMenuStyle(float& unit) {
  ImGuiIO& io = ImGui::GetIO();
  // The font goes on first because GetFontSize below must measure the menu font. Size 0 makes
  // PushFont keep the current size.
  ImFont* font = io.FontDefault ? io.FontDefault : (io.Fonts->Fonts.Size > 0 ? io.Fonts->Fonts[0] : nullptr);
  ImGui::PushFont(font, font && font->LegacySize > 0 ? font->LegacySize : 0.0f);
  const float u = UiUnit();
  unit = u;
  // The gap that brings a row to 24 units: at unit 1 with a 17 px font it is 7, and the vertical
  // padding becomes ceil(4 + 3.5) = 8. A font taller than the row gives 0 instead of a negative
  // spacing.
  const float d = std::max(0.0f, Round(24 * u) - ImGui::GetFontSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(Round(30 * u), std::ceil(4 * u + d * 0.5f)));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(Round(13 * u), d));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 5 * u);
  return u;
}

void PopMenuStyle() {
  ImGui::PopStyleVar(kMenuStyleVarCount);
  ImGui::PopFont();
}

void PlaceMenuPopup(const char* popupId, ImVec2 itemMin, ImVec2 itemMax) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 origin = viewport->WorkPos;
  const ImVec2 work = viewport->WorkSize;
  ImVec2 popupSize(0, 0);
  // The ID depends on the current ID stack, so call this from the same window and ID scope as the
  // matching BeginPopup.
  const ImGuiID id = ImGui::GetID(popupId);
  const ImGuiContext& g = *GImGui;
  // A popup that has not been drawn yet has no window, so its size stays 0 and it lands below the
  // item; later frames know the size and can flip it.
  for (const ImGuiPopupData& popup : g.OpenPopupStack)
    if (popup.PopupId == id && popup.Window) popupSize = popup.Window->Size;
  float x = itemMin.x;
  float y = itemMax.y;
  // With a work area from 0 to 1000, an item at 900 to 930 and a popup 200 high, 1130 does not fit
  // but 700 does, so it opens upwards. If neither side fits, the clamp below shifts it over the
  // item.
  if (origin.y + work.y < itemMax.y + popupSize.y && itemMin.y - popupSize.y >= origin.y) y = itemMin.y - popupSize.y;
  x = std::clamp(x, origin.x, std::max(origin.x, origin.x + work.x - popupSize.x));
  y = std::clamp(y, origin.y, std::max(origin.y, origin.y + work.y - popupSize.y));
  ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always, ImVec2(0, 0));
  SetMenuSizeLimits(UiUnit());
}

bool BeginWorkbenchMenu(const char* label, bool enabled, const char* icon) {
  const float u = UiUnit();
  SetMenuColumnSpacing(u);
  // ImGui extends a row's highlight by half the horizontal spacing on both sides: 26 of the 30
  // units of padding, which leaves the same 4 unit margin as the separator.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2 * Round(26 * u), ImGui::GetStyle().ItemSpacing.y));
  SetMenuSizeLimits(u);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool open = ImGui::BeginMenu(label, enabled);
  if (icon && icon[0])
    ImGui::GetCurrentWindow()->DrawList->AddText(ImVec2(p.x - 21 * u, p.y),
                                                 ImGui::GetColorU32(enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled), icon);
  ImGui::PopStyleVar();
  return open;
}

bool WorkbenchMenuItem(const char* label, const char* shortcut, bool checked, bool enabled, const char* icon) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const float u = UiUnit();
  // Brings the label to 30 units in windows with a smaller padding: a cursor at 8 is indented by
  // 22 at unit 1. The check on g matters, since Indent(0) would apply ImGui's default indent.
  const float g = std::max(0.0f, Round(30 * u) - ImGui::GetCursorPosX());
  if (g > 0) ImGui::Indent(g);
  ImVec2 p = ImGui::GetCursorScreenPos();
  p.y += window->DC.CurrLineTextBaseOffset;
  SetMenuColumnSpacing(u);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2 * Round(26 * u), ImGui::GetStyle().ItemSpacing.y));
  // Selected is passed as false because the check mark is drawn by hand on the left; ImGui would
  // put its own at the right end.
  const bool clicked = ImGui::MenuItem(label, shortcut, false, enabled);
  ImGui::PopStyleVar();
  const ImU32 color = ImGui::GetColorU32(enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
  const bool visible = ImGui::IsItemVisible();
  if (checked && visible) {
    ImGui::RenderCheckMark(window->DrawList, ImVec2(p.x - 21 * u, p.y + (ImGui::GetFontSize() - 11 * u) * 0.5f), color,
                           11 * u);
  } else if (icon && icon[0] && visible) {
    window->DrawList->AddText(ImVec2(p.x - 21 * u, p.y), color, icon);
  }
  if (g > 0) ImGui::Unindent(g);
  return clicked;
}

void WorkbenchMenuSeparator() {
  const float u = UiUnit();
  const float t = std::max(1.0f, Round(u));
  const float a = Round(4 * u);
  const float b = Round(5 * u);
  const float y = ImGui::GetCursorScreenPos().y;
  const float spacingY = ImGui::GetStyle().ItemSpacing.y;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::Dummy(ImVec2(0, 2 * b + t));
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // At unit 1 and a spacing of 7 the line sits at y + 2, five pixels below the previous row's
  // highlight, and the next row's highlight starts five pixels below the line.
  const float y0 = y - std::floor(spacingY * 0.5f) + b;
  window->DrawList->AddRectFilled(ImVec2(window->Pos.x + a, y0), ImVec2(window->Pos.x + window->Size.x - a, y0 + t),
                                  ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::PopStyleVar();
}

void RenderMenuItems(Layout& layout, const std::vector<PanelMenuItem>& items) {
  const IconFont* font = layout.panels ? layout.panels->icon_font : nullptr;
  for (const PanelMenuItem& item : items) {
    ImGui::PushID(item.id.c_str());
    const std::string icon = font && !item.icon.empty() ? font->Glyph(item.icon) : std::string();
    const bool enabled = item.enabled ? item.enabled() : true;
    // One level of nesting is drawn: a child's own children, icon and shortcut are not used.
    // children() is called only while the submenu is open.
    if (item.children) {
      if (BeginWorkbenchMenu(Translate(item.label.c_str()), enabled, icon.c_str())) {
        for (const PanelMenuItem& child : item.children()) {
          ImGui::PushID(child.id.c_str());
          const bool childEnabled = child.enabled ? child.enabled() : true;
          const bool childChecked = child.checked ? child.checked() : false;
          if (WorkbenchMenuItem(Translate(child.label.c_str()), nullptr, childChecked, childEnabled, nullptr) &&
              child.action)
            child.action();
          ImGui::PopID();
        }
        ImGui::EndMenu();
      }
    } else {
      const bool checked = item.checked ? item.checked() : false;
      const char* shortcut = item.shortcut.empty() ? nullptr : item.shortcut.c_str();
      if (WorkbenchMenuItem(Translate(item.label.c_str()), shortcut, checked, enabled, icon.c_str()) && item.action)
        item.action();
    }
    ImGui::PopID();
  }
}

}  // namespace drelk
