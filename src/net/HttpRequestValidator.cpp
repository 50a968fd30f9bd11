#include "net/HttpRequestValidator.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "net/LibcurlCore.h"
#include "platform/Paths.h"

namespace drelk {

namespace {

constexpr std::size_t kTextLimit = 1048576;
constexpr std::size_t kUrlLimit = 16384;
constexpr std::size_t kHeadersLimit = 65536;
constexpr std::int64_t kMaxBytesLimit = 10737418240;

constexpr std::string_view kFields[] = {
    "auth",      "body",     "ca_file",     "file_mode",    "headers",     "max_bytes", "method",
    "operation", "output_path", "password", "proxy",        "redirects",   "timeout",   "tls",
    "token",     "upload_field", "upload_mode", "upload_path", "url",      "username"};

bool KnownField(const std::string& name) {
  for (std::string_view f : kFields)
    if (f == name) return true;
  return false;
}

bool IntegerInRange(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return v >= std::uint64_t(low) && v <= std::uint64_t(high);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= low && v <= high;
  }
  return false;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The URL rules (8 to 10); empty when the URL is acceptable.
std::string CheckUrl(const std::string& text) {
  EnsureLibcurlInitialized();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || text.empty() || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return "A valid HTTP or HTTPS URL is required";
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
    return "Only HTTP and HTTPS URLs are supported";
  const std::string scheme_text = scheme;
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https") return "Only HTTP and HTTPS URLs are supported";
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    char* value = nullptr;
    const CURLUcode code = curl_url_get(url.get(), part, &value, 0);
    if (value) curl_free(value);
    if (code == CURLUE_OK) return "Use authentication fields instead of credentials in the URL";
  }
  return {};
}

std::string CheckHeaders(const std::string& headers) {
  constexpr const char* kLineForm = "Headers must contain one Name: value per line";
  std::size_t start = 0;
  while (start <= headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    std::string_view line(headers.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    std::string_view name;
    if (colon != std::string_view::npos)
      name = line.substr(0, colon);
    else if (line.back() == ';')
      name = line.substr(0, line.size() - 1);
    else
      return kLineForm;
    if (name.empty() || line.find('\r') != std::string_view::npos) return kLineForm;
    if (!IsHeaderToken(name.data(), name.data() + name.size())) return "Invalid header name";
    if (EqualsIgnoringAsciiCase(name, "content-length") || EqualsIgnoringAsciiCase(name, "transfer-encoding"))
      return "libcurl manages Content-Length and Transfer-Encoding";
  }
  return {};
}

}  // namespace

std::string RequestText(const nlohmann::json& request, const char* name, const char* fallback) {
  if (request.is_object()) {
    const auto it = request.find(name);
    if (it != request.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  }
  return fallback;
}

bool OptionIsOneOf(const nlohmann::json& request, const char* name, const char* fallback,
                   const std::vector<std::string_view>& allowed) {
  const std::string value = RequestText(request, name, fallback);
  for (std::string_view word : allowed)
    if (value == word) return true;
  return false;
}

bool IsHeaderToken(const char* first, const char* last) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  for (const char* p = first; p != last; ++p) {
    const char c = *p;
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kExtra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool IsAbsoluteRequestPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string NormalRequestPath(std::string_view path) {
  return platform::NormalizePath(std::filesystem::path(std::string(path)), "/").string();
}

std::string HttpRequestValidator(const nlohmann::json& request) {
  if (!request.is_object()) return "HTTP request must be an object";

  for (const auto& [name, value] : request.items()) {
    if (!KnownField(name)) return "Unknown HTTP request field: " + name;
    if (name == "timeout") {
      if (!IntegerInRange(value, 1, 3600)) return "Timeout must be 1\u20133600 seconds";
    } else if (name == "max_bytes") {
      if (!IntegerInRange(value, 1, kMaxBytesLimit)) return "max_bytes must be 1\u201310 GiB";
    } else if (!value.is_string() || value.get_ref<const std::string&>().size() > kTextLimit ||
               value.get_ref<const std::string&>().find('\0') != std::string::npos) {
      return "Invalid or oversized HTTP request field: " + name;
    }
  }

  const std::string operation = RequestText(request, "operation", "request");
  if (operation != "request" && operation != "connect") return "Invalid HTTP operation";
  if (operation == "connect") {
    for (const char* field : {"body", "upload_path", "output_path", "headers", "username", "password", "token"})
      if (!RequestText(request, field).empty()) return "Connect probes cannot transfer data or credentials";
    if (RequestText(request, "auth", "none") != "none") return "Connect probes cannot use HTTP authentication";
  }

  const std::string method = RequestText(request, "method", "GET");
  if (!OptionIsOneOf(request, "method", "GET", {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS"}))
    return "Unsupported HTTP method";

  if (!OptionIsOneOf(request, "auth", "none", {"none", "basic", "bearer"}) ||
      !OptionIsOneOf(request, "tls", "verify", {"verify", "insecure"}) ||
      !OptionIsOneOf(request, "redirects", "follow", {"follow", "stop"}) ||
      !OptionIsOneOf(request, "file_mode", "create", {"create", "resume"}) ||
      !OptionIsOneOf(request, "upload_mode", "raw", {"raw", "multipart"}))
    return "Invalid HTTP request option";

  const std::string url = RequestText(request, "url");
  if (url.size() > kUrlLimit) return "URL is too long";
  if (std::string message = CheckUrl(url); !message.empty()) return message;

  for (const char* field : {"upload_path", "output_path", "ca_file"}) {
    const std::string path = RequestText(request, field);
    if (!path.empty() && !IsAbsoluteRequestPath(path)) return std::string(field) + " must be an absolute path";
  }

  const std::string body = RequestText(request, "body");
  const std::string upload_path = RequestText(request, "upload_path");
  if (!upload_path.empty() && (!body.empty() || method == "GET" || method == "HEAD"))
    return "File upload requires a body-capable method and no text body";
  if (method == "HEAD" && !body.empty()) return "HEAD requests cannot have a body";
  if (RequestText(request, "file_mode", "create") == "resume" &&
      (method != "GET" || RequestText(request, "output_path").empty()))
    return "Resume requires GET and an output path";

  const std::string headers = RequestText(request, "headers");
  if (headers.size() > kHeadersLimit) return "Request headers exceed 64 KiB";
  return CheckHeaders(headers);
}

}  // namespace drelk
