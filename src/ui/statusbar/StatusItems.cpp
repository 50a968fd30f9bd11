// The status items and overlays of the panel registry: creation with bounded values and the
// small setters the Lua status bar family maps its handle methods onto. The setters report
// whether anything changed so that a plug-in updating every frame with the same values costs
// nothing further.
#include <algorithm>
#include <cmath>

#include "base/Logger.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

constexpr double kOrderLimit = 1000000.0;
constexpr double kMaxScale = 8.0;
constexpr double kMaxWidthPx = 2000.0;
constexpr double kMaxWidthEm = 200.0;

// A plug-in's number as a stored size: anything not finite is 0, the rest within 0..limit.
float Bounded(double value, double limit) {
  if (!std::isfinite(value)) return 0.0f;
  return static_cast<float>(std::clamp(value, 0.0, limit));
}

StatusItem* FindStatusItem(std::vector<StatusItem>& items, const std::string& id) {
  for (StatusItem& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

}  // namespace

std::string PanelRegistry::AddStatusItem(const std::string& side, const std::string& icon, const std::string& text,
                                         const std::string& title, LuaRef render, double icon_scale,
                                         double text_scale, const std::string& placement, double order) {
  if (!std::isfinite(order)) {
    LogWarn("statusbar.add_item.order: invalid number; using bounded ordering");
    order = 0.0;
  } else if (std::fabs(order) > kOrderLimit) {
    LogWarn("statusbar.add_item.order: invalid number; using bounded ordering");
    order = std::clamp(order, -kOrderLimit, kOrderLimit);
  }
  StatusItem item;
  item.id = NextId();
  item.side = side == "right" ? "right" : "left";
  item.icon = icon;
  item.text = text;
  item.title = title;
  item.render = std::move(render);
  // One plug-in value must not make the atlas bake an enormous glyph: scales stay within 0..8.
  item.icon_scale = Bounded(icon_scale, kMaxScale);
  item.text_scale = Bounded(text_scale, kMaxScale);
  item.placement = placement;
  item.order = static_cast<float>(order);
  std::string id = item.id;
  status_items.push_back(std::move(item));
  return id;
}

bool PanelRegistry::SetStatusSegments(const std::string& id, std::vector<StatusSegment> segments) {
  StatusItem* item = FindStatusItem(status_items, id);
  if (!item || item->segments == segments) return false;
  item->segments = std::move(segments);
  return true;
}

bool PanelRegistry::SetStatusBox(const std::string& id, double box_width, double box_width_em) {
  StatusItem* item = FindStatusItem(status_items, id);
  if (!item) return false;
  item->box = true;
  item->box_width = Bounded(box_width, kMaxWidthPx);
  item->box_width_em = Bounded(box_width_em, kMaxWidthEm);
  return true;
}

bool PanelRegistry::SetStatusFlyout(const std::string& id, LuaRef flyout, double flyout_width,
                                    double flyout_width_em) {
  StatusItem* item = FindStatusItem(status_items, id);
  if (!item) return false;
  item->flyout = std::move(flyout);
  item->flyout_width = Bounded(flyout_width, kMaxWidthPx);
  item->flyout_width_em = Bounded(flyout_width_em, kMaxWidthEm);
  return true;
}

bool PanelRegistry::SetStatusIcon(const std::string& id, const std::string& icon, const std::string& icon_color) {
  StatusItem* item = FindStatusItem(status_items, id);
  if (!item || (item->icon == icon && item->icon_color == icon_color)) return false;
  item->icon = icon;
  item->icon_color = icon_color;
  return true;
}

bool PanelRegistry::UpdateStatusItem(const std::string& id, const std::string& text, const std::string& title) {
  StatusItem* item = FindStatusItem(status_items, id);
  if (!item || (item->text == text && item->title == title)) return false;
  item->text = text;
  item->title = title;
  return true;
}

bool PanelRegistry::SetStatusItemVisible(const std::string& id, bool visible) {
  for (StatusItem& item : status_items) {
    if (item.id != id || item.visible == visible) continue;
    item.visible = visible;
    if (!visible) {
      // A hidden item starts afresh when shown: an earlier failure no longer pauses it.
      open_flyouts.erase(id);
      guard.Forget(id);
      guard.Forget(id + ":flyout");
    }
    return true;
  }
  return false;
}

bool PanelRegistry::OpenStatusFlyout(const std::string& id) {
  for (StatusItem& item : status_items) {
    if (item.id != id || !item.flyout.valid()) continue;
    item.flyout_requested = true;
    return true;
  }
  return false;
}

bool PanelRegistry::OpenStatusFlyoutByTitle(const std::string& title) {
  for (const StatusItem& item : status_items) {
    if (item.title == title && item.flyout.valid()) return OpenStatusFlyout(item.id);
  }
  return false;
}

bool PanelRegistry::IsStatusFlyoutOpenByTitle(const std::string& title) const {
  return std::any_of(status_items.begin(), status_items.end(), [&](const StatusItem& item) {
    return item.title == title && open_flyouts.count(item.id) > 0;
  });
}

std::string PanelRegistry::AddOverlay(LuaRef render) {
  OverlayEntry entry;
  entry.id = NextId();
  entry.render = std::move(render);
  std::string id = entry.id;
  overlays.push_back(std::move(entry));
  return id;
}

}  // namespace drelk
