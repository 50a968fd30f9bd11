#pragma once
// One WebSocket connection from the host: a record shared by its owner (main thread) and its
// connection thread, with the flags that steer the worker and the two bounded queues.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace drelk::websocket {

// Events for the main thread ("open", "message", "sent", "close", "error") and outgoing
// entries ("send"; "close" inside the worker only).
struct Event {
  std::string type;
  std::string data;
  bool binary = false;
  std::int32_t code = 0;
  std::uint32_t id = 0;
};

inline constexpr std::size_t kMaxMessageBytes = 1048576;
inline constexpr std::size_t kMaxOutgoing = 64;
inline constexpr std::size_t kMaxOutgoingBytes = 4194304;
inline constexpr std::size_t kMaxEvents = 256;
inline constexpr std::size_t kMaxEventBytes = 4194304;
inline constexpr int kMaxWorkers = 32;

// "" when the request may open a connection, else the first failing rule's message.
std::string ValidateWebSocketRequest(const nlohmann::json& request);
// Well-formed UTF-8 (RFC 3629).
bool IsValidUtf8(std::string_view text);
// Connection threads admitted and not yet ended, in the whole process.
int ActiveWebSocketWorkers();

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Checks the request and starts the connection thread; throws std::runtime_error on refusal.
  static std::shared_ptr<Client> Connect(const nlohmann::json& request);

  std::uint32_t Send(std::string data, bool binary);  // throws std::runtime_error on refusal
  std::vector<Event> Poll();
  void Close() { close_requested = true; }
  void Cancel() { cancelled = true; }
  void Push(Event event);

  std::atomic<bool> cancelled{false};
  std::atomic<bool> close_requested{false};
  std::atomic<bool> finished{false};

  std::mutex mutex;
  std::deque<Event> events;
  std::deque<Event> outgoing;
  std::size_t event_bytes = 0;
  std::size_t outgoing_bytes = 0;
  std::uint32_t next_id = 0;
  bool open = false;
};

}  // namespace drelk::websocket
