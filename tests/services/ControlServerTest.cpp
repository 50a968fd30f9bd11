// The control server with real clients on 127.0.0.1 (raw sockets speaking HTTP and WebSocket);
// the test thread builds the dispatcher and pumps, as the frame loop does in the program.
#include "services/ControlServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <future>
#include <thread>

#include "base/EventBus.h"
#include "services/ControlDispatcher.h"
#include "support/NoEditor.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kRead(32, 'r');
const std::string kEdit(40, 'e');
const std::string kTelemetry(48, 't');

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Exactly n bytes, or fewer when the peer closes.
std::string ReadBytes(int fd, std::size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

struct HttpReply {
  int status = 0;
  std::string head;
  std::string body;
};

// One request on its own connection ("Connection: close"), the reply read to the end.
HttpReply Http(int port, const std::string& method, const std::string& path, const std::vector<std::string>& headers,
               const std::string& body = {}) {
  HttpReply reply;
  const int fd = Connect(port);
  if (fd < 0) return reply;
  std::string request = method + " " + path + " HTTP/1.1\r\nConnection: close\r\n";
  for (const std::string& h : headers) request += h + "\r\n";
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  SendAll(fd, request);
  std::string all;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) break;
    all.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  const std::size_t end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  reply.status = std::stoi(all.substr(9, 3));
  reply.head = all.substr(0, end);
  reply.body = all.substr(end + 4);
  return reply;
}

std::string Bearer(const std::string& token) { return "Authorization: Bearer " + token; }

// A WebSocket client on a raw socket: masked frames out, the server's frames read back.
struct Stream {
  int fd = -1;
  bool Open(int port, const std::string& token) {
    fd = Connect(port);
    if (fd < 0) return false;
    SendAll(fd, "GET /api/v1/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                    Bearer(token) + "\r\n\r\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      const std::string c = ReadBytes(fd, 1);
      if (c.empty()) return false;
      head += c;
    }
    return head.rfind("HTTP/1.1 101", 0) == 0;
  }
  void Send(unsigned char opcode, const std::string& payload) {
    std::string frame(1, static_cast<char>(0x80 | opcode));
    const std::size_t n = payload.size();
    if (n < 126) {
      frame += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(n >> 8);
      frame += static_cast<char>(n & 0xFF);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    SendAll(fd, frame);
  }
  // Opcode and payload of the next frame; opcode -1 when the connection ended.
  std::pair<int, std::string> Read() {
    const std::string h = ReadBytes(fd, 2);
    if (h.size() < 2) return {-1, {}};
    uint64_t n = static_cast<unsigned char>(h[1]) & 0x7F;
    if (n == 126) {
      const std::string e = ReadBytes(fd, 2);
      n = (static_cast<unsigned char>(e[0]) << 8) | static_cast<unsigned char>(e[1]);
    } else if (n == 127) {
      const std::string e = ReadBytes(fd, 8);
      n = 0;
      for (char c : e) n = (n << 8) | static_cast<unsigned char>(c);
    }
    return {static_cast<unsigned char>(h[0]) & 0x0F, ReadBytes(fd, n)};
  }
  ~Stream() {
    if (fd >= 0) ::close(fd);
  }
};

// A started server whose dispatcher belongs to the test thread; the handler echoes.
struct Served {
  EventBus bus;
  ControlDispatcher dispatcher{"/ws", test::NoDocuments(), bus};
  ControlServer server{dispatcher};
  std::atomic<int> handled{0};
  std::atomic<int> wakes{0};
  std::chrono::milliseconds handlerTime{0};

  Served() {
    dispatcher.SetInterfaceHandler([this](ControlAccess access, const json& request) {
      ++handled;
      if (handlerTime.count() > 0) std::this_thread::sleep_for(handlerTime);
      return json{{"ok", true}, {"result", {{"access", static_cast<int>(access)}, {"request", request}}}};
    });
    server.SetWakeHandler([this] { ++wakes; });
    std::string error;
    EXPECT_TRUE(server.Start(0, {kRead, kEdit, kTelemetry}, error)) << error;
  }
  int port() const { return server.Port(); }

  // Runs `client` on another thread while this one pumps, as the frame loop would.
  template <class F>
  auto Pumping(F client) {
    auto result = std::async(std::launch::async, client);
    while (result.wait_for(1ms) != std::future_status::ready) server.Pump();
    return result.get();
  }
  HttpReply Call(const std::string& body, const std::string& token = kRead) {
    return Pumping([&] { return Http(port(), "POST", "/api/v1/call", {Bearer(token)}, body); });
  }
  void WaitForWakes(int n) {
    for (int i = 0; i < 2000 && wakes < n; ++i) std::this_thread::sleep_for(5ms);
  }
};

TEST(control_server, StartChecksPortAndTokensInOrder) {
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len);
  const int heldPort = ntohs(addr.sin_port);

