#pragma once
// One non-streamed request to an AI provider over libcurl, with its proxy rule and the wording
// of its failures. The agent library calls these; the program compiles them with the rest of
// the transport.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/LibcurlCore.h"

namespace drelk {

inline constexpr std::int64_t kProviderBodyLimit = 4194304;
inline constexpr long kProviderConnectSeconds = 15;

// Empty when the proxy text is acceptable (the empty text means no proxy at all); otherwise
// the one refusal text. Never throws for bad input.
std::string CheckProxyUrl(std::string_view proxy);

// POSTs `body` (a GET when it is empty) and returns the response body of a 2xx reply. Every
// failure throws std::runtime_error. `cancel` may be null; an empty `proxy` also ignores the
// proxy environment variables.
std::string ProviderTransport(const std::string& url, const std::string& api_key, const std::string& body,
                              const std::string& proxy, std::atomic<bool>* cancel, int timeout_seconds);

// The message of a transfer that ran out of time, naming the phase it was in and libcurl's
// figures for each phase.
std::string DescribeProviderTimeout(CURL* handle, const TransferContext& context, bool via_proxy,
                                    int timeout_seconds);

// The message for a reply outside 2xx: status, the provider's error members, the headers
// that help diagnose limits, and for 429 the request size. The secret never shows.
std::string ProviderErrorMessage(long status, std::string_view body, std::string_view headers,
                                 std::string_view secret, std::uint64_t request_bytes);

// `text` with every occurrence of a non-empty secret replaced by "[redacted]", control bytes
// as spaces, cut to `limit` bytes and made valid UTF-8.
std::string RedactAndClip(std::string_view secret, std::string_view text, std::size_t limit);

}  // namespace drelk
