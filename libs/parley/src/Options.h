#pragma once
// The settings of one chat turn and the functions through which its loop reaches the host.
#include <cstdint>
#include <functional>
#include <string>

#include "Error.h"

namespace parley {

// The provider service a turn talks to when its options name no other endpoint.
inline constexpr const char* kDefaultProviderEndpoint = "https://api.cline.bot/api/v1";

struct Options {
  std::string model;
  std::string base_url = kDefaultProviderEndpoint;
  std::string api_key;
  std::string cline_settings;
  std::string state_file;
  std::string reasoning_effort;  // empty: the provider's default
  std::int32_t request_timeout = 300;  // seconds
  std::int32_t max_model_responses = 100;
  std::int32_t max_tool_calls = 256;
};

// Every member may be empty: no emit drops messages, no read_host_input fails any wait for
// the host, no is_cancelled never cancels, no transport uses the built-in request path.
struct AgentHooks {
  std::function<void(const std::string& event)> emit;
  std::function<std::string()> read_host_input;
  // Called from the request loop as well as from the turn's own steps: must be thread-safe.
  std::function<bool()> is_cancelled;
  std::function<std::string(const std::string& url, const std::string& api_key, const std::string& body)> transport;
  // The API key is passed so that the message can keep it out.
  std::function<std::string(int status, const std::string& body, const std::string& headers,
                            const std::string& api_key, std::uint64_t request_bytes)>
      format_http_error;
};

// Whether the turn was cancelled; without the hook it never is.
inline bool IsCancelled(const AgentHooks& hooks) { return hooks.is_cancelled && hooks.is_cancelled(); }
inline void ThrowIfCancelled(const AgentHooks& hooks) {
  if (IsCancelled(hooks)) throw Error("Request cancelled");
}

}  // namespace parley