  const std::string tokens = "API tokens must contain 32..256 URL-safe alphanumeric characters";
  struct Case {
    int port;
    ControlTokens tokens;
    std::string error;  // empty: starts
  };
  const std::vector<Case> cases = {
      {0, {std::string(32, 'a'), "", ""}, ""},
      {0, {std::string(256, 'a'), "", ""}, ""},
      {0, {std::string(31, 'a'), "", ""}, tokens},
      {0, {std::string(257, 'a'), "", ""}, tokens},
      {0, {std::string(31, 'a') + "+", "", ""}, tokens},
      {0, {std::string(31, 'a') + "=", "", ""}, tokens},
      {0, {kRead, std::string(31, 'b') + ".", ""}, tokens},
      {0, {kRead, "", std::string(31, 'c') + "/"}, tokens},
      {0, {"", "", ""}, "API requires DRELK_API_TOKEN, DRELK_API_EDIT_TOKEN or DRELK_API_TELEMETRY_TOKEN"},
      {0, {kRead, "", kRead}, "API capability tokens must be distinct"},
      {0, {kRead, kRead, ""}, "API capability tokens must be distinct"},
      {0, {"", kEdit, kEdit}, "API capability tokens must be distinct"},
      {0, {"", "", kTelemetry}, ""},
      {-1, {kRead, "", ""}, "API port must be 0..65535"},
      {65536, {kRead, "", ""}, "API port must be 0..65535"},
      {65536, {"short", "", ""}, "API port must be 0..65535"},  // the port is checked first
      {heldPort, {kRead, "", ""}, "Cannot bind local API port"},
  };
  for (const Case& c : cases) {
    EventBus bus;
    ControlDispatcher dispatcher("/ws", test::NoDocuments(), bus);
    ControlServer server(dispatcher);
    std::string error;
    const bool ok = server.Start(c.port, c.tokens, error);
    EXPECT_EQ(ok, c.error.empty()) << c.port << " " << c.tokens.read.size() << " " << error;
    EXPECT_EQ(error, c.error) << c.port << " " << c.tokens.read.size();
    if (ok) {
      EXPECT_GT(server.Port(), 0);
      EXPECT_FALSE(server.Start(0, {kRead, "", ""}, error));
      EXPECT_EQ(error, "API already started");
    } else {
      EXPECT_EQ(server.Port(), -1);
    }
    server.StopControlServer();
    server.StopControlServer();  // again: nothing left to do
  }
  ::close(held);
}

// Another socket of the same user, even one asking to share the port, cannot bind it.
TEST(control_server, NoOtherSocketCanBindItsPort) {
  Served s;
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(s.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  ::close(other);
}

TEST(control_server, RefusesWithoutAValidTokenOrFromABrowser) {
  Served s;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port());
  struct Case {
    std::string method;
    std::string path;
    std::vector<std::string> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/v1/call", {host}, 403},
      {"GET", "/nope", {host}, 403},
      {"GET", "/nope", {host, Bearer(kRead)}, 404},
      {"GET", "/api/v1/status", {host, Bearer(kRead)}, 200},
      {"GET", "/api/v1/status", {"Host: localhost", Bearer(kEdit)}, 200},
      {"GET", "/api/v1/status", {"Host: localhost:" + std::to_string(s.port()), Bearer(kTelemetry)}, 200},
      {"GET", "/api/v1/status", {Bearer(kRead)}, 200},  // no Host at all
      {"GET", "/api/v1/status", {host, Bearer(kRead), "Origin: http://127.0.0.1"}, 403},
      {"GET", "/api/v1/status", {host, Bearer(kRead), "origin: null"}, 403},
      {"GET", "/api/v1/status", {"Host: evil.example", Bearer(kRead)}, 403},
      {"GET", "/api/v1/status", {"Host: evil.example:" + std::to_string(s.port()), Bearer(kRead)}, 403},
      {"GET", "/api/v1/status", {"Host: 127.0.0.1.evil.example", Bearer(kRead)}, 403},
      {"GET", "/api/v1/status", {host, "Authorization: bearer " + kRead}, 403},
      {"GET", "/api/v1/status", {host, "Authorization: Bearer  " + kRead}, 403},
      {"GET", "/api/v1/status", {host, "Authorization: Bearer " + kRead + "x"}, 403},
      {"GET", "/api/v1/status", {host, "Authorization: Bearer " + kRead.substr(1)}, 403},
      {"GET", "/api/v1/status", {host, "Authorization: " + kRead}, 403},
  };
  for (const Case& c : cases) {
    const HttpReply r = s.Pumping([&] { return Http(s.port(), c.method, c.path, c.headers); });
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.headers.back();
    for (const std::string& token : {kRead, kEdit, kTelemetry}) {
      EXPECT_EQ(r.body.find(token), std::string::npos) << r.body;
      EXPECT_EQ(r.head.find(token), std::string::npos) << r.head;
    }
    if (c.status == 403) {
      EXPECT_EQ(r.body,
                R"({"error":{"code":"forbidden","message":"Valid bearer token and non-browser client required"},"ok":false})");
      EXPECT_NE(r.head.find("Cache-Control: no-store"), std::string::npos) << r.head;
      EXPECT_NE(r.head.find("Content-Type: application/json"), std::string::npos) << r.head;
    }
  }
  // The proved capability reaches the main thread with the call.
  const std::vector<std::pair<std::string, int>> accesses = {{kRead, 0}, {kEdit, 1}, {kTelemetry, 2}};
  for (const auto& [token, access] : accesses) {
    const HttpReply r = s.Call(R"({"method":"x"})", token);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["result"]["access"], access) << r.body;
  }
  EXPECT_EQ(s.handled, 7);  // four status calls and three calls
}

