#include "net/HttpRequestValidator.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace drelk {
namespace {

using nlohmann::json;

constexpr const char* kUrl = "http://127.0.0.1:8080/path";

json WithUrl(json request) {
  if (!request.contains("url")) request["url"] = kUrl;
  return request;
}

struct Case {
  const char* what;
  json request;
  std::string message;  // empty: accepted
};

TEST(HttpRequestValidatorTest, RulesAndTheirMessagesInOrder) {
  const std::string line = "Headers must contain one Name: value per line";
  const Case cases[] = {
      {"not an object", json::array({1}), "HTTP request must be an object"},
      {"a string", json("http://x"), "HTTP request must be an object"},
      {"empty object fails at the URL rule", json::object(), "A valid HTTP or HTTPS URL is required"},
      {"unknown field", WithUrl({{"zzz", 1}}), "Unknown HTTP request field: zzz"},
      {"timeout sorts before zzz", WithUrl({{"zzz", 1}, {"timeout", 0}}), "Timeout must be 1\u20133600 seconds"},
      {"floating timeout", WithUrl({{"timeout", 30.0}}), "Timeout must be 1\u20133600 seconds"},
      {"timeout as text", WithUrl({{"timeout", "30"}}), "Timeout must be 1\u20133600 seconds"},
      {"timeout 3601", WithUrl({{"timeout", 3601}}), "Timeout must be 1\u20133600 seconds"},
      {"timeout 3600", WithUrl({{"timeout", 3600}}), ""},
      {"unsigned timeout 1", WithUrl({{"timeout", 1u}}), ""},
      {"max_bytes 0", WithUrl({{"max_bytes", 0}}), "max_bytes must be 1\u201310 GiB"},
      {"max_bytes 10 GiB", WithUrl({{"max_bytes", 10737418240LL}}), ""},
      {"max_bytes over 10 GiB", WithUrl({{"max_bytes", 10737418241LL}}), "max_bytes must be 1\u201310 GiB"},
      {"body as a number", WithUrl({{"body", 5}}), "Invalid or oversized HTTP request field: body"},
      {"text with NUL", WithUrl({{"headers", std::string("A: b\0c", 6)}}),
       "Invalid or oversized HTTP request field: headers"},
      {"text over 1 MiB", WithUrl({{"body", std::string(1048577, 'x')}}), "Invalid or oversized HTTP request field: body"},
      {"text of 1 MiB", WithUrl({{"body", std::string(1048576, 'x')}, {"method", "POST"}}), ""},
      {"first bad field by name order", WithUrl({{"username", 1}, {"body", 2}}),
       "Invalid or oversized HTTP request field: body"},
      {"bad operation", WithUrl({{"operation", "probe"}}), "Invalid HTTP operation"},
      {"connect with a body", WithUrl({{"operation", "connect"}, {"body", "x"}}),
       "Connect probes cannot transfer data or credentials"},
      {"connect with a token", WithUrl({{"operation", "connect"}, {"token", "t"}, {"auth", "basic"}}),
       "Connect probes cannot transfer data or credentials"},
      {"connect with basic auth", WithUrl({{"operation", "connect"}, {"auth", "basic"}}),
       "Connect probes cannot use HTTP authentication"},
      {"connect probe", WithUrl({{"operation", "connect"}}), ""},
      {"lower-case method", WithUrl({{"method", "get"}}), "Unsupported HTTP method"},
      {"TRACE", WithUrl({{"method", "TRACE"}}), "Unsupported HTTP method"},
      {"method beats option", WithUrl({{"method", "get"}, {"tls", "none"}}), "Unsupported HTTP method"},
      {"bad auth", WithUrl({{"auth", "digest"}}), "Invalid HTTP request option"},
      {"bad tls", WithUrl({{"tls", "off"}}), "Invalid HTTP request option"},
      {"bad redirects", WithUrl({{"redirects", "never"}}), "Invalid HTTP request option"},
      {"bad file_mode", WithUrl({{"file_mode", "append"}}), "Invalid HTTP request option"},
      {"bad upload_mode", WithUrl({{"upload_mode", "form"}}), "Invalid HTTP request option"},
      {"empty option is its default", WithUrl({{"tls", ""}, {"method", ""}}), ""},
      {"URL too long", {{"url", "http://a/" + std::string(16384, 'a')}}, "URL is too long"},
      {"option rule before URL rule", {{"url", "nonsense"}, {"tls", "x"}}, "Invalid HTTP request option"},
      {"not a URL", {{"url", "not a url"}}, "A valid HTTP or HTTPS URL is required"},
      {"ftp", {{"url", "ftp://127.0.0.1/file"}}, "Only HTTP and HTTPS URLs are supported"},
      // This libcurl has no WebSocket schemes, so its URL parser already refuses them.
      {"unrewritten ws", {{"url", "ws://127.0.0.1/socket"}}, "A valid HTTP or HTTPS URL is required"},
      {"unrewritten wss", {{"url", "wss://127.0.0.1/socket"}}, "A valid HTTP or HTTPS URL is required"},
      {"scheme in capitals", {{"url", "HTTPS://example.test/"}}, ""},
      {"user in URL", {{"url", "http://user@127.0.0.1/"}}, "Use authentication fields instead of credentials in the URL"},
      {"password in URL", {{"url", "http://user:pw@127.0.0.1/"}},
       "Use authentication fields instead of credentials in the URL"},
      {"relative upload_path", WithUrl({{"upload_path", "data.bin"}, {"method", "POST"}}),
       "upload_path must be an absolute path"},
      {"relative output_path", WithUrl({{"output_path", "out/file"}}), "output_path must be an absolute path"},
      {"relative ca_file", WithUrl({{"ca_file", "ca.pem"}}), "ca_file must be an absolute path"},
      {"drive path is not absolute here", WithUrl({{"ca_file", "C:\\ca.pem"}}), "ca_file must be an absolute path"},
      {"upload_path before ca_file", WithUrl({{"ca_file", "x"}, {"upload_path", "y"}}),
       "upload_path must be an absolute path"},
      {"absolute paths", WithUrl({{"ca_file", "/etc/ssl/../ssl/ca.pem"}, {"output_path", "/tmp//x"}}), ""},
      {"upload with body", WithUrl({{"upload_path", "/tmp/f"}, {"method", "POST"}, {"body", "b"}}),
       "File upload requires a body-capable method and no text body"},
      {"upload with GET", WithUrl({{"upload_path", "/tmp/f"}}),
       "File upload requires a body-capable method and no text body"},
      {"upload with PUT", WithUrl({{"upload_path", "/tmp/f"}, {"method", "PUT"}}), ""},
      {"HEAD with body", WithUrl({{"method", "HEAD"}, {"body", "b"}}), "HEAD requests cannot have a body"},
      {"GET with body", WithUrl({{"body", "b"}}), ""},
      {"resume without output", WithUrl({{"file_mode", "resume"}}), "Resume requires GET and an output path"},
      {"resume with POST", WithUrl({{"file_mode", "resume"}, {"method", "POST"}, {"output_path", "/tmp/o"}}),
       "Resume requires GET and an output path"},
      {"resume", WithUrl({{"file_mode", "resume"}, {"output_path", "/tmp/o"}}), ""},
      {"headers over 64 KiB", WithUrl({{"headers", "A: " + std::string(65534, 'x')}}), "Request headers exceed 64 KiB"},
      {"headers of 64 KiB", WithUrl({{"headers", "A: " + std::string(65533, 'x')}}), ""},
      {"rule 3 before rule 7", {{"operation", "x"}, {"url", "http://a/" + std::string(20000, 'a')}},
       "Invalid HTTP operation"},
      {"resume rule before header rule", WithUrl({{"file_mode", "resume"}, {"headers", "bad"}}),
       "Resume requires GET and an output path"},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpRequestValidator(c.request), c.message) << c.what;
}

TEST(HttpRequestValidatorTest, HeaderLines) {
  const std::string line = "Headers must contain one Name: value per line";
  const std::pair<std::string, std::string> cases[] = {
      {"Accept: text/plain\r\nX-Trace: 1", ""},
      {"A: 1\n\nB: 2\n", ""},
      {"A: 1\n\r\nB: 2", ""},
      {"X-Empty;", ""},
      {"X-Odd: value with : colons and \x01 bytes", ""},
      {"!#$%&'*+-.^_`|~: token characters", ""},
      {"No colon here", line},
      {": no name", line},
      {";", line},
      {"A: 1\rB: 2", line},
      {"A: 1\r\r", line},
      {"Bad Name: x", "Invalid header name"},
      {"Bad(Name): x", "Invalid header name"},
      {"Content-Length: 5", "libcurl manages Content-Length and Transfer-Encoding"},
      {"CONTENT-LENGTH: 5", "libcurl manages Content-Length and Transfer-Encoding"},
      {"transfer-Encoding;", "libcurl manages Content-Length and Transfer-Encoding"},
      {"A: 1\nBad Name: 2\nContent-Length: 3", "Invalid header name"},
  };
  for (const auto& [headers, message] : cases)
    EXPECT_EQ(HttpRequestValidator({{"url", kUrl}, {"headers", headers}}), message) << headers;
}

TEST(HttpRequestValidatorTest, HeaderTokenAndOptionHelpers) {
  const std::string token = "Abc-09!#$%&'*+.^_`|~";
  EXPECT_TRUE(IsHeaderToken(token.data(), token.data() + token.size()));
  for (const std::string bad : {"a b", "a:b", "a\"b", "a(b", "a\x80", "a@b", "a/b"})
    EXPECT_FALSE(IsHeaderToken(bad.data(), bad.data() + bad.size())) << bad;

  const json request = {{"tls", "insecure"}, {"auth", ""}};
  EXPECT_TRUE(OptionIsOneOf(request, "tls", "verify", {"verify", "insecure"}));
  EXPECT_TRUE(OptionIsOneOf(request, "auth", "none", {"none", "basic"}));
  EXPECT_TRUE(OptionIsOneOf(request, "redirects", "follow", {"follow", "stop"}));
  EXPECT_FALSE(OptionIsOneOf(request, "tls", "verify", {"verify"}));
}

TEST(HttpRequestValidatorTest, RequestPathsAreAbsoluteAndNormalised) {
  EXPECT_TRUE(IsAbsoluteRequestPath("/tmp/x"));
  EXPECT_FALSE(IsAbsoluteRequestPath("tmp/x"));
  EXPECT_FALSE(IsAbsoluteRequestPath(""));
  EXPECT_EQ(NormalRequestPath("/tmp//a/./b/../c"), "/tmp/a/c");
  EXPECT_EQ(NormalRequestPath("/../etc"), "/etc");
}

}  // namespace
}  // namespace drelk
