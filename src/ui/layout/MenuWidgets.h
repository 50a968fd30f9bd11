#pragma once
// The one look of every workbench menu: wide side padding, rows whose height grows with the
// font, a left column for a check mark or an icon, separators across the whole popup. Free
// immediate-mode functions over ImGui's menus, called between NewFrame and Render.
//
// A popup: PushMenuStyle, PlaceMenuPopup, BeginPopup; inside, WorkbenchMenuItem,
// BeginWorkbenchMenu (EndMenu when it answered true), WorkbenchMenuSeparator and
// RenderMenuItems; EndPopup when it was open, and PopMenuStyle in every case.
#include <vector>

#include "imgui.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {

class Layout;

// Style variables PushMenuStyle pushes (window padding, item spacing, popup rounding). This
// ImGui has no menu-item rounding variable, so the count is three; the tool-window chrome
// pops by the same constant.
constexpr int kMenuStyleVarCount = 3;

// Pushes the default font and the menu style; `unit` gets the menu unit (1 at 17.29 px).
float PushMenuStyle(float& unit);
void PopMenuStyle();
// Places the next window (the popup `popupId`) below the item rectangle, or above it when
// only that fits, inside the viewport's work area.
void PlaceMenuPopup(const char* popupId, ImVec2 itemMin, ImVec2 itemMax);
bool BeginWorkbenchMenu(const char* label, bool enabled, const char* icon);
bool WorkbenchMenuItem(const char* label, const char* shortcut, bool checked, bool enabled, const char* icon);
void WorkbenchMenuSeparator();
// Draws contributed items (labels are text keys) and runs the action of the one clicked.
void RenderMenuItems(Layout& layout, const std::vector<PanelMenuItem>& items);

}  // namespace drelk
