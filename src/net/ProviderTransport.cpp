/*
 * Sends one request to a provider and turns the outcome into a body or a thrown message.
 * ProviderTransport checks its arguments, the proxy through CheckProxyUrl, then sets up an easy
 * handle whose callbacks fill a TransferContext on its stack, and performs the transfer in the
 * calling thread. Afterwards it examines cancellation, overflow, the libcurl code and the HTTP
 * status in that order. DescribeProviderTimeout and ProviderErrorMessage word two of the failures;
 * text taken from the reply passes through RedactAndClip before it enters a message.
 */
#include "net/ProviderTransport.h"

#include <curl/curl.h>

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace drelk {

namespace {

constexpr const char* kProxyRefusal =
    "Proxy URL must use http://, https://, socks4://, socks4a://, socks5:// or socks5h:// with a valid host and port";
constexpr std::size_t kProxyUrlLimit = 8192;
constexpr std::size_t kErrorMemberLimit = 1024;
constexpr std::size_t kHeaderValueLimit = 128;

// Names must be lower case here, since ProviderErrorMessage lowers the received name before the
// exact comparison.
constexpr const char* kDiagnosticHeaders[] = {
    "retry-after",
    "x-request-id",
    "x-msh-request-id",
    "x-ratelimit-limit-requests",
    "x-ratelimit-limit-tokens",
    "x-ratelimit-remaining-requests",
    "x-ratelimit-remaining-tokens",
    "x-ratelimit-reset-requests",
    "x-ratelimit-reset-tokens",
};

bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

bool IsDiagnosticHeader(const std::string& name) {
  for (const char* known : kDiagnosticHeaders)
    if (name == known) return true;
  return false;
}

// Whole milliseconds of one of libcurl's microsecond timers.
long long Milliseconds(CURL* handle, CURLINFO info) {
  curl_off_t micros = 0;
  if (curl_easy_getinfo(handle, info, &micros) != CURLE_OK) return 0;
  return static_cast<long long>(micros / 1000);
}

// Integers are printed as they are, which covers a numeric `code`; other kinds, null included,
// give an empty text, and the caller then leaves the member out.
std::string ErrorMemberText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  return {};
}

}  // namespace

// Runs plain text checks first and then lets libcurl's URL parser judge the host and port. Each
// refusal gives the same text, even when libcurl itself cannot start, and that text does not quote
// the proxy, which may hold credentials.
std::string CheckProxyUrl(std::string_view proxy) {
  if (proxy.empty()) return {};
  if (proxy.size() > kProxyUrlLimit || proxy.size() <= 2) return kProxyRefusal;
  for (const char c : proxy) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return kProxyRefusal;
  }
  const std::size_t separator = proxy.find("://");
  if (separator == std::string_view::npos) return kProxyRefusal;
  const std::string_view scheme = proxy.substr(0, separator);
  if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks4a" && scheme != "socks5" &&
      scheme != "socks5h")
    return kProxyRefusal;
  try {
    EnsureLibcurlInitialized();
  } catch (const std::exception&) {
    return kProxyRefusal;
  }
  CurlUrlPtr url(curl_url());
  if (!url) return kProxyRefusal;
  const std::string text(proxy);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return kProxyRefusal;
  // The parser drops a colon with no port after it; such a text names no port at all.
  const std::string_view authority = proxy.substr(separator + 3, proxy.find_first_of("/?#", separator + 3) - separator - 3);
  if (!authority.empty() && authority.back() == ':') return kProxyRefusal;
  // A part that can be fetched is present, and a proxy URL may have neither; curl_free accepts a
  // null pointer.
  for (const CURLUPart part : {CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
    char* value = nullptr;
    const CURLUcode code = curl_url_get(url.get(), part, &value, 0);
    curl_free(value);
    if (code == CURLUE_OK) return kProxyRefusal;
  }
  char* path = nullptr;
  const CURLUcode code = curl_url_get(url.get(), CURLUPART_PATH, &path, 0);
  const bool path_ok = code != CURLUE_OK || std::string_view(path) == "/";
  curl_free(path);
  return path_ok ? std::string() : std::string(kProxyRefusal);
}

