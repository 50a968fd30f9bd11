/*
 * Hands a published payload to a copy of the topic's subscriber list taken under the mutex, so
 * callbacks run unlocked and may subscribe, unsubscribe or publish themselves. Ids are unique
 * across topics, which lets a Subscription give up its entry by id alone, without naming the
 * topic.
 */
#include "base/EventBus.h"

#include <algorithm>

namespace drelk {

EventBus::Subscription& EventBus::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Drops the subscription held so far, which would otherwise stay registered with no owner.
    Reset();
    bus_ = other.bus_;
    id_ = other.id_;
    other.bus_ = nullptr;
  }
  return *this;
}

void EventBus::Subscription::Reset() noexcept {
  if (bus_) {
    // Locking a mutex can throw, and an exception leaving this noexcept function would end the
    // program.
    try {
      bus_->Unsubscribe(id_);
    } catch (...) {
    }
    bus_ = nullptr;
  }
}

EventBus::Subscription EventBus::Subscribe(const std::string& topic, Callback callback, bool once) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextId_++;
  topics_[topic].push_back(Entry{id, std::move(callback), once});
  return Subscription(this, id);
}

void EventBus::Unsubscribe(uint64_t id) {
  std::lock_guard lock(mutex_);
  for (auto& [topic, entries] : topics_) {
    auto it = std::find_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
    if (it != entries.end()) {
      entries.erase(it);
      return;
    }
  }
}

void EventBus::Publish(const std::string& topic, const nlohmann::json& payload) {
  publishCount_.fetch_add(1);
  std::vector<Entry> snapshot;
  {
    std::lock_guard lock(mutex_);
    auto it = topics_.find(topic);
    if (it == topics_.end()) return;
    snapshot = it->second;
    auto& entries = it->second;
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return e.once; }), entries.end());
  }
  for (auto& entry : snapshot) {
    // Skips an entry that an earlier callback has unsubscribed. Once entries have already left the
    // list, so the lookup would reject them.
    if (entry.once || IsSubscribed(topic, entry.id)) entry.callback(payload);
  }
}

bool EventBus::IsSubscribed(const std::string& topic, uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = topics_.find(topic);
  if (it == topics_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [id](const Entry& e) { return e.id == id; });
}

}  // namespace drelk