TEST(control_server, ParsesWithADepthGuardAndABodyLimit) {
  Served s;
  auto nested = [](int levels, const std::string& core) {
    return std::string(static_cast<std::size_t>(levels), '[') + core + std::string(static_cast<std::size_t>(levels), ']');
  };
  const std::string tooDeep = R"({"error":{"code":"invalid_json","message":"JSON nesting exceeds 32 levels"},"ok":false})";
  const std::string notJson = R"({"error":{"code":"invalid_json","message":"Expected a JSON request"},"ok":false})";
  struct Case {
    std::string body;
    int status;
    std::string reply;  // empty: queued and answered by the handler
  };
  const std::vector<Case> cases = {
      {nested(32, "1"), 200, ""},
      {nested(33, "1"), 400, tooDeep},
      {nested(33, ""), 200, ""},
      {nested(34, ""), 400, tooDeep},
      {std::string(100000, '['), 400, tooDeep},
      {"", 400, notJson},
      {"{", 400, notJson},
      {"{}x", 400, notJson},
      {"[]", 200, ""},
      {"3", 200, ""},
  };
  for (const Case& c : cases) {
    const HttpReply r = s.Call(c.body);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 40);
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply) << c.body.substr(0, 40);
    }
  }
  EXPECT_EQ(s.handled, 4);
  const HttpReply big = s.Call("\"" + std::string(1048576, 'a') + "\"");
  EXPECT_EQ(big.status, 413);
}

// Strings that are not UTF-8 in a reply still reach the caller, with U+FFFD in their place.
TEST(control_server, RepliesWithBadUtf8AreStillSent) {
  Served s;
  s.dispatcher.SetInterfaceHandler([](ControlAccess, const json&) {
    return json{{"ok", true}, {"result", std::string("a\xFF" "b")}};
  });
  const HttpReply r = s.Call(R"({"method":"x"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true,\"result\":\"a\xEF\xBF\xBD" "b\"}");
}

TEST(control_server_queue, PumpTakesFourCallsAFrameAndNoneAfterTwoMilliseconds) {
  Served s;
  std::vector<std::future<HttpReply>> calls;
  for (int i = 0; i < 6; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return Http(s.port(), "POST", "/api/v1/call", {Bearer(kRead)}, "{}"); }));
  // Only four workers: the first four calls are queued, the other two follow as they finish.
  s.WaitForWakes(4);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.server.Pump(), 4);
  s.WaitForWakes(6);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.server.Pump(), 2);
  for (auto& c : calls) EXPECT_EQ(c.get().status, 200);

  s.handlerTime = 3ms;
  calls.clear();
  for (int i = 0; i < 3; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return Http(s.port(), "POST", "/api/v1/call", {Bearer(kRead)}, "{}"); }));
  s.WaitForWakes(9);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.server.Pump(), 1);  // the first call always runs; its 3 ms end the frame
  EXPECT_EQ(s.server.Pump(), 1);
  EXPECT_EQ(s.server.Pump(), 1);
  for (auto& c : calls) EXPECT_EQ(c.get().status, 200);
  EXPECT_EQ(s.server.Pump(), 0);
}

