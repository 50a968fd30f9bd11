// The console's loopback intake on real sockets: python3 standard-library clients speak the
// line framing and a hand-made WebSocket, and the streams they open are read back from the
// service.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "services/ConsoleService.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Modes: "lines PORT HEX..." sends each chunk ("*N": N blanks) 50 ms apart and reports how the connection
// ended; "ws PORT ORIGIN FRAME..." makes the handshake and sends frames ("t:" text, "b:"
// binary, "f:" text in two fragments with a ping between, "x:" hex bytes as a text frame, "n:N" a record whose message is N letters), printing every reply and the close status;
// "burst PORT ORIGIN TEXT..." sends all texts as frames in one write, then reads a reply each;
// "raw PORT HEX" sends bytes and prints the first reply line; "crowd PORT" holds 32
// connections and tells whether a 33rd is closed at once.
const char* const kClient = R"py(
import base64, os, socket, struct, sys, time
mode, port = sys.argv[1], int(sys.argv[2])
def connect():
    s = socket.create_connection(("127.0.0.1", port), timeout=10); s.settimeout(3); return s
def ended(s):
    start = time.time()
    try:
        data = s.recv(100)
        print("eof" if data == b"" else "data", round(time.time() - start, 1))
    except socket.timeout:
        print("open")
    except ConnectionResetError:
        print("eof", round(time.time() - start, 1))
def recv_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c: raise EOFError
        b += c
    return b
def framed(op, payload):
    mask = os.urandom(4)
    head = bytes([0x80 | op])
    n = len(payload)
    head += bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else bytes([0x80 | 127]) + struct.pack(">Q", n)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
def frame(s, op, payload):
    s.sendall(framed(op, payload))
def fragments(s, payload):
    # A ping between the two halves of one text message: answered with a pong, then joined.
    half = len(payload) // 2
    first, last = framed(1, payload[:half]), framed(0, payload[half:])
    s.sendall(bytes([first[0] & 0x7F]) + first[1:] + framed(9, b"p"))
    op, body = read_frame(s)
    print("pong" if op == 10 and body == b"p" else "no pong")
    s.sendall(last)
def read_frame(s):
    a, b = recv_exact(s, 2)
    n = b & 0x7F
    if n == 126: n = struct.unpack(">H", recv_exact(s, 2))[0]
    elif n == 127: n = struct.unpack(">Q", recv_exact(s, 8))[0]
    return a & 0x0F, recv_exact(s, n)
if mode == "lines":
    s = connect()
    for chunk in sys.argv[3:]:
        s.sendall(b" " * int(chunk[1:]) if chunk[0] == "*" else bytes.fromhex(chunk)); time.sleep(0.05)
    ended(s)