// Redacts before it cuts: the other way round, a secret lying across the limit would lose its
// tail, no longer match and show its first part. With secret "KEY", "aKEYb" becomes
// "a[redacted]b".
std::string RedactAndClip(std::string_view secret, std::string_view text, std::size_t limit) {
  std::string out;
  if (secret.empty()) {
    out = text;
  } else {
    std::size_t from = 0;
    for (std::size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, from)) {
      out.append(text.substr(from, at - from));
      out += "[redacted]";
      from = at + secret.size();
    }
    out.append(text.substr(from));
  }
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  // The cut counts bytes and may split a character; the call below then turns the broken piece
  // into U+FFFD.
  if (out.size() > limit) out.resize(limit);
  return SanitizeUtf8(out);
}

std::string ProviderErrorMessage(long status, std::string_view body, std::string_view headers,
                                 std::string_view secret, std::uint64_t request_bytes) {
  std::string message = "Provider HTTP " + std::to_string(status);
  // Parses without exceptions: a body that is not JSON gives a discarded value, is_object is false
  // and the message goes on with the headers.
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    const auto error = parsed.find("error");
    if (error != parsed.end() && error->is_object()) {
      for (const char* member : {"type", "code", "message"}) {
        const auto value = error->find(member);
        if (value == error->end()) continue;
        const std::string text = ErrorMemberText(*value);
        if (!text.empty()) message += std::string(" | ") + member + "=" + RedactAndClip(secret, text, kErrorMemberLimit);
      }
    }
  }
  // Only the last response block counts: an interim 100 or a proxy's answer comes first.
  std::map<std::string, std::string> kept;
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(start, end - start);
    start = end + 1;
    if (line.size() > 4 && line.substr(0, 5) == "HTTP/") {
      kept.clear();
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!IsDiagnosticHeader(name)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && IsSpaceOrTab(value.front())) value.remove_prefix(1);
    if (value.empty()) continue;
    // A header repeated within one response keeps its last non-empty value; the map also puts the
    // names in alphabetical order in the message.
    kept[name] = RedactAndClip(secret, value, kHeaderValueLimit);
  }
  for (const auto& [name, value] : kept) message += " | " + name + "=" + value;
  if (status == 429) message += " | request_bytes=" + std::to_string(request_bytes);
  return message;
}

// Takes the phase from two flags set by the callbacks: without request_sent the transfer was still
// connecting, and response_started means the reply had begun. libcurl's times each run from the
// start of the transfer, so dns_ms=20 and tcp_ms=50 mean 30 ms for the TCP connect. Must run
// before the handle is cleaned up or reset.
std::string DescribeProviderTimeout(CURL* handle, const TransferContext& context, bool via_proxy,
                                    int timeout_seconds) {
  const char* phase = !context.request_sent       ? "connection setup (DNS/TCP/TLS/proxy negotiation)"
                      : context.response_started ? "receiving response headers/body"
                                                 : "sending request / waiting for response headers";
  const long long ready_ms = context.request_sent ? Milliseconds(handle, CURLINFO_PRETRANSFER_TIME_T) : 0;
  const long long first_byte_ms = context.response_started ? Milliseconds(handle, CURLINFO_STARTTRANSFER_TIME_T) : 0;
  return std::string(via_proxy ? "Provider proxy request" : "Provider request") + " timed out during " + phase +
         " (request allowance " + std::to_string(timeout_seconds) + " seconds; connection allowance " +
         std::to_string(kProviderConnectSeconds) + " seconds" +
         "; elapsed_ms=" + std::to_string(Milliseconds(handle, CURLINFO_TOTAL_TIME_T)) +
         "; dns_ms=" + std::to_string(Milliseconds(handle, CURLINFO_NAMELOOKUP_TIME_T)) +
         "; tcp_ms=" + std::to_string(Milliseconds(handle, CURLINFO_CONNECT_TIME_T)) +
         "; tls_ms=" + std::to_string(Milliseconds(handle, CURLINFO_APPCONNECT_TIME_T)) +
         "; ready_ms=" + std::to_string(ready_ms) + "; first_byte_ms=" + std::to_string(first_byte_ms) + ")";
}