TEST(control_server_queue, AnUnclaimedCallExpiresAndNeverRuns) {
  Served s;
  const auto start = std::chrono::steady_clock::now();
  const HttpReply r = Http(s.port(), "POST", "/api/v1/call", {Bearer(kRead)}, "{}");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":{"code":"timeout","message":"Request expired before execution"},"ok":false})");
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 20s);
  EXPECT_EQ(s.server.Pump(), 1);  // dropped unexecuted, still counted
  EXPECT_EQ(s.handled, 0);
  // The status route answers 200 even for an error reply.
  EXPECT_EQ(Http(s.port(), "GET", "/api/v1/status", {Bearer(kRead)}).status, 200);
}

// 32 expired calls fill the queue (four workers, eight rounds of three seconds); the 33rd is
// refused at once.
TEST(control_server_queue, TheThirtyThirdWaitingCallIsBusy) {
  Served s;
  std::vector<std::future<void>> workers;
  for (int w = 0; w < 4; ++w)
    workers.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < 8; ++i) Http(s.port(), "POST", "/api/v1/call", {Bearer(kRead)}, "{}");
    }));
  for (auto& w : workers) w.get();
  const HttpReply r = Http(s.port(), "POST", "/api/v1/call", {Bearer(kRead)}, "{}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":{"code":"busy","message":"Server stopping or queue full"},"ok":false})");
  EXPECT_EQ(s.server.Pump(), 4);
  EXPECT_EQ(s.handled, 0);
}

TEST(control_server_queue, StopAnswersWaitingCallsAndClosesStreams) {
  Served s;
  Stream stream;
  ASSERT_TRUE(stream.Open(s.port(), kRead));
  auto waiting = std::async(std::launch::async, [&] { return Http(s.port(), "POST", "/api/v1/call", {Bearer(kRead)}, "{}"); });
  s.WaitForWakes(1);
  const auto start = std::chrono::steady_clock::now();
  s.server.StopControlServer();
  const HttpReply r = waiting.get();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":{"code":"stopped","message":"Server stopped before execution"},"ok":false})");
  const auto [opcode, payload] = stream.Read();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // at once; generous for a loaded machine
  EXPECT_EQ(opcode, 8);
  EXPECT_EQ(payload, std::string("\x03\xE8", 2));
  EXPECT_EQ(s.handled, 0);
  EXPECT_EQ(Connect(s.port()), -1);  // nothing listens
}

TEST(control_server_stream, TextMessagesAreCallsAndBinaryOnesAreRefused) {
  Served s;
  Stream stream;
  ASSERT_TRUE(stream.Open(s.port(), kEdit));
  stream.Send(0x2, "{}");
  auto [opcode, payload] = s.Pumping([&] { return stream.Read(); });
  EXPECT_EQ(opcode, 1);
  EXPECT_EQ(payload, R"({"error":{"code":"invalid_argument","message":"Text JSON messages required"},"ok":false})");
  stream.Send(0x1, R"({"method":"m"})");
  std::tie(opcode, payload) = s.Pumping([&] { return stream.Read(); });
  EXPECT_EQ(opcode, 1);
  EXPECT_EQ(json::parse(payload)["result"]["access"], 1) << payload;
  stream.Send(0x1, "{");
  std::tie(opcode, payload) = s.Pumping([&] { return stream.Read(); });
  EXPECT_EQ(payload, R"({"error":{"code":"invalid_json","message":"Expected a JSON request"},"ok":false})");
  // A message above 1 MiB ends the stream without an answer.
  stream.Send(0x1, "\"" + std::string(1048576, 'a') + "\"");
  std::tie(opcode, payload) = s.Pumping([&] { return stream.Read(); });
  EXPECT_NE(opcode, 1);
  EXPECT_EQ(s.handled, 1);
}

