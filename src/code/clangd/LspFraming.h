#pragma once
// The LSP base protocol between the clangd session and its server: Content-Length frames in
// both directions, with a hard bound on every size so a misbehaving server cannot make the
// client grow without limit. Session thread only.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace drelk {

constexpr std::size_t kLspMaxHeader = 8192;
constexpr std::size_t kLspMaxBody = 8388608;
constexpr std::size_t kLspMaxReceiveBuffer = kLspMaxBody + kLspMaxHeader;
constexpr uint64_t kLspMaxSendQueue = 67108864;

// Throws std::runtime_error(message) when `condition` is false; every refusal of the clangd
// client goes through it.
void Check(bool condition, const char* message);

// Outgoing frames, written to the server in order.
struct LspSendQueue {
  std::deque<std::string> frames;
  uint64_t queuedBytes = 0;  // bytes of `frames` not yet handed to the process
  uint64_t frontOffset = 0;  // bytes of the front frame already handed over
};

void AppendReceived(std::string& buffer, std::string_view chunk);

// One whole message taken from the front of `buffer`, or nothing while it is incomplete.
std::optional<nlohmann::json> ReadLspMessage(std::string& buffer);

// Adds "jsonrpc": "2.0", serialises compactly and queues the frame.
void SendLspMessage(LspSendQueue& queue, nlohmann::json message);
void SendNotification(LspSendQueue& queue, const std::string& method, nlohmann::json params);

}  // namespace drelk
