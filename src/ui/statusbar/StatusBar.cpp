/*
 * Lays out and draws the whole bar from a sorted copy of the visible items: edge cells, left
 * group, right group, border, overlays. The left side advances by what each item drew, while the
 * right group is measured first because its start depends on its total width. Right items that
 * don't fit are drawn in a popup, for which the shared StatusDrawContext is switched to the
 * popup's draw list and back. The popup's open state is kept in the registry between frames.
 */
#include "ui/statusbar/StatusBar.h"

#include <algorithm>
#include <cmath>

#include "imgui_internal.h"
#include "ui/statusbar/StatusItemRender.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

constexpr const char* kOverflowId = "##status-overflow";
constexpr const char* kOverflowPopup = "##overflow";

// Built as a status item so that its width, icon size and glyph come from the same helpers as
// those of real items.
StatusItem MakeChevron() {
  StatusItem chevron;
  chevron.id = kOverflowId;
  chevron.icon = "chevron-up";
  return chevron;
}

std::string ItemLabel(const StatusItem& item) { return "statusbar:" + item.id + ":" + item.title; }

// An edge item drawn inside its cell: the window's work and content rectangles become the
// cell for the item's own layout, so "the whole available region" means the cell.
void RenderEdgeCell(StatusDrawContext& context, const StatusItem& item, const ImRect& cell) {
  // RenderStatusItem asks ImGui for the available region of an edge item, and ImGui works that out
  // from these rectangles and the cursor. They belong to the whole bar window, so they must be put
  // back before the next item is laid out.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect work = window->WorkRect;
  const ImRect parent_work = window->ParentWorkRect;
  const ImRect content = window->ContentRegionRect;
  window->WorkRect = cell;
  window->ParentWorkRect = cell;
  window->ContentRegionRect = cell;
  ImGui::SetCursorScreenPos(cell.Min);
  ImGui::PushClipRect(cell.Min, cell.Max, true);
  ImGui::BeginGroup();
  RenderStatusItem(context, item);
  ImGui::EndGroup();
  ImGui::PopClipRect();
  window->WorkRect = work;
  window->ParentWorkRect = parent_work;
  window->ContentRegionRect = content;
}

}  // namespace

std::vector<StatusItem> SortStatusItems(const std::vector<StatusItem>& items) {
  std::vector<StatusItem> sorted;
  for (const StatusItem& item : items) {
    if (item.visible) sorted.push_back(item);
  }
  std::stable_sort(sorted.begin(), sorted.end(), StatusItemBefore);
  return sorted;
}

// Sums from index `first` on. Widths {30, 40, 50} with first 1 and gap 4 give 40 + 50 + 8 = 98. A
// `first` at or past the end gives 0; the check before the subtraction keeps the unsigned count
// from wrapping.
float StatusListWidth(const std::vector<float>& widths, std::size_t first, float gap) {
  float total = 0.0f;
  for (std::size_t i = first; i < widths.size(); ++i) total += widths[i];
  const std::size_t n = first < widths.size() ? widths.size() - first : 0;
  if (n >= 2) total += 2.0f * gap * static_cast<float>(n - 1);
  return total;
}

// The chevron's own room counts only once the full list has failed to fit. Widths {50, 40, 30},
// gap 4, chevron 20, available 100: all three need 136, so items are dropped from the front. Two
// need 78 + 28 = 106, still too much; one needs 30 + 28 = 58, so the result is 2. When nothing
// fits beside the chevron, all items are hidden.
std::size_t CountOverflowedItems(const std::vector<float>& widths, float available, float chevron_width, float gap) {
  std::size_t hidden = 0;
  if (StatusListWidth(widths, 0, gap) <= available) return 0;
  while (hidden < widths.size()) {
    if (StatusListWidth(widths, hidden, gap) + chevron_width + 2.0f * gap <= available) break;
    ++hidden;
  }
  return hidden;
}

