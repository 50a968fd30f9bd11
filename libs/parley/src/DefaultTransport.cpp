#include "DefaultTransport.h"

#include <curl/curl.h>


#include "Error.h"
#include "net/LibcurlCore.h"
#include "platform/Utf8.h"

namespace parley {

namespace {

constexpr long kPollRoundMilliseconds = 100;
constexpr std::int64_t kBodyLimit = 4194304;

// The multi handle is removed from the easy one before either is cleaned up.
class MultiTransfer {
 public:
  MultiTransfer(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  ~MultiTransfer() {
    if (attached_) curl_multi_remove_handle(multi_, easy_);
    curl_multi_cleanup(multi_);
  }
  MultiTransfer(const MultiTransfer&) = delete;
  MultiTransfer& operator=(const MultiTransfer&) = delete;
  bool Attach() { return attached_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK; }
  CURLM* get() const { return multi_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool attached_ = false;
};

struct ExchangeState {
  drelk::TransferContext transfer;
  std::string headers;
  std::size_t headers_wide_bytes = 0;  // the block's size as UTF-16 text, the unit of its limit
  bool headers_too_long = false;
};

// Bytes of `text` once converted to UTF-16: two a character, four beyond the BMP.
std::size_t WideBytes(std::string_view text) {
  std::size_t bytes = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) bytes += 2;
    if ((byte & 0xF8) == 0xF0) bytes += 2;
  }
  return bytes;
}

// Keeps the raw header block of the final response only, and only while it stays within the
// limit; unlike the shared header function it never stops the transfer for its size.
std::size_t OnResponseHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto& state = *static_cast<ExchangeState*>(context);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (n > 0) state.transfer.response_started = true;
  if (line.substr(0, 5) == "HTTP/") {
    state.headers.clear();
    state.headers_wide_bytes = 0;
    state.headers_too_long = false;
  }
  if (state.headers_too_long) return n;
  state.headers_wide_bytes += WideBytes(line);
  if (state.headers_wide_bytes > kRawHeaderLimit) {
    state.headers_too_long = true;
    state.headers.clear();
    return n;
  }
  try {
    state.headers.append(line);
  } catch (...) {
    return 0;
  }
  return n;
}


// "send" until the request has gone out whole, "response" until the first header line of the
// answer, "read" after that.
std::string_view CurrentStep(CURL* handle, const ExchangeState& state, std::size_t body_bytes) {
  if (state.transfer.response_started) return "read";
  curl_off_t uploaded = 0;
  curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  if (state.transfer.request_sent && uploaded >= curl_off_t(body_bytes)) return "response";
  return "send";
}

// The request's bytes must keep moving: a peer that stops taking them ends the send after the
// send allowance, as it would on a platform client with a send time-out, rather than at the
// far later response deadline.
class SendProgress {
 public:
  bool Stalled(CURL* handle) {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    const auto now = std::chrono::steady_clock::now();
    if (uploaded != uploaded_) {
      uploaded_ = uploaded;
      since_ = now;
    }
    return now - since_ >= std::chrono::seconds(kConnectAllowanceSeconds);
  }