elif mode == "ws" or mode == "burst":
    s = connect()
    key = base64.b64encode(os.urandom(16)).decode()
    origin = "" if sys.argv[3] == "-" else "Origin: " + sys.argv[3] + "\r\n"
    s.sendall(("GET /logs HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n" + origin + "\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        c = s.recv(1)
        if not c: break
        head += c
    print(head.split(b"\r\n")[0].decode())
    if b" 101 " not in head: sys.exit(0)
    if mode == "burst":
        s.sendall(b"".join(framed(1, f.encode()) for f in sys.argv[4:]))
        for f in sys.argv[4:]:
            try:
                print(read_frame(s)[1].decode())
            except socket.timeout:
                print("no reply")
        sys.exit(0)
    for f in sys.argv[4:]:
        kind, body = f[:2], f[2:]
        try:
            if kind == "t:": frame(s, 1, body.encode())
            elif kind == "b:": frame(s, 2, body.encode())
            elif kind == "f:": fragments(s, body.encode())
            elif kind == "n:": frame(s, 1, b'{"name":"big","message":"' + b"x" * int(body) + b'"}')
            else: frame(s, 1, bytes.fromhex(body))
        except (BrokenPipeError, ConnectionResetError):
            print("eof"); sys.exit(0)  # the receiver ended the connection mid-frame
        try:
            op, payload = read_frame(s)
        except (EOFError, ConnectionResetError):
            print("eof"); sys.exit(0)
        if op == 8:
            print("close", struct.unpack(">H", payload[:2])[0], payload[2:].decode()); sys.exit(0)
        print(payload.decode())
    try:
        op, payload = read_frame(s)
        print("close", struct.unpack(">H", payload[:2])[0] if op == 8 else -op)
    except (EOFError, ConnectionResetError):
        print("eof")
    except socket.timeout:
        print("open")
elif mode == "raw":
    s = connect()
    s.sendall(bytes.fromhex(sys.argv[3]))
    try:
        data = s.recv(4096)
        print(data.split(b"\r\n")[0].decode() if data else "noreply")
    except ConnectionResetError:
        print("noreply")
elif mode == "crowd":
    held = []
    for i in range(32):
        c = connect(); c.sendall(b"{"); held.append(c); time.sleep(0.01)
    time.sleep(0.5)
    ended(connect())
)py";

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Receiving {
  test::TempDir dir;
  ConsoleService console{dir.str()};
  int port = 0;
  Receiving() {
    std::string error;
    EXPECT_TRUE(console.StartReceiver(0, error)) << error;
    // Taken once here: clients run on threads of their own, and the port is the main thread's.
    port = console.ReceiverPort();
    test::WriteFile(dir / "client.py", kClient);
  }
  std::string Client(std::vector<std::string> args) {
    // Unbuffered: a client that is stopped still shows how far it got.
    args.insert(args.begin(), {"/usr/bin/python3", "-u", (dir / "client.py").string()});
    args.insert(args.begin() + 4, std::to_string(port));
    const test::ProgramResult r = test::RunProgram(args, {}, {}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  // The external streams: name and the messages held, each stream "name:m1,m2;".
  std::string External() {
    std::string out;
    for (const ConsoleStreamInfo& s : console.ListStreams(true)) {
      if (s.source != "external") continue;
      out += s.name + ":";
      for (std::size_t i = 0; i < s.entries.size(); ++i) out += (i ? "," : "") + s.entries[i].text;
      out += s.closed ? ";" : "(open);";
    }
    return out;
  }
};

TEST(ConsoleReceiver, StartStopAndPorts) {
  test::TempDir dir;
  ConsoleService console(dir.str());
  std::string error;
  EXPECT_EQ(console.ReceiverPort(), -1);
  EXPECT_FALSE(console.StartReceiver(65536, error));
  EXPECT_EQ(error, "Port must be 0..65535");
  ASSERT_TRUE(console.StartReceiver(0, error)) << error;
  const int32_t port = console.ReceiverPort();
  EXPECT_GT(port, 0);
  EXPECT_FALSE(console.StartReceiver(0, error));
  EXPECT_EQ(error, "Console receiver already started");
  ConsoleService other(dir.str());
  EXPECT_FALSE(other.StartReceiver(static_cast<uint32_t>(port), error));
  EXPECT_EQ(error, "Cannot bind Console listener");
  EXPECT_EQ(other.ReceiverPort(), -1);
  console.StopReceiver();
  EXPECT_EQ(console.ReceiverPort(), -1);
  ASSERT_TRUE(console.StartReceiver(static_cast<uint32_t>(port), error)) << error;  // same port again
  EXPECT_EQ(console.ReceiverPort(), port);
}

TEST(ConsoleReceiver, LineFraming) {
  const std::string first = R"({"name":"tab","message":"one"})";
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::string ended;    // how the client saw the connection end
    std::string streams;  // External() afterwards
  };
  const std::vector<Case> cases = {
      {"two in one segment", {first + "\n" + R"({"message":"two","level":"warn"})" + "\n"}, "open", "tab:one,two;"},
      {"split record", {first.substr(0, 9), first.substr(9) + "\n"}, "open", "tab:one;"},
      {"crlf", {first + "\r\n"}, "open", "tab:one;"},
      {"empty line", {first + "\n\n" + R"({"message":"lost"})" + "\n"}, "eof", "tab:one;"},
      {"bad level", {R"({"name":"t","message":"m","level":"Info"})" "\n"}, "eof", ""},
      {"nul in the first record", {R"({"name":"t","message":"a\u0000b"})" "\n"}, "eof", ""},
      {"too long", {"*65537"}, "eof", ""},
      {"idle", {}, "eof", ""},
  };
  for (const Case& c : cases) {
    Receiving r;
    std::vector<std::string> args = {"lines"};
    for (const std::string& chunk : c.chunks) args.push_back(chunk[0] == '*' ? chunk : Hex(chunk));
    const std::string out = r.Client(args);
    EXPECT_EQ(out.substr(0, c.ended.size()), c.ended) << c.what << ": " << out;
    // The client has gone: its stream is closed once the receiver notices.
    for (int i = 0; i < 100 && r.External().find("(open)") != std::string::npos; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(r.External(), c.streams) << c.what;
  }
}

TEST(ConsoleReceiver, IdleFirstByteEndsAfterTwoSeconds) {
  Receiving r;
  const std::string out = r.Client({"lines"});
  EXPECT_EQ(out.substr(0, 4), "eof ");
  const double seconds = std::stod(out.substr(4));
  EXPECT_GE(seconds, 1.5);
  EXPECT_LE(seconds, 4.5);
}

TEST(ConsoleReceiver, WebSocketReplies) {
  const std::string ok = R"({"error":"","ok":true})";
  auto refused = [](const std::string& e) { return R"({"error":")" + e + R"(","ok":false})"; };
  const std::string first = R"(t:{"name":"ws","message":"hi"})";
  struct Case {
    const char* what;
    std::vector<std::string> frames;
    std::string out;
    std::string streams;
  };
  const std::vector<Case> cases = {
      {"no name", {R"(t:{"message":"m"})"}, refused("First record requires a nonempty tab name") + "\nclose 1000\n", ""},
      {"numeric name later", {first, R"(t:{"name":5,"message":"m"})"},
       ok + "\n" + refused("message/name/level must be strings") + "\nclose 1000\n", "ws:hi;"},
      {"bad level", {first, R"(t:{"message":"m","level":"fatal"})"}, ok + "\n" + refused("Invalid level") + "\nclose 1000\n", "ws:hi;"},
      {"extra member", {R"(t:{"name":"a","message":"m","x":1})"}, refused("Unknown record field") + "\nclose 1000\n", ""},
      {"binary", {R"(b:{"name":"a","message":"m"})"}, refused("Text JSON required") + "\nclose 1000\n", ""},
      {"nul", {first, R"(t:{"message":"a\u0000b"})"},
       ok + "\n" + refused("Output rejected or log file unavailable") + "\nclose 1000\n", "ws:hi;"},
      {"nul in the first record", {R"(t:{"name":"a","message":"a\u0000b"})"},
       refused("Output rejected or log file unavailable") + "\nclose 1000\n", ""},
      {"fragments and a ping", {R"(f:{"name":"ws","message":"joined"})"}, "pong\n" + ok + "\nopen\n", "ws:joined;"},
      {"record over 64 KiB", {"n:65536"}, refused("Record exceeds 64 KiB") + "\nclose 1000\n", ""},
      {"message over 1 MiB", {"n:1048577"}, "eof\n", ""},
      {"invalid utf-8", {"x:" + Hex("{\"name\":\"a\",\"message\":\"\xff\"}")}, "close 1007 invalid UTF-8\n", ""},
  };
  for (const Case& c : cases) {
    Receiving r;
    std::vector<std::string> args = {"ws", "-"};
    args.insert(args.end(), c.frames.begin(), c.frames.end());
    EXPECT_EQ(r.Client(args), "HTTP/1.1 101 Switching Protocols\n" + c.out) << c.what;
    for (int i = 0; i < 100 && r.External().find("(open)") != std::string::npos; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(r.External(), c.streams) << c.what;
  }
}

// A logging client that does not wait for replies puts several frames in one segment; the
// HTTP layer reads ahead, so frames already in its buffer must not wait for the socket.
TEST(ConsoleReceiver, WebSocketFramesSentTogetherAreAllAnswered) {
  Receiving r;
  const std::string ok = R"({"error":"","ok":true})";
  EXPECT_EQ(r.Client({"burst", "-", R"({"name":"fast","message":"a"})", R"({"message":"b"})", R"({"message":"c"})"}),
            "HTTP/1.1 101 Switching Protocols\n" + ok + "\n" + ok + "\n" + ok + "\n");
  for (int i = 0; i < 100 && r.External().find("(open)") != std::string::npos; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(r.External(), "fast:a,b,c;");
}

TEST(ConsoleReceiver, HttpRequestsThatAreNoWebSocket) {
  Receiving r;
  EXPECT_EQ(r.Client({"ws", "http://example.invalid"}), "HTTP/1.1 403 Forbidden\n");
  EXPECT_EQ(r.Client({"raw", Hex("GET /other HTTP/1.1\r\nHost: x\r\n\r\n")}), "HTTP/1.1 404 Not Found\n");
  EXPECT_EQ(r.Client({"raw", Hex("GET /logs HTTP/1.1\r\nHost: x\r\n\r\n")}), "HTTP/1.1 404 Not Found\n");
  EXPECT_EQ(r.Client({"raw", Hex("GET /logs HTTP/1.1\r\nHost: x\r\norigin: null\r\n\r\n")}), "HTTP/1.1 403 Forbidden\n");
  EXPECT_EQ(r.Client({"raw", Hex("POST /logs HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")}), "noreply\n");
  EXPECT_EQ(r.External(), "");
}

TEST(ConsoleReceiver, SixteenServedSixteenWaitingAndTheNextClosedAtOnce) {
  Receiving r;
  const std::string out = r.Client({"crowd"});
  EXPECT_EQ(out.substr(0, 4), "eof ") << out;
  if (out.size() > 4) { EXPECT_LT(std::stod(out.substr(4)), 1.0) << out; }
}

TEST(ConsoleReceiver, StopEndsClientsOfBothFramings) {
  Receiving r;
  const std::string line = R"({"name":"line","message":"a"})";
  auto lineClient = std::async(std::launch::async, [&] { return r.Client({"lines", Hex(line + "\n")}); });
  auto wsClient = std::async(std::launch::async, [&] { return r.Client({"ws", "-", R"(t:{"name":"ws","message":"b"})"}); });
  for (int i = 0; i < 200 && r.console.ListStreams(false).size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(r.console.ListStreams(false).size(), 2u);
  const auto start = std::chrono::steady_clock::now();
  r.console.StopReceiver();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(lineClient.get().substr(0, 3), "eof");
  // Its socket was shut down first, so the close frame may not get out; and the stop may land
  // between the message being recorded and its answer being sent.
  const std::string ws = wsClient.get();
  const std::string opened = "HTTP/1.1 101 Switching Protocols\n";
  const std::string answered = opened + "{\"error\":\"\",\"ok\":true}\n";
  EXPECT_TRUE(ws == answered + "close 1000\n" || ws == answered + "eof\n" || ws == opened + "close 1000\n" ||
              ws == opened + "eof\n")
      << ws;
  const std::string streams = r.External();
  EXPECT_NE(streams.find("line:a;"), std::string::npos) << streams;
  EXPECT_NE(streams.find("ws:b;"), std::string::npos) << streams;
}

TEST(ConsoleReceiver, AnotherUsersClientGetsNoTab) {
  Receiving r;
  const int port = r.console.ReceiverPort();
  const int status = test::RunAsUnprivileged([port] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    const std::string record = "{\"name\":\"intruder\",\"message\":\"x\"}\n";
    (void)::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    char c;
    // The receiver closes the connection without a word.
    return ::recv(fd, &c, 1, 0) <= 0 ? 0 : 3;
  });
  ASSERT_NE(status, -1) << "this test needs root: it connects as nobody to prove the peer check";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r.External(), "");
  // The owner's own client is still served.
  r.Client({"lines", Hex(std::string(R"({"name":"mine","message":"y"})") + "\n")});
  for (int i = 0; i < 100 && r.External().find("(open)") != std::string::npos; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(r.External(), "mine:y;");
  EXPECT_EQ(std::distance(fs::directory_iterator(r.console.log_directory()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace drelk