std::string ProviderTransport(const std::string& url, const std::string& api_key, const std::string& body,
                              const std::string& proxy, std::atomic<bool>* cancel, int timeout_seconds) {
  if (timeout_seconds < 1 || timeout_seconds > 3600)
    throw std::runtime_error("Provider timeout must be 1\u20133600 seconds");
  if (std::string refusal = CheckProxyUrl(proxy); !refusal.empty()) throw std::runtime_error(refusal);
  const auto cancelled = [cancel] { return cancel && cancel->load(); };
  if (cancelled()) throw std::runtime_error("Request cancelled");
  // The key ends up in a header line: a line break or NUL would end that line early.
  if (api_key.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw std::runtime_error("Invalid API key");

  EnsureLibcurlInitialized();
  CurlEasyPtr handle(curl_easy_init());
  if (!handle) throw std::runtime_error("HTTP initialization failed");
  CurlListPtr header_list;
  for (const std::string& line : {std::string("Content-Type: application/json"), "Authorization: Bearer " + api_key}) {
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (!grown) throw std::runtime_error("HTTP initialization failed");
    // Append returns the head of the list, which for the second line is the pointer already owned.
    // Ownership is therefore released first; reset alone would free the list it is meant to keep.
    // When append fails, the old list still has its owner and is freed during the throw.
    header_list.release();
    header_list.reset(grown);
  }

  TransferContext context;
  context.cancel = cancel;
  context.handle = handle.get();
  context.body_limit = kProviderBodyLimit;
  context.strict = true;

  CURL* h = handle.get();
  // An option that libcurl refuses stops the request, so it does not run with, say, certificate
  // checks or the protocol limit silently missing.
  const auto set = [](CURLcode code) {
    if (code != CURLE_OK) throw std::runtime_error("Unsupported provider transport option");
  };
  set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get()));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
  // An empty proxy text switches the environment's proxy variables off as well.
  set(curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()));
  set(curl_easy_setopt(h, CURLOPT_NOPROXY, ""));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kProviderConnectSeconds));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT, long(timeout_seconds)));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnBeforeRequest));
  set(curl_easy_setopt(h, CURLOPT_PREREQDATA, &context));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBodyData));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &context));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeaderData));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &context));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnTransferProgress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &context));
  // libcurl keeps only a pointer to these bytes, so `body` must stay unchanged until the transfer
  // ends. The explicit size lets it contain NUL bytes. With an empty body neither option is set
  // and the request stays a GET.
  if (!body.empty()) {
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str()));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())));
  }

  // Blocks until the end. While no data moves, libcurl still calls the progress callback about
  // once a second, which is how a cancel is noticed.
  const CURLcode code = curl_easy_perform(h);
  // Cancellation and overflow come first because the callbacks end the transfer in those cases,
  // and libcurl then reports only a general abort or write error. A request cancelled just after
  // it finished also ends here.
  if (cancelled()) throw std::runtime_error("Request cancelled");
  if (context.body_overflow) throw std::runtime_error("Provider response size limit exceeded");
  const bool via_proxy = !proxy.empty();
  if (code == CURLE_OPERATION_TIMEDOUT)
    throw std::runtime_error(DescribeProviderTimeout(h, context, via_proxy, timeout_seconds));
  if (code != CURLE_OK)
    throw std::runtime_error(std::string(via_proxy ? "Provider proxy transport failed: " : "Provider transport failed: ") +
                             curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status == 407) throw std::runtime_error("Proxy authentication rejected (HTTP 407). Check your proxy credentials");
  if (status == 401) throw std::runtime_error("API authentication rejected (HTTP 401). Check your provider API key");
  // Redirects are not followed, so a 3xx reply lands here as well.
  if (status < 200 || status > 299)
    throw std::runtime_error(ProviderErrorMessage(status, context.body, context.headers, api_key, body.size()));
  return std::move(context.body);
}

}  // namespace drelk
