#include "DefaultTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ErrorText.h"
#include "net/LocalHttpServer.h"
#include "net/RawPeer.h"

namespace parley {
namespace {

using drelk::test::RawPeer;
using Clock = std::chrono::steady_clock;

std::string Failure(const std::string& url, const AgentHooks& hooks = {}, std::int32_t timeout = 30,
                    const std::string& key = "k") {
  return test::ErrorText([&] { DefaultProviderExchange(url, key, "{}", hooks, timeout); });
}

RawPeer::Answer Replying(std::string reply) {
  return [reply](int fd, const std::string&, const std::atomic<bool>&) { RawPeer::Send(fd, reply); };
}

void HoldAfter(int fd, const char* bytes, const std::atomic<bool>& stopping) {
  RawPeer::Send(fd, bytes);
  RawPeer::Hold(stopping);
}

TEST(parley_DefaultTransport, RequestGoesOutAsAProviderExpectsIt) {
  drelk::test::LocalHttpServer server;
  const std::string body = R"({"messages":[{"content":"Grüße","role":"user"}],"model":"m"})";
  const ProviderExchange exchange = DefaultProviderExchange(server.url("/echo"), "sk-1", body, {}, 30);
  EXPECT_EQ(exchange.status, 200);
  EXPECT_EQ(exchange.body, "POST " + body);
  EXPECT_EQ(exchange.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << exchange.headers;
  const drelk::test::SeenRequest seen = server.seen();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.content_type, "application/json");
  EXPECT_EQ(seen.authorization, "Bearer sk-1");
  EXPECT_EQ(seen.user_agent, "parley-cli-agent/1");
  EXPECT_EQ(seen.body, body);
}

TEST(parley_DefaultTransport, TheRequestNamesNoAcceptedTypesAndSpeaksHttp11) {
  RawPeer peer(Replying(RawPeer::Reply("200 OK", "", "{}")));
  EXPECT_EQ(DefaultProviderExchange(peer.url("/v1/chat/completions?x=1"), "k", "{}", {}, 30).status, 200);
  const std::string request = peer.last_request();
  const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
  EXPECT_EQ(head.rfind("POST /v1/chat/completions?x=1 HTTP/1.1\r\n", 0), 0u) << head;
  std::string lower = head;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lower.find("\r\naccept:"), std::string::npos) << head;
  EXPECT_EQ(lower.find("\r\nexpect:"), std::string::npos) << head;
  EXPECT_NE(lower.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << head;
}

TEST(parley_DefaultTransport, StatusesComeBackUninterpreted) {
  for (const char* status : {"500 Internal Server Error", "401 Unauthorized", "302 Found"}) {
    RawPeer peer(Replying("HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\n" +
                          RawPeer::Reply(status, "Location: /elsewhere\r\nRetry-After: 3\r\n", "oops")));
    const ProviderExchange exchange = DefaultProviderExchange(peer.url("/v1/chat/completions"), "k", "{}", {}, 30);
    EXPECT_EQ(exchange.status, std::stol(status)) << status;
    EXPECT_EQ(exchange.body, "oops") << status;
    // Only the final response's block, as it came.
    EXPECT_EQ(exchange.headers.rfind(std::string("HTTP/1.1 ") + status + "\r\n", 0), 0u) << exchange.headers;
    EXPECT_EQ(exchange.headers.find("X-Early"), std::string::npos);
    EXPECT_NE(exchange.headers.find("\r\nRetry-After: 3\r\n"), std::string::npos);
    EXPECT_EQ(peer.connections(), 1);  // no redirect followed
  }
}

TEST(parley_DefaultTransport, BodyLimitAndOversizedHeaderBlock) {
  RawPeer exact(Replying(RawPeer::Reply("200 OK", "", std::string(4194304, 'x'))));
  EXPECT_EQ(DefaultProviderExchange(exact.url("/"), "k", "{}", {}, 30).body.size(), 4194304u);
  RawPeer over(Replying(RawPeer::Reply("200 OK", "", std::string(4194305, 'x'))));
  EXPECT_EQ(Failure(over.url("/")), "Provider response size limit exceeded");
  // A header block over 64 KiB is dropped, not the reply.
  std::string many;
  for (int i = 0; i < 800; ++i) many += "X-Filler-" + std::to_string(i) + ": " + std::string(80, 'f') + "\r\n";
  RawPeer wordy(Replying(RawPeer::Reply("200 OK", many, "fine")));
  const ProviderExchange exchange = DefaultProviderExchange(wordy.url("/"), "k", "{}", {}, 30);
  EXPECT_EQ(exchange.body, "fine");
  EXPECT_EQ(exchange.headers, "");
  // The bound counts the block as UTF-16 text: 32,768 ASCII characters are 65,536 bytes and
  // still kept, one more is dropped, while 30,000 characters of three UTF-8 bytes each (two as
  // UTF-16) are kept.
  const std::string frame = RawPeer::Reply("200 OK", "X-Filler: \r\n", "fine");
  const std::size_t block = frame.size() - 4;  // the head, without the body
  for (const auto& [extra, kept] : {std::pair{std::size_t{0}, true}, std::pair{std::size_t{1}, false}}) {
    const std::string filler(32768 - block + extra, 'f');
    RawPeer peer(Replying(RawPeer::Reply("200 OK", "X-Filler: " + filler + "\r\n", "fine")));
    const ProviderExchange edge = DefaultProviderExchange(peer.url("/"), "k", "{}", {}, 30);
    EXPECT_EQ(edge.body, "fine");
    EXPECT_EQ(edge.headers.size(), kept ? 32768u : 0u) << extra;
  }
  std::string wide_text;
  for (int i = 0; i < 30000; ++i) wide_text += "\xE4\xB8\xAD";
  RawPeer wide(Replying(RawPeer::Reply("200 OK", "X-Wide: " + wide_text + "\r\n", "fine")));
  EXPECT_NE(DefaultProviderExchange(wide.url("/"), "k", "{}", {}, 30).headers.find(wide_text), std::string::npos);
}

TEST(parley_DefaultTransport, CancelEndsADripFedReplyPromptly) {
  RawPeer drip([](int fd, const std::string&, const std::atomic<bool>& stopping) {
    if (!RawPeer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")) return;
    for (int i = 0; i < 100 && !stopping; ++i) {
      if (!RawPeer::Send(fd, "x")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::atomic<bool> cancelled{false};
  AgentHooks hooks;
  hooks.is_cancelled = [&cancelled] { return cancelled.load(); };
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cancelled_at = Clock::now();
    cancelled = true;
  });
  const std::string message = Failure(drip.url("/"), hooks);
  const auto ended = Clock::now();
  canceller.join();
  EXPECT_EQ(message, "Request cancelled");
  EXPECT_LT(ended - cancelled_at, std::chrono::seconds(1));
}

TEST(parley_DefaultTransport, DeadlineNamesTheStepUnderWay) {
  RawPeer mute([](int, const std::string&, const std::atomic<bool>& stopping) { RawPeer::Hold(stopping); });
  RawPeer stalling([](int fd, const std::string&, const std::atomic<bool>& stopping) {
    HoldAfter(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npart", stopping);
  });
  const std::string tail = " (response allowance 1 seconds; connection/send allowance 15 seconds)";
  for (const auto& [peer, step] : {std::pair{&mute, "response"}, std::pair{&stalling, "read"}}) {
    const auto started = Clock::now();
    EXPECT_EQ(Failure(peer->url("/"), {}, 1), std::string("Provider request timed out during ") + step + tail);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  }
}

TEST(parley_DefaultTransport, APeerThatStopsTakingTheRequestEndsTheSendAfterItsAllowance) {
  // Never reads: once the socket buffers are full the request stops moving.
  RawPeer deaf([](int, const std::string&, const std::atomic<bool>& stopping) { RawPeer::Hold(stopping); }, false);
  const std::string body(32 << 20, 'b');
  const auto started = Clock::now();
  const std::string message =
      test::ErrorText([&] { DefaultProviderExchange(deaf.url("/v1/chat/completions"), "k", body, {}, 300); });
  const auto took = Clock::now() - started;
  EXPECT_EQ(message,
            "Provider request timed out during send (response allowance 300 seconds; connection/send allowance 15 "
            "seconds)");
  EXPECT_GE(took, std::chrono::seconds(kConnectAllowanceSeconds));
  EXPECT_LT(took, std::chrono::seconds(120));  // far below the response allowance
}

TEST(parley_DefaultTransport, FailuresBeforeAndOutsideTheTransfer) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(RawPeer::ClosedPort()) + "/v1";
  EXPECT_EQ(Failure(closed), "HTTP send failed (curl 7)");
  AgentHooks cancelled;
  cancelled.is_cancelled = [] { return true; };
  EXPECT_EQ(Failure(closed, cancelled), "Request cancelled");
  EXPECT_EQ(Failure("http://127.0.0.1/\xFF"), "Invalid UTF-8 path or URL");
  EXPECT_EQ(Failure(""), "Invalid UTF-8 path or URL");
  EXPECT_EQ(Failure(closed, {}, 30, "key-\xC3"), "Invalid UTF-8 path or URL");
  EXPECT_EQ(Failure(closed, {}, 30, "k\r\nX-Injected: 1"), "Invalid API key");
  EXPECT_EQ(Failure("ftp://127.0.0.1/x"), "Invalid endpoint URL");
  EXPECT_EQ(Failure("not a url"), "Invalid endpoint URL");
}

TEST(parley_DefaultTransport, SystemProxySettingsComeFromTheEnvironment) {
  // Set before any thread of this test starts.
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  {
    RawPeer proxy(Replying(RawPeer::Reply("200 OK", "", "via proxy")));
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    const std::string target = "http://127.0.0.1:" + std::to_string(RawPeer::ClosedPort()) + "/v1/chat/completions";
    const ProviderExchange exchange = DefaultProviderExchange(target, "k", "{}", {}, 30);
    EXPECT_EQ(exchange.status, 200);
    EXPECT_EQ(exchange.body, "via proxy");
    EXPECT_EQ(proxy.connections(), 1);
    EXPECT_EQ(proxy.last_request().rfind("POST " + target + " HTTP/1.1\r\n", 0), 0u) << proxy.last_request();
  }
  ::unsetenv("http_proxy");
}

TEST(parley_DefaultTransport, WatchdogRoundRecordsWhyItFired) {
  AgentHooks hooks;
  bool cancel = false;
  hooks.is_cancelled = [&cancel] { return cancel; };
  RequestWatchdog watchdog;
  watchdog.deadline = Clock::now() + std::chrono::hours(1);
  EXPECT_FALSE(CheckWatchdog(watchdog, hooks));
  EXPECT_FALSE(watchdog.fired);
  cancel = true;
  EXPECT_TRUE(CheckWatchdog(watchdog, hooks));
  EXPECT_TRUE(watchdog.fired);
  EXPECT_FALSE(watchdog.timed_out);
  RequestWatchdog expired;
  expired.deadline = Clock::now();
  EXPECT_TRUE(CheckWatchdog(expired, {}));
  EXPECT_TRUE(expired.timed_out);

  const std::int32_t timeout = 60;
  std::atomic<bool> timed_out{false};
  const TransferFailure failure{&hooks, &timed_out, &timeout};
  const auto text = [&](int code) { return test::ErrorText([&] { ExecuteWinHttpRequest(failure, "send", code); }); };
  EXPECT_EQ(text(7), "Request cancelled");
  cancel = false;
  EXPECT_EQ(text(7), "HTTP send failed (curl 7)");
  EXPECT_EQ(text(28), "Provider request timed out during send (response allowance 60 seconds; connection/send allowance 15 seconds)");
  timed_out = true;
  EXPECT_EQ(text(56), "Provider request timed out during send (response allowance 60 seconds; connection/send allowance 15 seconds)");
}

}  // namespace
}  // namespace parley
