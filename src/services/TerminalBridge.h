#pragma once
// The line protocol of bridged terminal sessions: every message to the child is one compact
// JSON object (keys in ascending order) and a line feed; an "ssh" child reports its progress
// on standard error as one JSON status record a line.
#include <string>

#include <nlohmann/json.hpp>

namespace drelk::terminal_bridge {

constexpr std::size_t kMaxStatusLine = 65536;
constexpr std::size_t kMaxControlPayload = 65536;

// {"data":<bytes>,"type":"Input"}: bytes that are not valid UTF-8 become U+FFFD.
std::string InputMessage(const std::string& bytes);
// {"cols":<cols>,"rows":<rows>,"type":"Resize"}
std::string ResizeMessage(int rows, int cols);
// {"data":<payload>,"type":<kind>}; a payload that is not valid UTF-8 throws the JSON
// writer's error and nothing is to be sent.
std::string ControlMessage(const std::string& kind, const std::string& payload);

// A status record: an object with a string "phase", "echo" boolean, the counters integers,
// every other member a string.
bool ValidStatusRecord(const nlohmann::json& record);
// Applies every complete line of `buffer` in order, each valid record replacing `status`.
// Empty, or the message the session fails with; on a failure the rest stays in `buffer`.
std::string ReadStatusRecords(std::string& buffer, nlohmann::json& status);
// The message a session ends with when its child exits: empty for a normal end.
std::string StatusExitError(const nlohmann::json& status, const std::string& buffer);

}  // namespace drelk::terminal_bridge
