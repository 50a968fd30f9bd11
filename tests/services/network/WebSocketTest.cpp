/*
 * Checks the WebSocket client first through its plain functions, the request validator, the
 * handshake header parser and the UTF-8 check, and then over whole connections to a peer that
 * plays a named scenario. A Session holds one client and gathers what its polls return, so a test
 * can wait for one event type and afterwards still check the full sequence. Polling takes events
 * out of the client, so tests that poll the client directly keep those events out of the Session.
 * The number of workers is limited across all clients, so the test of that limit starts from the
 * current count.
 */
#include "services/network/WebSocketClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "services/network/WebSocketWorker.h"
#include "support/WsPeer.h"

namespace drelk::websocket {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Polls until an event of one of `types` arrives (or `limit` passes); every event is kept.
struct Session {
  std::shared_ptr<Client> client;
  // WaitFor returns pointers into this vector, and a later poll may make it grow and move. Use
  // such a pointer before the next wait.
  std::vector<Event> seen;

  // Each call scans from the first event seen, not from where the last call stopped. After "open"
  // has been found, waiting for "open" again returns the same old event, so callers must leave out
  // types they have already met.
  const Event* WaitFor(std::initializer_list<const char*> types, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    std::size_t checked = 0;
    while (true) {
      for (Event& e : client->Poll()) seen.push_back(std::move(e));
      for (; checked < seen.size(); ++checked)
        for (const char* type : types)
          if (seen[checked].type == type) return &seen[checked];
      // Tested after the poll and the scan, so events that are already there are found even if the
      // time is up.
      if (Clock::now() >= deadline) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void WaitFinished() {
    // Does not poll while waiting, so events pile up in the client until the worker ends. The
    // flood case depends on this.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!client->finished && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Collects what the worker queued before it finished, such as its last "close" or "error".
    for (Event& e : client->Poll()) seen.push_back(std::move(e));
  }
  std::vector<std::string> Types() const {
    std::vector<std::string> types;
    for (const Event& e : seen) types.push_back(e.type);
    return types;
  }
};

// The URL is set last, so a caller passes only the extra options, such as `ca_file`. Returns
// without waiting for the connection to open.
Session Open(const test::WsPeer& peer, json request = json::object()) {
  request["url"] = peer.url("/socket?x=1");
  return Session{Client::Connect(request), {}};
}

TEST(WebSocketRequestTest, ValidationRulesInOrder) {
  // An empty message means the request is accepted, as in the last row, where CR LF separates two
  // headers; the control byte in the row above it is refused. The URL scheme must be lower case,
  // while header names match in any case, so "sec-websocket-PROTOCOL" is still caught. A missing
  // URL gets the same message as a wrong scheme.
  const std::pair<json, std::string> cases[] = {
      {json::array(), "WebSocket request must be a table"},
      {{{"url", "ws://127.0.0.1/"}, {"timeout", "5"}}, "Unknown WebSocket option: timeout"},
      {{{"url", "ws://127.0.0.1/"}, {"headers", 5}}, "WebSocket options must be strings"},
      {{{"close", "x"}, {"url", "ws://127.0.0.1/"}}, "Unknown WebSocket option: close"},
      {json::object(), "Use a ws:// or wss:// URL"},
      {{{"url", "WS://127.0.0.1/"}}, "Use a ws:// or wss:// URL"},
      {{{"url", "http://127.0.0.1/"}}, "Use a ws:// or wss:// URL"},
      {{{"url", "ws://127.0.0.1/#part"}}, "WebSocket URLs cannot contain fragments"},
      {{{"url", "ws://u:p@127.0.0.1/"}}, "Use authentication fields instead of credentials in the URL"},
      {{{"url", "ws://127.0.0.1/"}, {"ca_file", "ca.pem"}}, "ca_file must be an absolute path"},
      {{{"url", "ws://127.0.0.1/"}, {"headers", "Content-Length: 1"}},
       "libcurl manages Content-Length and Transfer-Encoding"},
      {{{"url", "ws://127.0.0.1/"}, {"headers", "sec-websocket-PROTOCOL: chat"}},
       "WebSocket handshake headers are managed by the transport"},
      {{{"url", "ws://127.0.0.1/"}, {"headers", "Host: other"}}, "WebSocket handshake headers are managed by the transport"},
      {{{"url", "ws://127.0.0.1/"}, {"headers", "X-A: b\x01"}}, "Invalid control byte in header"},
      {{{"url", "wss://127.0.0.1:9/path"}, {"headers", "X-A: b\r\nX-B: c"}}, ""},
  };
  for (const auto& [request, message] : cases) EXPECT_EQ(ValidateWebSocketRequest(request), message) << request.dump();
  try {
    // Connect applies the same rules, but throws the message instead of returning it.
    Client::Connect({{"url", "http://x/"}});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Use a ws:// or wss:// URL");
  }
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("\xc3\xa9\xf0\x9f\x98\x80"));
  // In order: an overlong form, a surrogate, a code point above U+10FFFF, a sequence cut short and
  // a continuation byte on its own.
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"})
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
}

TEST(WebSocketRequestTest, HandshakeHeaderRules) {
  HandshakeHeaders h;
  // Returns the line's full length if it was taken and 0 if it was refused. The state in `h`
  // carries over from line to line.
  auto feed = [&](const std::string& line) { return OnHandshakeHeader(line.data(), line.size(), h); };
  EXPECT_EQ(feed("HTTP/1.1 101 Switching Protocols\r\n"), 34u);
  EXPECT_EQ(h.status, 101);
  feed("Connection: keep-alive\r\n");
  feed("connection:  Upgrade \r\n");
  feed("Upgrade: WebSocket\r\n");
  // The token comes from the second of two Connection lines, with extra blanks and a capital
  // letter. A repeated header must therefore add to the first one, not replace it.
  EXPECT_TRUE(HeaderHasToken(h, "connection", "upgrade"));
  EXPECT_TRUE(HeaderHasToken(h, "upgrade", "websocket"));
  EXPECT_FALSE(HeaderHasToken(h, "missing", "x"));
  // Three malformed lines: one starting with a blank (a folded header), one with an empty name and
  // one without a colon.
  EXPECT_EQ(feed(" folded\r\n"), 0u);
  EXPECT_EQ(feed(":x\r\n"), 0u);
  EXPECT_EQ(feed("nocolon\r\n"), 0u);
  feed("Sec-WebSocket-Accept: a\r\n");
  feed("Sec-WebSocket-Accept: a\r\n");
  // Even a repeat with the same value is marked.
  EXPECT_TRUE(h.duplicate_accept);
  feed("HTTP/1.1 101 Switching Protocols\r\n");  // a new response starts afresh
  EXPECT_FALSE(h.duplicate_accept);
  EXPECT_TRUE(h.headers.empty());
  HandshakeHeaders big;
  // 7 bytes of name, 65527 of value and 2 of line end make exactly 65536, which is still accepted.
  // The two bytes of the next line go over, so the limit applies to the headers as a whole and not
  // to a single line.
  const std::string line = "X-Big: " + std::string(65536 - 9, 'x') + "\r\n";
  EXPECT_EQ(OnHandshakeHeader(line.data(), line.size(), big), line.size());
  EXPECT_EQ(OnHandshakeHeader("\r\n", 2, big), 0u);
}

TEST(WebSocketTest, HandshakeAnswers) {
  // The flag tells whether the connection should open in that scenario.
  const std::pair<const char*, bool> cases[] = {
      {"echo", true},        {"token-case", true}, {"continue", true},    {"wrong-accept", false},
      {"two-accepts", false}, {"extensions", false}, {"protocol", false}, {"big-headers", false},
      {"status-200", false},
  };
  for (const auto& [scenario, opens] : cases) {
    test::WsPeer peer(scenario);
    ASSERT_TRUE(peer.ready()) << peer.failure();
    Session s = Open(peer);
    const Event* first = s.WaitFor({"open", "error", "close"});
    ASSERT_NE(first, nullptr) << scenario;
    EXPECT_EQ(first->type, opens ? "open" : "error") << scenario << ": " << first->data;
    if (opens) {
      EXPECT_EQ(first->data, "Connected");
      s.client->Cancel();
    } else if (std::string(scenario) != "big-headers" && std::string(scenario) != "status-200") {
      // The two scenarios left out of this branch must still end in an error, but their text and
      // code are not pinned here.
      EXPECT_EQ(first->data, "Invalid WebSocket upgrade response") << scenario;
      // 1006 is the code for a connection that ended without a close frame; here it never became a
      // WebSocket at all.
      EXPECT_EQ(first->code, 1006);
    }
    s.WaitFinished();
    EXPECT_TRUE(s.client->finished);
  }
}

TEST(WebSocketTest, MessagesBothWays) {
  test::WsPeer peer("echo");
  ASSERT_TRUE(peer.ready()) << peer.failure();
  Session s = Open(peer);
  ASSERT_NE(s.WaitFor({"open"}), nullptr);
  // Send returns the message's number, counted from 1 for each client.
  EXPECT_EQ(s.client->Send("hello \xc3\xa9", false), 1u);
  // The length is given explicitly because the data starts with a NUL byte, which would otherwise
  // end the string at once.
  EXPECT_EQ(s.client->Send(std::string("\0\1\2", 3), true), 2u);
  // Exactly the limit, so it must pass both ways; one byte more is refused further down.
  const std::string big(kMaxMessageBytes, 'm');
  EXPECT_EQ(s.client->Send(big, false), 3u);
  std::vector<Event> messages;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (messages.size() < 3 && Clock::now() < deadline) {
    // Polls the client directly, so these events do not reach `s.seen` and cannot satisfy a later
    // WaitFor.
    for (Event& e : s.client->Poll()) {
      if (e.type == "message") messages.push_back(e);
      if (e.type == "sent") { EXPECT_GE(e.id, 1u); }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].data, "hello \xc3\xa9");
  EXPECT_FALSE(messages[0].binary);
  EXPECT_EQ(messages[1].data, std::string("\0\1\2", 3));
  EXPECT_TRUE(messages[1].binary);
  EXPECT_EQ(messages[2].data.size(), kMaxMessageBytes);

  // Turns the exception into its text, so a refusal can be compared like a value; "accepted" means
  // nothing was thrown.
  auto refusal = [&](std::string data, bool binary) {
    try {
      s.client->Send(std::move(data), binary);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(refusal(std::string(kMaxMessageBytes + 1, 'x'), true), "Message exceeds 1 MiB");
  EXPECT_EQ(refusal("\xff", false), "Text message must be valid UTF-8");

  // Client close answered by the peer's echo of 1000.
  s.client->Close();
  // Sending is refused from the moment Close is called, even if the peer has not answered yet.
  EXPECT_EQ(refusal("late", false), "WebSocket is not open");
  const Event* close = s.WaitFor({"close", "error"});
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->type, "close");
  EXPECT_EQ(close->code, 1000);
  s.WaitFinished();
}

// A broken frame fails the connection: the client reports the error with the close code it
// sent the server (1002 for the framing rules, 1007 for bad text), and nothing of the broken
// frame reaches the script.
TEST(WebSocketTest, IncomingFramesAndTheirFaults) {
  struct Case {
    const char* scenario;
    const char* type;
    std::string data;
    int code;
  };
  // A close frame without a payload is reported as 1005, yet a frame that carries 1005, 1006 or
  // 1015 is an error, because these codes are reserved for local use. 999, 2000 and 5000 lie
  // outside the accepted ranges, while 1012 and 4000 pass. Code 0 goes with plain messages.
  const Case cases[] = {
      {"fragments", "message", "one two three", 0},
      {"bad-utf8", "error", "Incoming text is not UTF-8", 1007},
      {"ping", "message", "pong:are you there", 0},
      {"close-empty", "close", "", 1005},
      {"close-code-1012", "close", "why", 1012},
      {"close-code-4000", "close", "why", 4000},
      {"close-code-1005", "error", "Invalid close code or UTF-8 reason", 1002},
      {"close-code-1006", "error", "Invalid close code or UTF-8 reason", 1002},
      {"close-code-1015", "error", "Invalid close code or UTF-8 reason", 1002},
      {"close-code-999", "error", "Invalid close code or UTF-8 reason", 1002},
      {"close-code-2000", "error", "Invalid close code or UTF-8 reason", 1002},
      {"close-code-5000", "error", "Invalid close code or UTF-8 reason", 1002},
      {"reset", "close", "Peer closed without handshake", 1006},
      {"masked", "error", "Masked WebSocket frame from the server", 1002},
      {"rsv1", "error", "Reserved WebSocket frame bits set", 1002},
      {"rsv3", "error", "Reserved WebSocket frame bits set", 1002},
      {"opcode-3", "error", "Invalid data frame", 1002},
      {"opcode-11", "error", "Invalid data frame", 1002},
      {"continuation-first", "error", "Invalid data frame", 1002},
      {"text-inside-message", "error", "Invalid data frame", 1002},
      {"fragmented-ping", "error", "Invalid data frame", 1002},
      {"long-ping", "error", "Invalid data frame", 1002},
      {"close-one-byte", "error", "Invalid close frame", 1002},
  };
  for (const Case& c : cases) {
    test::WsPeer peer(c.scenario);
    ASSERT_TRUE(peer.ready()) << peer.failure();
    Session s = Open(peer);
    ASSERT_NE(s.WaitFor({"open"}), nullptr) << c.scenario;
    // "open" is left out because it is already in `seen` and would match at once.
    const Event* event = s.WaitFor({"message", "close", "error"});
    ASSERT_NE(event, nullptr) << c.scenario;
    EXPECT_EQ(event->type, c.type) << c.scenario;
    EXPECT_EQ(event->data, c.data) << c.scenario;
    EXPECT_EQ(event->code, c.code) << c.scenario;
    // Needed for the rows that end in a message, where the connection is still up.
    s.client->Cancel();
    s.WaitFinished();
    if (std::string(c.type) == "error") {
      // The error is the last event: the cancel above adds no "close" after it.
      EXPECT_EQ(s.Types(), (std::vector<std::string>{"open", "error"})) << c.scenario;
      // The peer receives the client's close frame on its own schedule, so it has to be waited
      // for.
      EXPECT_TRUE(test::WaitFor([&] { return !peer.ClientClose().empty(); }, 10)) << c.scenario;
      // The payload is the code alone, high byte first and without a reason: 1002 is 0x03EA, so
      // the bytes are 03 and EA.
      EXPECT_EQ(peer.ClientClose(), std::string({char(c.code >> 8), char(c.code & 0xff)})) << c.scenario;
    }
    // A PING is answered and gives no event of its own.
    if (std::string(c.scenario) == "ping") { EXPECT_EQ(s.Types(), (std::vector<std::string>{"open", "message"})); }
    if (std::string(c.scenario) == "fragments") { EXPECT_EQ(s.Types(), (std::vector<std::string>{"open", "message"})); }
  }

  test::WsPeer big("big");
  ASSERT_TRUE(big.ready());
  Session s = Open(big);
  // The peer's first message is exactly at the limit and gets through; the one after it is too
  // large and ends the connection.
  const Event* first = s.WaitFor({"message", "error"});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->type, "message");
  EXPECT_EQ(first->data.size(), kMaxMessageBytes);
  // Waits for "error" alone, since the message is still in `seen` and would be found again.
  const Event* second = s.WaitFor({"error"});
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->data, "Incoming message exceeds 1 MiB");
  EXPECT_EQ(second->code, 1009);
}

TEST(WebSocketTest, ClosingHandshakes) {
  {
    test::WsPeer peer("close-1001");
    Session s = Open(peer);
    ASSERT_NE(s.WaitFor({"open"}), nullptr);
    s.client->Close();
    const Event* close = s.WaitFor({"close", "error"});
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->type, "close");
    // The reported code and reason are the peer's own, not the ones the client sent.
    EXPECT_EQ(close->code, 1001);
    EXPECT_EQ(close->data, "bye");
  }
  {
    test::WsPeer peer("silent-close");
    Session s = Open(peer);
    ASSERT_NE(s.WaitFor({"open"}), nullptr);
    const auto start = Clock::now();
    s.client->Close();
    const Event* close = s.WaitFor({"close", "error"});
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->data, "Close handshake timed out");
    EXPECT_EQ(close->code, 1006);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    // Wide bounds around the client's time limit: the lower one shows that it really waits for an
    // answer, the upper one that it gives up by itself.
    EXPECT_GT(waited, 1.5);
    EXPECT_LT(waited, 10.0);
  }
  {
    // Closed before the connection opened.
    test::WsPeer peer("echo");
    json request = {{"url", peer.url()}};
    Session s{Client::Connect(request), {}};
    s.client->Close();
    // The close may come before or after the handshake completes. Either way the last event is
    // "close"; the code is pinned only if the connection was cancelled first.
    s.WaitFinished();
    ASSERT_FALSE(s.seen.empty());
    EXPECT_EQ(s.seen.back().type, "close");
    if (s.seen.back().data == "Connection cancelled") { EXPECT_EQ(s.seen.back().code, 1000); }
  }
}

