#pragma once
// The status bar as a whole: visible items in `order`, the square edge cells at the left end
// (lined up under the activity bar), the left group, and the right group whose innermost
// items move behind an overflow chevron (with a popup listing them) when the bar is too
// narrow; then a thin top border and the plug-in overlays.
//
// The frame composition draws it with PanelRegistry::RenderStatusBar between Begin and End
// of the "Status##view:statusbar" window (zero window padding), only while the registry holds
// a status item and a Lua state exists:
//     panels.RenderStatusBar(lua, ImGui::GetWindowSize(), std::min(48.0f * s, activity_width));
// Item drawing is StatusItemRender.h; the data and its setters are the registry's.
#include <cstddef>
#include <vector>

#include "ui/workbench/PanelRegistry.h"

namespace drelk {

// Copies of the visible items, stably sorted by `order` (equal orders: registration order).
std::vector<StatusItem> SortStatusItems(const std::vector<StatusItem>& items);

// The room n items take side by side: their widths plus 2 × gap between neighbours.
float StatusListWidth(const std::vector<float>& widths, std::size_t first, float gap);

// How many of the right items (widths in bar order, innermost first) move behind the
// chevron when `available` pixels are left of the left group.
std::size_t CountOverflowedItems(const std::vector<float>& widths, float available, float chevron_width, float gap);

}  // namespace drelk
