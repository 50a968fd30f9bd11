/*
 * Exercises the provider transport over loopback sockets and compares the exact texts it returns
 * or fails with. A test starts a RawPeer whose answer function plays the provider or the proxy,
 * calls ProviderTransport with that peer's URL, and then looks at the result, the recorded request
 * or the connection count. Transport() is the short way to the failure text, and Routes() picks a
 * reply by request target so that one peer covers a table of cases. CheckProxyUrl and
 * RedactAndClip are also called directly, without a socket.
 */
#include "net/ProviderTransport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "net/RawPeer.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

using test::ErrorOf;
using test::RawPeer;

constexpr const char* kKey = "sk-test-KEY42";
constexpr const char* kProxyRefusal =
    "Proxy URL must use http://, https://, socks4://, socks4a://, socks5:// or socks5h:// with a valid host and port";

// The reply body is dropped and only what ErrorOf makes of the call comes back, so tests that need
// the body call ProviderTransport themselves.
std::string Transport(const std::string& url, const std::string& body = "{\"q\":1}", const std::string& proxy = "",
                      int timeout = 30, const std::string& key = kKey) {
  return ErrorOf([&] { ProviderTransport(url, key, body, proxy, nullptr, timeout); });
}

// Answers by the request target, so one peer serves a whole table of replies.
RawPeer::Answer Routes() {
  return [](int fd, const std::string& request, const std::atomic<bool>&) {
    // Takes the text between the first two spaces of the request line: in "POST /429 HTTP/1.1"
    // they are at 4 and 9, so 4 characters from position 5 give "/429".
    const std::string target = request.substr(request.find(' ') + 1, request.find(' ', request.find(' ') + 1) - request.find(' ') - 1);
    std::string reply;
    if (target == "/429") {
      // The key is echoed inside the provider's own message to show that it is redacted there too,
      // and Retry-After has blanks and a tab before its value to show that they are stripped.
      reply = RawPeer::Reply("429 Too Many Requests",
                             "x-request-id: req-9\r\nContent-Type: application/json\r\nRetry-After:  \t7\r\n",
                             R"({"error":{"message":"slow down, sk-test-KEY42","code":42,"type":"requests","param":"x"}})");
    } else if (target == "/interim") {
      // Two header blocks in one reply: the id and Retry-After of the interim 100 must not leak
      // into the report on the final 500, which has its own id and no Retry-After.
      reply = "HTTP/1.1 100 Continue\r\nX-Request-Id: early\r\nRetry-After: 1\r\n\r\n" +
              RawPeer::Reply("500 Internal Server Error", "X-Request-Id: final\r\n", "");
    } else if (target == "/401") {
      reply = RawPeer::Reply("401 Unauthorized", "", "{}");
    } else if (target == "/302") {
      reply = RawPeer::Reply("302 Found", "Location: /ok\r\n", "");
    } else if (target == "/big" || target == "/exact") {
      // 4 MiB is 4194304 bytes: /exact sits on the limit and is delivered, /big is one byte over
      // and is refused.
      reply = RawPeer::Reply("200 OK", "", std::string(target == "/big" ? 4194305 : 4194304, 'b'));
    } else {
      reply = RawPeer::Reply("200 OK", "", "ok:" + target);
    }
    RawPeer::Send(fd, reply);
  };
}

