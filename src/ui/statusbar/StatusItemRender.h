#pragma once
// One status item drawn with ImGui: its clickable area, background, tooltip, icon (spinning
// when its name ends in "~spin"), text or coloured segments on one or several rows, the
// plug-in's drawing function and the flyout popup a click opens. The bar layout
// (StatusBar.h) measures items with the same rules to place them and to pick what overflows.
// Main thread, inside the status bar window or its overflow popup.
#include <string>
#include <vector>

#include "imgui.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {

class IconFont;
class LuaState;

// Built once per bar render and handed to every item.
struct StatusDrawContext {
  PanelRegistry* registry = nullptr;
  LuaState* lua = nullptr;
  ImVec2 bar_size;
  ImDrawList* draw_list = nullptr;  // the bar window's, or the overflow popup's
  float line_height = 0.0f;         // ImGui's text line height at the start of the render
  float gap = 4.0f;                 // 4 × ui_scale
  float padding = 6.0f;             // 6 × ui_scale
};

using StatusRow = std::vector<StatusSegment>;

// Cuts the segment's text at line feeds: non-empty pieces join the last row, each line feed
// starts a new row.
void SplitSegmentLines(const StatusSegment& segment, std::vector<StatusRow>& rows);
// The rows of an item's segments, or of its text when it has none; at least one row.
std::vector<StatusRow> BuildStatusRows(const StatusItem& item);

// Sizes in pixels at font size `font_size`, never above what ImGui can bake.
float StatusIconSize(const StatusItem& item, float font_size);
float StatusTextSize(const StatusItem& item, float font_size);

// The glyph of the item's icon ("~spin" removed from a name of 6 bytes or more); empty with
// no icon font or an unknown name.
std::string ResolveStatusIcon(const IconFont* icon_font, const StatusItem& item);
bool IsSpinningIcon(const std::string& icon);

// Width of icon and text, without the item's padding. Draws nothing.
float MeasureStatusItem(const StatusDrawContext& context, const StatusItem& item);
// The room the bar gives the item: 2 × padding + content, at least the box width of a box.
float StatusSlotWidth(const StatusDrawContext& context, const StatusItem& item);

// Draws the item at the current cursor position; `item` is a copy of the registry's record.
void RenderStatusItem(StatusDrawContext& context, const StatusItem& item);
// Places and draws the item's flyout popup when it is open; the item's id is on the ID stack.
void RenderStatusFlyout(PanelRegistry& registry, LuaState& lua, const StatusItem& item, ImVec2 item_min,
                        ImVec2 item_max);

}  // namespace drelk