void PanelRegistry::RenderStatusBar(LuaState& lua_state, ImVec2 bar_size, float edge_width) {
  const std::vector<StatusItem> sorted = SortStatusItems(status_items);
  const float s = ui_scale;
  StatusDrawContext context;
  context.registry = this;
  context.lua = &lua_state;
  context.bar_size = bar_size;
  context.draw_list = ImGui::GetWindowDrawList();
  context.line_height = ImGui::GetTextLineHeight();
  context.gap = 4.0f * s;
  context.padding = 6.0f * s;
  const float gap = context.gap;
  const float margin = 8.0f * s;
  const ImVec2 window_pos = ImGui::GetWindowPos();

  // Edge cells at the left end.
  const float cell_width = edge_width > 0.0f ? edge_width : bar_size.y;
  // A square centred in the cell. With a cell 48 wide, a bar 22 high and gap 4, box is 22 - 8 =
  // 14, inset_x 17 and inset_y 4. A bar no higher than two gaps gives an empty box: the item is
  // then not drawn, but its cell still takes up its width.
  const float box = std::max(0.0f, std::min(cell_width, bar_size.y) - 2.0f * gap);
  const float inset_x = (cell_width - box) * 0.5f;
  const float inset_y = (bar_size.y - box) * 0.5f;
  float offset = 0.0f;
  for (const StatusItem& item : sorted) {
    if (item.side != "left" || item.placement != "edge") continue;
    const ImRect cell(ImVec2(window_pos.x + offset + inset_x, window_pos.y + inset_y),
                      ImVec2(window_pos.x + offset + cell_width - inset_x, window_pos.y + bar_size.y - inset_y));
    if (cell.GetWidth() > 0.0f && cell.GetHeight() > 0.0f) RenderEdgeCell(context, item, cell);
    offset += cell_width;
  }

  // Left group: never hidden, each item as wide as it drew.
  float x = offset > 0.0f ? offset + gap : margin;
  for (const StatusItem& item : sorted) {
    if (item.side != "left" || item.placement == "edge") continue;
    ImGui::SetCursorPos(ImVec2(x, 0.0f));
    ImGui::BeginGroup();
    RenderStatusItem(context, item);
    ImGui::EndGroup();
    // The group's rectangle also covers widgets that the item's render callback added. An item
    // without width takes no gap either.
    const float width = ImGui::GetItemRectSize().x;
    if (width > 0.0f) x += width + gap;
  }
  const float left_end = x;

  // Right group, innermost items moved behind the chevron while they don't fit.
  std::vector<StatusItem> shown;
  std::vector<float> widths;
  for (const StatusItem& item : sorted) {
    if (item.side != "right") continue;
    shown.push_back(item);
    widths.push_back(StatusSlotWidth(context, item));
  }
  const StatusItem chevron = MakeChevron();
  const float chevron_width = 2.0f * context.padding + MeasureStatusItem(context, chevron);
  // left_end already includes the gap that follows the last left item.
  const float available = bar_size.x - margin - left_end;
  const std::size_t overflowed = CountOverflowedItems(widths, available, chevron_width, gap);
  // The list runs from the innermost item outwards, so the overflowed ones are its first entries.
  // `shown` and `widths` are cut by the same count, which keeps widths[i] the width of shown[i].
  const std::vector<StatusItem> hidden(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(overflowed));
  shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(overflowed));
  widths.erase(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(overflowed));
  x = bar_size.x - margin - StatusListWidth(widths, 0, gap);

  if (!hidden.empty()) {
    // The chevron sits left of the shown items; x is moved back by the same amount after the
    // block.
    x -= 2.0f * gap + chevron_width;
    ImGui::SetCursorPos(ImVec2(x, 0.0f));
    ImGui::PushID(kOverflowId);
    // A press outside an open popup closes it, but the button reports its click only on release.
    // overflow_was_open therefore stays true until the mouse button is up, so the click that
    // closed the popup does not open it again.
    const bool was_open = overflow_was_open;
    const bool clicked = ImGui::InvisibleButton("##button", ImVec2(std::max(chevron_width, 1.0f), std::max(bar_size.y, 1.0f)));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const bool open = ImGui::IsPopupOpen(kOverflowPopup);
    const bool hovered = ImGui::IsItemHovered();
    if (hovered || open)
      context.draw_list->AddRectFilled(
          min, max, ImGui::GetColorU32(ImGui::IsItemActive() || open ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered));
    if (hovered && !open) ShowTooltip("%s", "Show hidden items");
    const std::string glyph = ResolveStatusIcon(icon_font, chevron);
    if (!glyph.empty())
      DrawIconGlyph(context.draw_list, glyph, ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f),
                    StatusIconSize(chevron, ImGui::GetFontSize()), ImGui::GetColorU32(ImGuiCol_Text), icon_font);
    // A flyout can open only while its item is being drawn, so a request for a hidden item opens
    // the overflow popup first. RenderStatusItem then opens the flyout and clears the request.
    const bool requested =
        std::any_of(hidden.begin(), hidden.end(), [](const StatusItem& item) { return item.flyout_requested; });
    if ((clicked && !was_open) || requested) ImGui::OpenPopup(kOverflowPopup);

    // The pivot (1, 1) puts the popup's bottom right corner just above the chevron, so it grows up
    // and to the left.
    ImGui::SetNextWindowPos(ImVec2(max.x, min.y - gap), ImGuiCond_Always, ImVec2(1.0f, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(gap, gap));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    const bool popup = ImGui::BeginPopup(kOverflowPopup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar(2);
    if (popup) {
      ImDrawList* bar_list = context.draw_list;
      // Items paint through context.draw_list, so it must point at the popup's list here and at
      // the bar's again for the shown items. RenderStatusFlyout reads in_overflow_popup and
      // overflow_rect to place a flyout beside this popup.
      context.draw_list = ImGui::GetWindowDrawList();
      in_overflow_popup = true;
      overflow_rect.min = ImGui::GetWindowPos();
      overflow_rect.max = ImGui::GetWindowPos() + ImGui::GetWindowSize();
      for (const StatusItem& item : hidden) RenderStatusItem(context, item);
      in_overflow_popup = false;
      context.draw_list = bar_list;
      ImGui::EndPopup();
    } else {
      // Plug-in drawing keeps running while its item is out of sight.
      for (const StatusItem& item : hidden) {
        if (item.render.valid()) guard.Run(lua_state, item.render, item.id, ItemLabel(item));
      }
    }
    if (ImGui::IsPopupOpen(kOverflowPopup))
      overflow_was_open = true;
    else if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
      overflow_was_open = false;
    ImGui::PopID();
    x += 2.0f * gap + chevron_width;
  }

  for (std::size_t i = 0; i < shown.size(); ++i) {
    ImGui::SetCursorPos(ImVec2(x, 0.0f));
    RenderStatusItem(context, shown[i]);
    x += widths[i] + 2.0f * gap;
  }

  // The top border, over whatever the items drew.
  const float border = std::max(1.0f, std::floor(s));
  // The thickness is whole pixels and at least one: a scale of 1.5 gives 1, a scale of 2 gives 2.
  ImGui::GetWindowDrawList()->AddRectFilled(window_pos, ImVec2(window_pos.x + bar_size.x, window_pos.y + border),
                                            ImGui::GetColorU32(ImGuiCol_Border));

  // Iterating over a copy keeps the loop valid even if an overlay's callback changes the list.
  const std::vector<OverlayEntry> overlay_copies = overlays;
  for (const OverlayEntry& overlay : overlay_copies) guard.Run(lua_state, overlay.render, overlay.id, "overlay:" + overlay.id);
}

}  // namespace drelk