TEST(CheckProxyUrlTest, AcceptedAndRefusedTexts) {
  // The accepted rows vary the scheme, the user info and a single trailing slash. The refused rows
  // cover an upper-case scheme, a blank in the host, and a missing or too large port, among
  // others. The long row adds 7 bytes of scheme, 8181 of host and 5 of port.
  const struct {
    std::string proxy;
    bool accepted;
  } cases[] = {
      {"", true},
      {"socks5h://h:1080", true},
      {"socks5h://h:1080/", true},
      {"http://127.0.0.1:3128", true},
      {"https://user:pw@proxy.test:8443", true},
      {"socks4a://h:1080", true},
      {"socks5h://h:1080/x", false},
      {"socks5h://h:1080?q", false},
      {"socks5h://h:1080#f", false},
      {"HTTP://h:1080", false},
      {"ftp://h:21", false},
      {"http://h :1080", false},
      {"http://h:", false},
      {"http://h:/", false},
      {"http://h:99999", false},
      {"http://:80", false},
      {"http:/h:80", false},
      {"ab", false},
      {"http://h:1\x7F", false},
      {"http://" + std::string(8181, 'h') + ":8080", false},  // 8193 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(CheckProxyUrl(c.proxy), c.accepted ? "" : kProxyRefusal) << c.proxy;
}

TEST(ProviderTransportTest, EarlyChecksComeInOrderAndBeforeAnyConnection) {
  RawPeer peer(Routes());
  const std::string url = peer.url("/ok");
  const std::string timeout_text = "Provider timeout must be 1\u20133600 seconds";
  // The bad proxy stays in place while the time-out changes: 0 and 3601 are reported first, and
  // the proxy text appears only once the time-out is valid at its upper bound, 3600.
  EXPECT_EQ(Transport(url, "{}", "bad proxy", 0), timeout_text);
  EXPECT_EQ(Transport(url, "{}", "bad proxy", 3601), timeout_text);
  EXPECT_EQ(Transport(url, "{}", "bad proxy", 3600), kProxyRefusal);
  std::atomic<bool> cancel{true};
  // The key is bad here as well, so this text shows that cancellation is looked at before the key.
  EXPECT_EQ(ErrorOf([&] { ProviderTransport(url, "k\r", "{}", "", &cancel, 5); }), "Request cancelled");
  // A line break in the key would start a further header line after Authorization. The explicit
  // length 2 keeps the NUL in the last key; without it the string would end after "k".
  for (const std::string& key : {std::string("k\r"), std::string("k\nX-Evil: 1"), std::string("k\0", 2)})
    EXPECT_EQ(Transport(url, "{}", "", 5, key), "Invalid API key");
  EXPECT_EQ(peer.connections(), 0);
}

TEST(ProviderTransportTest, SuccessfulRequestsAndWhatArrives) {
  RawPeer peer(Routes());
  EXPECT_EQ(ProviderTransport(peer.url("/ok"), kKey, "{\"q\":1}", "", nullptr, 30), "ok:/ok");
  // The peer stores the request before it answers, so the text is complete once the reply has
  // arrived.
  const std::string request = peer.last_request();
  // rfind with start position 0 can match at the very beginning only, which makes it a prefix
  // test.
  EXPECT_EQ(request.rfind("POST /ok HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nAuthorization: Bearer sk-test-KEY42\r\n"), std::string::npos);
  EXPECT_EQ(request.substr(request.size() - 7), "{\"q\":1}");
  // An empty body turns the request into a GET.
  EXPECT_EQ(ProviderTransport(peer.url("/get"), kKey, "", "", nullptr, 30), "ok:/get");
  EXPECT_EQ(peer.last_request().rfind("GET /get HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(ProviderTransport(peer.url("/exact"), kKey, "{}", "", nullptr, 30).size(), 4194304u);
}

TEST(ProviderTransportTest, RefusedRepliesAndTheirTexts) {
  RawPeer peer(Routes());
  const std::string body = "{\"model\":\"m\",\"messages\":[]}";
  // In the 429 row the error object's "param" is left out and request_bytes is the length of the
  // body sent, 27. The 302 row shows that Location is not followed, since /ok would have answered
  // with 200.
  const struct {
    const char* path;
    std::string message;
  } cases[] = {
      {"/429", "Provider HTTP 429 | type=requests | code=42 | message=slow down, [redacted] | retry-after=7  | "
               "x-request-id=req-9  | request_bytes=" +
                   std::to_string(body.size())},
      {"/interim", "Provider HTTP 500 | x-request-id=final "},
      {"/401", "API authentication rejected (HTTP 401). Check your provider API key"},
      {"/302", "Provider HTTP 302"},
      {"/big", "Provider response size limit exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(Transport(peer.url(c.path), body), c.message) << c.path;
}

TEST(ProviderTransportTest, ProxyIsUsedOnlyWhenNamed) {
  const int closed = RawPeer::ClosedPort();
  // Set before any thread of this test starts; libcurl would read it for an unset proxy.
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(closed)).c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  {
    // The block destroys the peers, and so joins their threads, before the environment is changed
    // again below.
    RawPeer refusing([](int fd, const std::string&, const std::atomic<bool>&) {
      RawPeer::Send(fd, RawPeer::Reply("407 Proxy Authentication Required", "Proxy-Authenticate: Basic\r\n", ""));
    });
    RawPeer passing([](int fd, const std::string&, const std::atomic<bool>&) {
      RawPeer::Send(fd, RawPeer::Reply("200 OK", "", "via proxy"));
    });
    RawPeer target(Routes());
    // Nothing listens on the URL's own port, so an answer to this request can only have come from
    // the proxy.
    const std::string url = "http://127.0.0.1:" + std::to_string(closed) + "/v1/chat";
    EXPECT_EQ(Transport(url, "{}", refusing.url("")),
              "Proxy authentication rejected (HTTP 407). Check your proxy credentials");
    EXPECT_EQ(ProviderTransport(url, kKey, "{}", passing.url(""), nullptr, 30), "via proxy");
    // A request through an HTTP proxy names the whole URL in its request line, not just the path.
    EXPECT_EQ(passing.last_request().rfind("POST " + url + " HTTP/1.1\r\n", 0), 0u) << passing.last_request();
    // An empty proxy text goes direct, whatever the environment says.
    EXPECT_EQ(ProviderTransport(target.url("/direct"), kKey, "{}", "", nullptr, 30), "ok:/direct");
    // One connection each for the two proxied calls; the direct one went to neither proxy.
    EXPECT_EQ(refusing.connections() + passing.connections(), 2);
    EXPECT_EQ(Transport(url), "Provider transport failed: Couldn't connect to server");
    EXPECT_EQ(Transport(target.url("/x"), "{}", "http://127.0.0.1:" + std::to_string(closed)),
              "Provider proxy transport failed: Couldn't connect to server");
  }
  ::unsetenv("http_proxy");
}

TEST(ProviderTransportTest, TimeOutNamesThePhaseItStoppedIn) {
  // Reads nothing and says nothing. With an https URL the TCP connection succeeds but the TLS
  // handshake gets no reply, so the time runs out during setup.
  RawPeer silent([](int, const std::string&, const std::atomic<bool>& stopping) { RawPeer::Hold(stopping); }, false);
  RawPeer mute([](int, const std::string&, const std::atomic<bool>& stopping) { RawPeer::Hold(stopping); });
  RawPeer stalling([](int fd, const std::string&, const std::atomic<bool>& stopping) {
    // Promises 100 body bytes and sends 7, which leaves the client waiting inside the body.
    RawPeer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    RawPeer::Hold(stopping);
  });
  const struct {
    std::string url;
    std::string phase;
  } cases[] = {
      {silent.url("/", "https"), "connection setup (DNS/TCP/TLS/proxy negotiation)"},
      {mute.url("/"), "sending request / waiting for response headers"},
      {stalling.url("/"), "receiving response headers/body"},
  };
  for (const auto& c : cases) {
    const std::string message = Transport(c.url, "{}", "", 1);
    const std::string head = "Provider request timed out during " + c.phase +
                             " (request allowance 1 seconds; connection allowance 15 seconds; elapsed_ms=";
    ASSERT_EQ(message.rfind(head, 0), 0u) << message;
    // The figures follow in this order, each a whole number of milliseconds.
    std::size_t at = head.size() - 1;
    // Collects the numbers as "1001,0,0,...," so that the checks below can pick them out by
    // position. The start index steps back onto the "=" that ends the head, which lets the first
    // figure go through the same loop as the rest.
    std::string figures;
    for (const char* name : {"=", "; dns_ms=", "; tcp_ms=", "; tls_ms=", "; ready_ms=", "; first_byte_ms="}) {
      ASSERT_EQ(message.compare(at, std::strlen(name), name), 0) << message;
      at += std::strlen(name);
      const std::size_t digits = message.find_first_not_of("0123456789", at);
      ASSERT_GT(digits, at) << message;
      figures += message.substr(at, digits - at) + ",";
      at = digits;
    }
    EXPECT_EQ(message.substr(at), ")") << message;
    // stol stops at the first comma and so reads elapsed_ms alone.
    EXPECT_GE(std::stol(figures), 900) << message;  // elapsed: about the allowance
    if (c.url.rfind("https", 0) == 0) {
      EXPECT_EQ(figures.substr(figures.size() - 4), "0,0,") << message;  // ready_ms and first_byte_ms
    }
  }
}

TEST(ProviderTransportTest, RedactAndClipKeepsSecretsAndControlBytesOut) {
  EXPECT_EQ(RedactAndClip("ab", "xabyabab", 100), "x[redacted]y[redacted][redacted]");
  // The literal is split because "\x7Fb" would be read as one longer hex escape. Each of the three
  // control bytes becomes a blank, and an empty secret redacts nothing.
  EXPECT_EQ(RedactAndClip("", "a\r\n\x7F" "b", 100), "a   b");
  // The limit of 3 cuts the second two-byte character in half; its stray byte is replaced by the
  // three-byte U+FFFD, so the result is 5 bytes, longer than the limit.
  EXPECT_EQ(RedactAndClip("", "\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xEF\xBF\xBD");  // a cut character
  // Redaction comes before clipping. The other way round, "secr" would no longer match the secret
  // and would be shown.
  EXPECT_EQ(RedactAndClip("secret", "secret", 4), "[red");
}

}  // namespace
}  // namespace drelk
