#include "services/Notifications.h"

#include <algorithm>

#include "base/FrameScheduler.h"

namespace drelk {

Notifications::Notifications(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return static_cast<double>(MonotonicNowNs()) / 1e9; };
}

uint64_t Notifications::Show(Notification notification, double durationSeconds) {
  for (auto& item : items_) item.showing = false;
  notification.id = nextId_++;
  // Written as "> 0" so that NaN, like 0 and negative durations, never expires.
  notification.expiresAt = durationSeconds > 0 ? clock_() + durationSeconds : 0;
  items_.push_back(std::move(notification));
  if (items_.size() > kMaxNotifications) items_.erase(items_.begin());
  return items_.back().id;
}

void Notifications::Hide() {
  for (auto& item : items_) item.showing = false;
}

nlohmann::json Notifications::List(bool includeAll) const {
  const double now = clock_();
  nlohmann::json list = nlohmann::json::array();
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (!includeAll && (!it->showing || (it->expiresAt > 0 && it->expiresAt <= now))) continue;
    const std::string id = std::to_string(it->id);
    nlohmann::json actions = nlohmann::json::array();
    for (std::size_t i = 0; i < it->actions.size(); ++i) {
      actions.push_back({{"id", id + ":" + std::to_string(i + 1)},
                         {"label", it->actions[i].label},
                         {"index", i + 1},
                         {"enabled", static_cast<bool>(it->actions[i].onClick)}});
    }
    list.push_back({{"id", id},
                    {"severity", it->severity},
                    {"message", it->message},
                    {"detail", it->detail},
                    {"actions", std::move(actions)}});
  }
  return list;
}

bool Notifications::Dismiss(uint64_t id) {
  const std::size_t before = items_.size();
  std::erase_if(items_, [id](const Notification& n) { return n.id == id; });
  return items_.size() != before;
}

bool Notifications::Act(uint64_t id, std::size_t index) {
  auto it = std::find_if(items_.begin(), items_.end(), [id](const Notification& n) { return n.id == id; });
  if (it == items_.end() || index == 0 || index > it->actions.size()) return false;
  // A copy, because the callback may dismiss or clear notifications, this one included.
  std::function<bool()> onClick = it->actions[index - 1].onClick;
  if (!onClick) return false;
  const bool result = onClick();
  if (result) Dismiss(id);
  return result;
}

void Notifications::Clear() { items_.clear(); }

void Notifications::ReleaseOwner(const std::string& owner) {
  for (auto& item : items_) {
    if (item.owner != owner) continue;
    for (auto& action : item.actions) action.onClick = nullptr;
  }
}

}  // namespace drelk
