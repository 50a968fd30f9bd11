#pragma once
// One model request of a turn against the provider's chat-completions endpoint, and the rule
// by which token counters are read from its reply.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "Options.h"

namespace parley {

inline constexpr std::uint64_t kTokenCountCap = 1000000000;

// POSTs `body` (compact JSON) to `url` with the bearer key, through the transport hook when
// there is one and over the built-in request path otherwise, and returns the reply, unwrapped
// from a {"success":true,"data":…} envelope. Throws parley::Error with the request's failure
// texts; the JSON library's errors and the transport hook's own pass through.
nlohmann::json PostChatCompletion(const std::string& url, const std::string& api_key, const nlohmann::json& body,
                                  const AgentHooks& hooks, std::int32_t timeout_seconds);

// usage[name] when it is a non-negative whole number, capped at kTokenCountCap; else null.
nlohmann::json ReadTokenCount(const nlohmann::json& usage, const std::string& name);

}  // namespace parley
