#pragma once
// The built-in provider request of a turn that has no transport hook: one POST over libcurl
// with the system's proxy rules (the environment), polled in rounds of at most 100 ms so that
// a cancel or the deadline ends it promptly. It interprets no status: that is the caller's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "Options.h"

namespace parley {

inline constexpr const char* kUserAgent = "parley-cli-agent/1";
inline constexpr long kConnectAllowanceSeconds = 15;
// Bytes of the raw header block measured as UTF-16 text, as the platform client reports it.
inline constexpr std::size_t kRawHeaderLimit = 65536;

struct ProviderExchange {
  long status = 0;
  std::string headers;  // the final response's raw header block; empty when over kRawHeaderLimit
  std::string body;
};

// Deadline and outcome of one request. Only the thread running the transfer touches the
// handle; the flags are what the failure is worded from.
struct RequestWatchdog {
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> fired{false};
  std::atomic<bool> timed_out{false};
};

// One round of the watchdog: fires (true) when the deadline has passed or the turn is
// cancelled, and records which of the two it was.
bool CheckWatchdog(RequestWatchdog& watchdog, const AgentHooks& hooks);

// What a failed step is worded from.
struct TransferFailure {
  const AgentHooks* hooks = nullptr;
  const std::atomic<bool>* timed_out = nullptr;
  const std::int32_t* timeout_seconds = nullptr;
};

// Throws the error of a failed transfer step ("send", "response" or "read") with libcurl's
// code: the cancel, then the time-out, then the step's own failure text.
[[noreturn]] void ExecuteWinHttpRequest(const TransferFailure& failure, std::string_view step, int curl_code);

// Returns `text` when it is non-empty, valid UTF-8; throws "Invalid UTF-8 path or URL" otherwise.
const std::string& WidenUtf8(const std::string& text);

// POSTs `body_text` to `url` with the bearer key; returns status, header text and body as they
// came. Throws parley::Error for every failure of the transfer itself.
ProviderExchange DefaultProviderExchange(const std::string& url, const std::string& api_key,
                                         const std::string& body_text, const AgentHooks& hooks,
                                         std::int32_t timeout_seconds);

}  // namespace parley