TEST(control_server_stream, AFifthConnectionIsServedOnceAStreamCloses) {
  Served s;
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<Stream>());
    ASSERT_TRUE(streams.back()->Open(s.port(), kRead));
  }
  auto fifth = std::async(std::launch::async, [&] { return Http(s.port(), "POST", "/api/v1/call", {Bearer(kRead)}, "{}"); });
  for (int i = 0; i < 40; ++i) {
    s.server.Pump();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(fifth.wait_for(0ms), std::future_status::timeout);  // all four workers are busy
  EXPECT_EQ(s.handled, 0);
  streams.front()->Send(0x8, std::string("\x03\xE8", 2));  // close
  streams.erase(streams.begin());
  while (fifth.wait_for(1ms) != std::future_status::ready) s.server.Pump();
  EXPECT_EQ(fifth.get().status, 200);
  EXPECT_EQ(s.handled, 1);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// Debian's Python WebSocket client as the peer: a call answered over the stream, then the
// server's stop closes the stream with 1000.
TEST(control_server_stream, APythonClientIsAnsweredAndClosedNormallyOnStop) {
  test::TempDir dir;
  Served s;
  const fs::path replied = dir / "replied";
  const std::string script = R"(
import asyncio, sys, websockets
async def main():
    async with websockets.connect(sys.argv[1], extra_headers={"Authorization": "Bearer " + sys.argv[2]}) as ws:
        await ws.send('{"method":"m","id":"p"}')
        print(await ws.recv(), flush=True)
        open(sys.argv[3], "w").close()
        try:
            await ws.recv()
        except websockets.ConnectionClosed as closed:
            print("closed", closed.code, flush=True)
asyncio.run(main())
)";
  test::WriteFile(dir / "client.py", script);
  auto client = std::async(std::launch::async, [&] {
    return test::RunProgram({"/usr/bin/python3", (dir / "client.py").string(),
                             "ws://127.0.0.1:" + std::to_string(s.port()) + "/api/v1/stream", kTelemetry,
                             replied.string()},
                            {}, {}, 60);
  });
  while (!fs::exists(replied) && client.wait_for(1ms) != std::future_status::ready) s.server.Pump();
  s.server.StopControlServer();
  const test::ProgramResult r = client.get();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(R"("access":2)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("closed 1000"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// Thirty clients that send their request head a byte every one and a half seconds (each byte
// within the read time-out) hold no worker: a valid call is answered at once. A head still
// incomplete when its bound has passed is closed.
TEST(control_server, SlowHeadsHoldNoWorkerAndAreClosedOnceTheirBoundPasses) {
  Served s;
  const std::string head = "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Bearer(kRead) + "\r\n\r\n";
  std::vector<int> slow;
  const auto firstConnect = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) {
    slow.push_back(Connect(s.port()));
    ASSERT_GE(slow.back(), 0);
  }
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    for (std::size_t at = 0; at < head.size() && !done; ++at) {
      for (int fd : slow) ::send(fd, head.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 15 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(1600ms);  // every slow client has sent a byte or two
  const auto asked = std::chrono::steady_clock::now();
  const HttpReply r = s.Pumping([&] { return Http(s.port(), "GET", "/api/v1/status", {Bearer(kRead)}); });
  EXPECT_EQ(r.status, 200) << r.body;
  // Two seconds at most; twice that leaves room for sanitizers on a loaded machine (held
  // workers would make it wait for ever, or refuse it).
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
  EXPECT_EQ(s.handled, 1);

  // Closed by the server: the read sees the end (or a reset) once the bound has passed.
  auto closed = [](int fd) {
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  };
  // Every deadline runs from an accept after the first connect, so until 4.5 s after it none
  // may be closed (on a loaded machine the call itself may already have taken that long).
  std::this_thread::sleep_for(500ms);
  int early = 0;
  for (int fd : slow) early += closed(fd) ? 1 : 0;
  if (std::chrono::steady_clock::now() - firstConnect < 4500ms) { EXPECT_EQ(early, 0) << "closed before their bound"; }
  EXPECT_TRUE(test::WaitFor(
      [&] {
        for (int fd : slow)
          if (!closed(fd)) return false;
        return true;
      },
      15));
  EXPECT_GE(std::chrono::steady_clock::now() - firstConnect, 4500ms);
  done = true;
  dribble.join();
  for (int fd : slow) ::close(fd);
  EXPECT_EQ(s.handled, 1) << "a slow head was served";
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// A kept-alive connection goes back to waiting after each answer: its next request is served,
// and once it stays idle past the keep-alive time-out it is closed.
TEST(control_server, AKeptAliveConnectionServesItsNextRequestAndClosesWhenIdle) {
  Served s;
  const int fd = Connect(s.port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Bearer(kRead) + "\r\n\r\n";
  auto answer = [&] {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      const std::string byte = ReadBytes(fd, 1);
      if (byte.empty()) return head;
      head += byte;
    }
    const std::size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) ReadBytes(fd, std::stoul(head.substr(at + 16)));
    return head;
  };
  for (int i = 0; i < 2; ++i) {
    SendAll(fd, request);
    const std::string head = s.Pumping(answer);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << i << ": " << head;
    EXPECT_EQ(head.find("Connection: close"), std::string::npos) << head;
  }
  EXPECT_EQ(s.handled, 2);
  const auto idle = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadBytes(fd, 1), "");  // the server's close
  EXPECT_LT(std::chrono::steady_clock::now() - idle, 5s);  // one second, generously
  ::close(fd);
}

}  // namespace
}  // namespace drelk
