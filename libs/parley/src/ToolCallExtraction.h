#pragma once
// Tool calls some providers write as tag markup at the end of the reply text instead of the
// structured "tool_calls" member. Extraction turns such a block into that member, so the loop
// walks one list (with one tool lookup and one admission) whichever form the provider used.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace parley {

// Largest number of calls one markup block may carry.
inline constexpr std::size_t kDsmlCallLimit = 64;

// Whether the message carries calls in its "tool_calls": present, not null, not empty.
bool HasToolCalls(const nlohmann::json& message);

// When the assistant `message`'s text ends in a well-formed block, the block becomes its
// "tool_calls" (ids "dsml-<model_turn>-<index>"), the text keeps what stood before it and
// `finish_reason` becomes "tool_calls". Leaves both untouched when the text holds no block.
// Only names of `offered_tools` (the request's "tools") may be called. Throws parley::Error
// for a broken block, or the JSON library's errors for malformed structured calls.
void ExtractToolCalls(nlohmann::json& message, std::string& finish_reason, const nlohmann::json& offered_tools,
                      std::int32_t model_turn);

}  // namespace parley
