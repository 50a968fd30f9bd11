/*
 * Builds the JSON lines sent to a terminal child and reads the status lines an SSH child sends
 * back. ReadStatusRecords takes whole lines out of a buffer and keeps the latest valid record;
 * once the child has exited, StatusExitError turns that record and the leftover bytes into the
 * closing message. Nothing is kept here between calls: buffer and status belong to the caller.
 */
#include "services/TerminalBridge.h"

#include <array>

namespace drelk::terminal_bridge {
namespace {

constexpr std::array<const char*, 9> kIntegerKeys = {"request_id",    "rx_packets",    "tx_packets",
                                                     "written_bytes", "pending_bytes", "received_bytes",
                                                     "rows",          "columns",       "exit_code"};

bool IsIntegerKey(const std::string& key) {
  for (const char* name : kIntegerKeys)
    if (key == name) return true;
  return false;
}

std::string Line(const nlohmann::json& message, nlohmann::json::error_handler_t handler) {
  // The writer escapes line feeds inside strings, so the one added here is the only raw one and
  // marks the end of the message.
  return message.dump(-1, ' ', false, handler) + "\n";
}

}  // namespace

std::string InputMessage(const std::string& bytes) {
  return Line({{"data", bytes}, {"type", "Input"}}, nlohmann::json::error_handler_t::replace);
}

std::string ResizeMessage(int rows, int cols) {
  return Line({{"cols", cols}, {"rows", rows}, {"type", "Resize"}}, nlohmann::json::error_handler_t::strict);
}

std::string ControlMessage(const std::string& kind, const std::string& payload) {
  return Line({{"data", payload}, {"type", kind}}, nlohmann::json::error_handler_t::strict);
}

bool ValidStatusRecord(const nlohmann::json& record) {
  if (!record.is_object()) return false;
  auto phase = record.find("phase");
  if (phase == record.end() || !phase->is_string()) return false;
  for (auto it = record.begin(); it != record.end(); ++it) {
    const std::string& key = it.key();
    if (key == "echo") {
      if (!it->is_boolean()) return false;
    } else if (IsIntegerKey(key)) {
      // Signed and unsigned integers both pass; 1.0 is a floating-point value and fails.
      if (!it->is_number_integer()) return false;
    } else if (!it->is_string()) {
      return false;
    }
  }
  return true;
}

std::string ReadStatusRecords(std::string& buffer, nlohmann::json& status) {
  for (;;) {
    const std::size_t end = buffer.find('\n');
    // An unfinished line may wait at exactly 65536 bytes; one byte more fails without waiting for
    // its line feed.
    if (end == std::string::npos) return buffer.size() > kMaxStatusLine ? "SSH status exceeds 64 KiB" : "";
    if (end > kMaxStatusLine) return "SSH status exceeds 64 KiB";
    const std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    // With exceptions turned off, bad text comes back as a discarded value. An empty line counts
    // as bad text.
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !ValidStatusRecord(record)) return "Invalid SSH transport status";
    status = record;
  }
}

std::string StatusExitError(const nlohmann::json& status, const std::string& buffer) {
  // After a successful ReadStatusRecords, leftover bytes can only be a line that never got its
  // line feed.
  if (!buffer.empty()) return "Truncated SSH transport status";
  auto phase = status.find("phase");
  if (phase != status.end() && phase->is_string() && *phase == "error") {
    auto message = status.find("message");
    if (message != status.end() && message->is_string()) return message->get<std::string>();
    return "SSH transport error";
  }
  return {};
}

}  // namespace drelk::terminal_bridge
