#pragma once
// The messages a turn writes for its host, one builder per kind, and the one writer that turns
// them into text. Each shape lives here only, so the host sees the same members everywhere.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace parley {

inline constexpr const char* kProtocolName = "drelk.agent.v1";
inline constexpr const char* kToolRegistry = "lua_v1";

// Bound of one host message (and of every other text the agent takes whole).
inline constexpr std::size_t kMessageLimit = 4194304;
// Longest provider model name that "provider_response" repeats.
inline constexpr std::size_t kModelNameLimit = 512;

// Texts of the host's protocol violations.
inline constexpr const char* kExpectedPrompt = "Expected prompt";
inline constexpr const char* kMismatchedToolResult = "Mismatched host tool result";
inline constexpr const char* kMessageTooLarge = "Protocol message size limit exceeded";
inline constexpr const char* kMalformedJson = "Invalid configuration, session, or provider/protocol JSON";

// What one provider reply did, as "provider_response" reports it.
struct ModelTurnRecord {
  std::int32_t model_turn = 0;  // 1-based request number within the turn
  std::string finish_reason;    // already classified ("stop", ..., "unknown", "null", "invalid", "missing")
  std::int32_t max_tokens = 0;
  std::optional<std::uint64_t> prompt_tokens;  // absent: null in the record
  std::optional<std::uint64_t> completion_tokens;
  std::optional<std::uint64_t> reasoning_tokens;
  std::uint64_t content_bytes = 0;
  std::uint64_t tool_calls = 0;
  bool retry = false;
  std::int32_t next_max_tokens = 0;
};

// The budget and token counters a "usage" message shows.
struct UsageReport {
  std::int32_t model_turn = 0;
  std::int32_t model_turn_limit = 0;
  std::uint64_t tool_calls = 0;
  std::int32_t tool_limit = 0;
  std::uint64_t file_reads = 0;
  bool available = false;
  bool complete = true;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t context_tokens = 0;
  bool context_available = false;
};

nlohmann::json ReadyMessage(const std::string& model);
nlohmann::json TextMessage(const std::string& text);
// `reply_model` is the reply's own "model" member (null when absent); only a text of at most
// kModelNameLimit bytes is repeated.
nlohmann::json ProviderResponseMessage(const ModelTurnRecord& record, const nlohmann::json& reply_model);
nlohmann::json ToolCallMessage(const std::string& id, const std::string& name, const nlohmann::json& arguments,
                               const std::string& diagnostic);
nlohmann::json ToolRejectedMessage(const std::string& id, const std::string& name, const std::string& message,
                                   const std::string& diagnostic);
nlohmann::json UsageMessage(const UsageReport& usage);
nlohmann::json DoneMessage();
nlohmann::json ErrorMessage(const std::string& message);

// Compact text: no white space, members in byte order of their names, non-ASCII text as its
// UTF-8 bytes. A string that is not valid UTF-8 throws the JSON library's type_error.
std::string WriteCompactJson(const nlohmann::json& value);

}  // namespace parley