 private:
  curl_off_t uploaded_ = 0;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

void CheckEndpoint(const std::string& url) {
  drelk::CurlUrlPtr parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    throw Error("Invalid endpoint URL");
  char* scheme = nullptr;
  const bool web = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                   (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
  curl_free(scheme);
  if (!web) throw Error("Invalid endpoint URL");
}

}  // namespace

bool CheckWatchdog(RequestWatchdog& watchdog, const AgentHooks& hooks) {
  const bool expired = std::chrono::steady_clock::now() >= watchdog.deadline;
  if (!expired && !IsCancelled(hooks)) return false;
  watchdog.timed_out.exchange(expired);
  watchdog.fired.exchange(true);
  return true;
}

void ExecuteWinHttpRequest(const TransferFailure& failure, std::string_view step, int curl_code) {
  const std::string name(step);
  if (failure.hooks) ThrowIfCancelled(*failure.hooks);
  if (curl_code == CURLE_OPERATION_TIMEDOUT || (failure.timed_out && failure.timed_out->load())) {
    const std::int32_t allowance = failure.timeout_seconds ? *failure.timeout_seconds : 0;
    throw Error("Provider request timed out during " + name + " (response allowance " + std::to_string(allowance) +
                " seconds; connection/send allowance " + std::to_string(kConnectAllowanceSeconds) + " seconds)");
  }
  throw Error("HTTP " + name + " failed (curl " + std::to_string(curl_code) + ")");
}

const std::string& WidenUtf8(const std::string& text) {
  if (text.empty() || !drelk::platform::IsValidUtf8(text)) throw Error("Invalid UTF-8 path or URL");
  return text;
}

ProviderExchange DefaultProviderExchange(const std::string& url, const std::string& api_key,
                                         const std::string& body_text, const AgentHooks& hooks,
                                         std::int32_t timeout_seconds) {
  // The key goes into a header line, where a line break or NUL would end it early.
  if (api_key.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) throw Error("Invalid API key");
  WidenUtf8(url);
  try {
    drelk::EnsureLibcurlInitialized();
  } catch (const std::exception&) {
    throw Error("HTTP initialization failed");
  }
  CheckEndpoint(url);

  // Declared before the handles, which refer to them until they are cleaned up.
  ExchangeState state;
  state.transfer.body_limit = kBodyLimit;
  state.transfer.strict = true;
  const std::string content_type = "Content-Type: application/json";
  const std::string authorization = "Authorization: Bearer " + api_key;
  WidenUtf8(content_type + "\r\n" + authorization + "\r\n");
  drelk::CurlListPtr header_list;
  // The empty entries keep libcurl from adding headers of its own: "Expect: 100-continue" to
  // larger bodies, and an accepted-types line, which the request names none of.
  for (const std::string& line : {content_type, authorization, std::string("Expect:"), std::string("Accept:")}) {
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (!grown) throw Error("HTTP request failed");
    static_cast<void>(header_list.release());
    header_list.reset(grown);
  }
  drelk::CurlEasyPtr handle(curl_easy_init());
  CURLM* multi_handle = handle ? curl_multi_init() : nullptr;
  if (!multi_handle) throw Error("HTTP initialization failed");
  MultiTransfer multi(multi_handle, handle.get());
  CURL* h = handle.get();
  state.transfer.handle = h;
  const auto setup = [](CURLcode code, const char* failure) {
    if (code != CURLE_OK) throw Error(failure);
  };
  setup(curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent), "HTTP initialization failed");
  setup(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "HTTP initialization failed");
  setup(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"), "HTTP initialization failed");
  // HTTP/1.1 over TLS too: libcurl would otherwise offer HTTP/2.
  setup(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)), "HTTP initialization failed");
  // The whole exchange is bounded by the deadline below; libcurl bounds only the connection.
  setup(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectAllowanceSeconds), "HTTP timeout setup failed");

  const char* request_failed = "HTTP request failed";
  setup(curl_easy_setopt(h, CURLOPT_URL, url.c_str()), request_failed);
  setup(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_text.c_str()), request_failed);
  setup(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body_text.size())), request_failed);
  setup(curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get()), request_failed);
  setup(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L), request_failed);
  setup(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L), request_failed);
  setup(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, drelk::OnBeforeRequest), request_failed);
  setup(curl_easy_setopt(h, CURLOPT_PREREQDATA, &state.transfer), request_failed);
  setup(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, drelk::OnBodyData), request_failed);
  setup(curl_easy_setopt(h, CURLOPT_WRITEDATA, &state.transfer), request_failed);
  setup(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnResponseHeader), request_failed);
  setup(curl_easy_setopt(h, CURLOPT_HEADERDATA, &state), request_failed);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // off by default; a refusal changes nothing
  if (!multi.Attach()) throw Error(request_failed);

  RequestWatchdog watchdog;
  watchdog.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  const TransferFailure failure{&hooks, &watchdog.timed_out, &timeout_seconds};
  SendProgress sending;
  int running = 1;
  CURLcode result = CURLE_OK;
  for (;;) {
    CURLMcode code = curl_multi_perform(multi.get(), &running);
    if (code == CURLM_OK && running == 0) break;
    if (code == CURLM_OK && CheckWatchdog(watchdog, hooks)) break;
    if (code == CURLM_OK && CurrentStep(h, state, body_text.size()) == "send" && sending.Stalled(h))
      ExecuteWinHttpRequest(failure, "send", CURLE_OPERATION_TIMEDOUT);
    if (code == CURLM_OK) code = curl_multi_poll(multi.get(), nullptr, 0, kPollRoundMilliseconds, nullptr);
    if (code != CURLM_OK) ExecuteWinHttpRequest(failure, CurrentStep(h, state, body_text.size()), CURLE_FAILED_INIT);
  }
  const std::string_view step = CurrentStep(h, state, body_text.size());
  if (watchdog.fired.load()) ExecuteWinHttpRequest(failure, step, CURLE_OK);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
    if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
  if (state.transfer.body_overflow) throw Error("Provider response size limit exceeded");
  if (result != CURLE_OK) ExecuteWinHttpRequest(failure, step, result);
  ThrowIfCancelled(hooks);

  ProviderExchange exchange;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &exchange.status) != CURLE_OK || exchange.status == 0)
    throw Error("HTTP status unavailable");
  exchange.headers = std::move(state.headers);
  exchange.body = std::move(state.transfer.body);
  return exchange;
}

}  // namespace parley
