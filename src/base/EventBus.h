/*
 * Maps topic names to callbacks that take a JSON payload, all guarded by one mutex. Subscribe
 * returns a handle with a raw pointer to the bus and the entry's id, so the bus must outlive its
 * handles. The handle has to be kept: discarding it unsubscribes at once.
 */
#pragma once
// Process-wide publish/subscribe hub. Delivery is synchronous on the publisher's thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace drelk {

class EventBus {
 public:
  using Callback = std::function<void(const nlohmann::json&)>;

  // Owns one subscription; destroying it unsubscribes. Move-only.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(EventBus* bus, uint64_t id) : bus_(bus), id_(id) {}
    // The source gives up its bus pointer, so just one of the two handles unsubscribes.
    Subscription(Subscription&& other) noexcept : bus_(other.bus_), id_(other.id_) { other.bus_ = nullptr; }
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { Reset(); }

    void Reset() noexcept;
    uint64_t id() const { return id_; }
    // Stays false after a once callback has run; the later Reset then finds no entry and changes
    // nothing.
    bool empty() const { return bus_ == nullptr; }

   private:
    EventBus* bus_ = nullptr;
    uint64_t id_ = 0;
  };

  EventBus() = default;
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  [[nodiscard]] Subscription Subscribe(const std::string& topic, Callback callback, bool once = false);
  void Unsubscribe(uint64_t id);
  void Publish(const std::string& topic, const nlohmann::json& payload);
  bool IsSubscribed(const std::string& topic, uint64_t id) const;
  uint64_t PublishCount() const { return publishCount_.load(); }

 private:
  struct Entry {
    uint64_t id;
    Callback callback;
    bool once;
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Entry>> topics_;
  // Starts at 1, so the id 0 of a default-made Subscription matches no entry.
  uint64_t nextId_ = 1;
  std::atomic<uint64_t> publishCount_{0};
};

}  // namespace drelk