TEST(WebSocketTest, Limits) {
  {
    test::WsPeer peer("flood");
    Session s = Open(peer);
    // Nothing is polled during this second, so the peer can fill the event queue.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    s.WaitFinished();
    ASSERT_FALSE(s.seen.empty());
    EXPECT_EQ(s.seen.back().type, "error");
    EXPECT_EQ(s.seen.back().code, 1009);
    EXPECT_EQ(s.seen.back().data, "Receive queue exceeded; connection closed");
    // The final error is added on top of the full queue; otherwise the script would never learn
    // why the connection ended.
    EXPECT_EQ(s.seen.size(), kMaxEvents + 1);
  }
  {
    test::WsPeer peer("echo");
    std::vector<std::shared_ptr<Client>> clients;
    // Workers of earlier tests may still be ending, so only the remaining places are filled, and
    // the count has to come back to this value.
    const int before = ActiveWebSocketWorkers();
    for (int i = before; i < kMaxWorkers; ++i) clients.push_back(Client::Connect({{"url", peer.url()}}));
    EXPECT_EQ(ActiveWebSocketWorkers(), kMaxWorkers);
    try {
      Client::Connect({{"url", peer.url()}});
      FAIL() << "a 33rd worker was admitted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Too many active WebSocket workers");
    }
    // The refused Connect must not leave the count raised.
    EXPECT_EQ(ActiveWebSocketWorkers(), kMaxWorkers);
    for (auto& client : clients) client->Cancel();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // A worker counts until it has ended, not just until it is cancelled, so the count falls with
    // a delay.
    while (ActiveWebSocketWorkers() > before && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ActiveWebSocketWorkers(), before);
  }
  {
    // A peer that stops reading: the queue fills up to 64 messages.
    test::WsPeer peer("no-read");
    Session s = Open(peer);
    ASSERT_NE(s.WaitFor({"open"}), nullptr);
    // Messages of 32 KiB: 64 of them stay below the byte limit, so the count limit is the one
    // met. Sending goes on until the socket is full and the queue stays at 64.
    const std::string chunk(32 * 1024, 'q');
    auto queued = [&] {
      // The worker takes messages from this queue on its own thread, so its size is read under the
      // client's mutex.
      std::lock_guard<std::mutex> lock(s.client->mutex);
      return s.client->outgoing.size();
    };
    std::string refusal;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      try {
        s.client->Send(chunk, false);
        // Sends without a pause until one is refused. After the pause below, a queue that is still
        // full means the socket takes no more; a shorter one means the worker moved some messages
        // on, and sending resumes.
        continue;
      } catch (const std::runtime_error& e) {
        refusal = e.what();
      }
      // The "sent" events are taken away, or they would overflow the event queue.
      s.client->Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // The worker may have sent more during the pause, which leaves new "sent" events.
      s.client->Poll();
      if (queued() == kMaxOutgoing) break;
    }
    for (Event& e : s.client->Poll())
      if (e.type != "sent") s.seen.push_back(std::move(e));
    EXPECT_EQ(refusal, "WebSocket send queue is full") << s.seen.back().type << " " << s.seen.back().data;
    EXPECT_EQ(queued(), kMaxOutgoing);
    try {
      // A single byte is refused too, so it is the number of messages that counts here, not their
      // size.
      s.client->Send("x", false);
      ADD_FAILURE() << "the 65th message was queued";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "WebSocket send queue is full");
    }
    s.client->Cancel();
    s.WaitFinished();
  }
}

TEST(WebSocketTest, SecureConnections) {
  test::WsPeer peer("echo", true);
  ASSERT_TRUE(peer.ready()) << peer.failure();
  Session trusted = Open(peer, {{"ca_file", peer.caFile()}});
  const Event* open = trusted.WaitFor({"open", "error"});
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->type, "open") << open->data;
  trusted.client->Send("over tls", false);
  const Event* echo = trusted.WaitFor({"message"});
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->data, "over tls");
  trusted.client->Cancel();
  trusted.WaitFinished();

  // The same peer without its CA file: the connection must fail before "open" is reported.
  Session untrusted = Open(peer);
  const Event* failed = untrusted.WaitFor({"open", "error"});
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->type, "error");
  EXPECT_EQ(failed->code, 1006);
  untrusted.WaitFinished();
}

}  // namespace
}  // namespace drelk::websocket
