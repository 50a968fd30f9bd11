#pragma once
// The host's list of user notifications. At most one is the current popup; the list keeps the
// newest 64 until they are dismissed or cleared. Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace drelk {

struct NotificationAction {
  std::string label;
  std::function<bool()> onClick;  // empty: listed as disabled, cannot be run
};

struct Notification {
  uint64_t id = 0;           // assigned by Show
  std::string owner;         // plug-in client that showed it; empty for the host
  std::string severity = "info";
  std::string message;
  std::string detail;
  std::vector<NotificationAction> actions;
  double expiresAt = 0;      // clock seconds; 0: the popup never expires
  bool showing = true;       // the current popup
};

class Notifications {
 public:
  using Clock = std::function<double()>;  // seconds

  static constexpr std::size_t kMaxNotifications = 64;

  // An empty clock means the monotonic clock.
  explicit Notifications(Clock clock = {});

  // Takes the record as the caller filled it; a duration above 0 seconds makes the popup expire.
  uint64_t Show(Notification notification, double durationSeconds);
  void Hide();
  // Newest first. Without `includeAll` only shown popups that have not expired.
  nlohmann::json List(bool includeAll) const;
  std::size_t Count() const { return items_.size(); }
  bool Dismiss(uint64_t id);
  // Runs action `index` (1-based); a true result dismisses the notification.
  bool Act(uint64_t id, std::size_t index);
  void Clear();
  // Drops the callbacks of an owner that is going away; its notifications stay, disabled.
  void ReleaseOwner(const std::string& owner);

 private:
  Clock clock_;
  std::vector<Notification> items_;  // oldest first
  uint64_t nextId_ = 1;
};

}  // namespace drelk
