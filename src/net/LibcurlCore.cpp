/*
 * Provides the shared groundwork of a transfer: a one-time global libcurl set-up and callbacks
 * that record into one TransferContext. OnBeforeRequest marks that the request goes out,
 * OnHeaderData and OnBodyData collect the reply within their limits, and OnTransferProgress
 * reports figures and notices cancellation. A callback stops the transfer by its return value; for
 * body limits and caught exceptions it also sets a flag that the performing function can read
 * afterwards. Exceptions are caught inside the callbacks because they must not pass through
 * libcurl's C code.
 */
#include "net/LibcurlCore.h"

#include <curl/curl.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace drelk {

namespace {

std::mutex g_init_mutex;
bool g_initialized = false;
int g_failures_for_testing = 0;

constexpr std::size_t kHeaderLimit = 65536;

bool Cancelled(const TransferContext& ctx) {
  return ctx.cancel && ctx.cancel->load(std::memory_order_relaxed);
}

}  // namespace

void CurlEasyDeleter::operator()(CURL* handle) const { curl_easy_cleanup(handle); }
void CurlListDeleter::operator()(curl_slist* list) const { curl_slist_free_all(list); }
void CurlUrlDeleter::operator()(CURLU* url) const { curl_url_cleanup(url); }

void EnsureLibcurlInitialized() {
  // A mutex and a flag rather than call_once: a failed initialisation must leave the next
  // caller free to try again.
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (g_initialized) return;
  CURLcode code = CURLE_FAILED_INIT;
  if (g_failures_for_testing > 0)
    --g_failures_for_testing;
  else
    code = curl_global_init(CURL_GLOBAL_ALL);
  if (code != CURLE_OK) throw std::runtime_error("libcurl initialization failed");
  g_initialized = true;
}

void SetLibcurlInitFailuresForTesting(int failures) {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  g_failures_for_testing = failures;
}

std::string LibcurlVersionText() {
  EnsureLibcurlInitialized();
  // Composing the text asks every library libcurl is built with for its version, which costs
  // milliseconds; it cannot change while the process lives.
  static const std::string text = curl_version();
  return text;
}

std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* context) {
  auto& ctx = *static_cast<TransferContext*>(context);
  const std::size_t n = size * count;
  if (Cancelled(ctx)) return 0;
  // Compares the chunk with what is left instead of adding, so no sum can overflow: with max_bytes
  // 100 and 90 received, 10 more bytes pass and 11 set max_exceeded. Returning 0 for a non-empty
  // chunk makes libcurl stop with a write error.
  if (ctx.max_bytes != 0 &&
      (ctx.received > ctx.max_bytes || std::uint64_t(ctx.max_bytes - ctx.received) < n)) {
    ctx.max_exceeded = true;
    return 0;
  }
  long code = 0;
  if (ctx.handle) curl_easy_getinfo(ctx.handle, CURLINFO_RESPONSE_CODE, &code);
  // Only a 2xx body reaches the file; the text of an error reply is still kept in ctx.body below.
  if (ctx.file && code >= 200 && code <= 299) {
    // A server that ignores the range would have its whole body appended to the partial file.
    if (ctx.resume_offset != 0 && code != 206) return 0;
    if (std::fwrite(data, 1, n, ctx.file) != n) return 0;
  }
  ctx.received += std::int64_t(n);
  try {
    // With body_limit 10 and 8 bytes stored, room is 2. A chunk of 5 then aborts a strict
    // transfer, while a lenient one keeps 2 bytes, sets body_overflow and still returns 5, so that
    // libcurl goes on.
    const std::int64_t room = ctx.body_limit - std::int64_t(ctx.body.size());
    if (room < std::int64_t(n) && ctx.strict) {
      ctx.body_overflow = true;
      return 0;
    }
    const std::size_t keep = room <= 0 ? 0 : std::min<std::size_t>(std::size_t(room), n);
    ctx.body.append(data, keep);
    if (room < std::int64_t(n)) ctx.body_overflow = true;
    return n;
  } catch (...) {
    ctx.callback_failed = true;
    return 0;
  }
}

std::size_t OnHeaderData(char* data, std::size_t size, std::size_t count, void* context) {
  auto& ctx = *static_cast<TransferContext*>(context);
  const std::size_t n = size * count;
  try {
    if (kHeaderLimit - std::min(kHeaderLimit, ctx.headers.size()) < n) return 0;
    // Header lines of a proxy's CONNECT reply arrive before OnBeforeRequest has run, so they do
    // not count as the start of the response.
    if (n > 0 && ctx.request_sent) ctx.response_started = true;
    ctx.headers.append(data, n);
    return n;
  } catch (...) {
    ctx.callback_failed = true;
    return 0;
  }
}

int OnTransferProgress(void* context, std::int64_t download_total, std::int64_t downloaded,
                       std::int64_t upload_total, std::int64_t uploaded) {
  auto& ctx = *static_cast<TransferContext*>(context);
  if (Cancelled(ctx)) return 1;
  if (ctx.progress) {
    try {
      // A total of 0 means unknown and stays 0. After resuming at 1000, 500 of 2000 bytes is
      // reported as 1500 of 3000.
      const double total = download_total == 0 ? 0.0 : double(download_total + ctx.resume_offset);
      ctx.progress(double(downloaded + ctx.resume_offset), total, double(uploaded), double(upload_total));
    } catch (...) {
      ctx.callback_failed = true;
      return 1;
    }
  }
  return 0;
}

int OnBeforeRequest(void* context, char*, char*, int, int) {
  auto& ctx = *static_cast<TransferContext*>(context);
  ctx.request_sent = true;
  return Cancelled(ctx) ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

std::size_t ReadUploadData(char* buffer, std::size_t size, std::size_t count, void* file) {
  auto* stream = static_cast<std::FILE*>(file);
  const std::size_t got = std::fread(buffer, 1, size * count, stream);
  // A short count alone can be the end of the file; ferror tells a read failure from it.
  if (std::ferror(stream)) return CURL_READFUNC_ABORT;
  return got;
}

int SeekUploadData(void* file, std::int64_t offset, int origin) {
  return fseeko(static_cast<std::FILE*>(file), off_t(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                          : CURL_SEEKFUNC_FAIL;
}

std::string SanitizeUtf8(std::string_view text) {
  // The JSON writer replaces invalid sequences while quoting, and parsing the quoted text undoes
  // the escapes again.
  const std::string quoted =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (unsigned(std::uint8_t(bytes[i])) << 16) | (unsigned(std::uint8_t(bytes[i + 1])) << 8) |
                       unsigned(std::uint8_t(bytes[i + 2]));
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left gives two symbols and two '=', two bytes give three symbols and one '=': "M"
  // becomes "TQ==" and "Ma" becomes "TWE=".
  if (rest > 0) {
    unsigned v = unsigned(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= unsigned(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace drelk
