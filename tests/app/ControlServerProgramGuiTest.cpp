// The built program with the control API: the port line on stderr, the refusal of a bad
// token at start, and a normal run under Xvfb answering curl on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

const std::string kToken = "Tok3n-of_32-characters-abcdefghi";
const std::string kTelemetryToken = "Telemetry-token-of-32-characters";

std::map<std::string, std::string> EnvWithToken(const test::TempDir& root, const std::string& token) {
  auto env = test::IsolatedEnv(root);
  env["DRELK_API_TOKEN"] = token;
  return env;
}

TEST(control_server_program, SelftestPrintsTheBoundPortAndABadTokenEndsTheRun) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  auto r = test::RunProgram({DRELK_BINARY, "--api-port", "0", "--selftest", (root / "ws").string()},
                            EnvWithToken(root, kToken), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("control API: http://127\\.0\\.0\\.1:[1-9][0-9]*\n"))) << r.err;

  r = test::RunProgram({DRELK_BINARY, "--api-port", "0", "--selftest", (root / "ws").string()},
                       EnvWithToken(root, kToken.substr(1)), root.str(), 120);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("control API: API tokens must contain 32..256 URL-safe alphanumeric characters"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kToken.substr(1)), std::string::npos);

  // --api-port without any token: the server cannot start, so the run ends with 2.
  fs::remove(root / "config/drelk/drelk.log");
  r = test::RunProgram({DRELK_BINARY, "--api-port", "0", "--no-plugins", "--selftest", (root / "ws").string()},
                       test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(test::ReadFile(root / "config/drelk/drelk.log")
                .find("control API: API requires DRELK_API_TOKEN, DRELK_API_EDIT_TOKEN or DRELK_API_TELEMETRY_TOKEN"),
            std::string::npos);
}

// curl's body and, on the last line, its status code; a body makes it a call.
std::pair<std::string, int> Curl(int port, const std::vector<std::string>& headers, const std::string& body = {}) {
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-w", "\n%{http_code}"};
  for (const std::string& h : headers) {
    argv.push_back("-H");
    argv.push_back(h);
  }
  if (!body.empty()) {
    argv.push_back("-d");
    argv.push_back(body);
  }
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + (body.empty() ? "/api/v1/status" : "/api/v1/call"));
  const auto r = test::RunProgram(argv, {}, {}, 30);
  const std::size_t cut = r.out.rfind('\n');
  if (cut == std::string::npos) return {r.out, 0};
  return {r.out.substr(0, cut), std::atoi(r.out.c_str() + cut + 1)};
}

// `body` posted as a call on a connection of the test's own, which closes after the answer;
// the connection, -1 when none was made.
int SendCall(int port, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  const std::string request = "POST /api/v1/call HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
                              "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  const timeval bound{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  return fd;
}

// Whether the program has read everything sent on the connection `fd` to its `port`: its end
// of the connection shows an empty receive queue in /proc/net/tcp.
bool ReadByTheProgram(int fd, int port) {
  sockaddr_in own{};
  socklen_t size = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0) return false;
  char local[16], remote[16];
  std::snprintf(local, sizeof local, ":%04X", port);
  std::snprintf(remote, sizeof remote, ":%04X", ntohs(own.sin_port));
  std::istringstream table(test::ReadFile("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    fields >> slot >> from >> to >> state >> queues;
    const auto endsWith = [](const std::string& text, const char* end) {
      const std::size_t n = std::strlen(end);
      return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
    };
    // tx_queue:rx_queue, in hex
    if (endsWith(from, local) && endsWith(to, remote) && state == "01")
      return queues.substr(queues.find(':') + 1) == "00000000";
  }
  return false;
}

// What the program answers on `fd` until it closes the connection (or 30 s pass).
std::string ReadAnswer(int fd) {
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  return answer;
}

// The port the running program logs for its control API, once it does (within a minute); 0
// when it does not.
int WaitForApiPort(const fs::path& logFile) {
  const std::regex portLine("control API: http://127\\.0\\.0\\.1:([0-9]+)");
  for (int i = 0; i < 1200; ++i) {
    std::smatch m;
    const std::string log = fs::exists(logFile) ? test::ReadFile(logFile) : std::string();
    if (std::regex_search(log, m, portLine)) return std::stoi(m[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// The program on the workspace "ws" with the control API on any free port and the read token:
// its pid and the port it logged (0 when none came).
std::pair<int, int> StartWithControlApi(const test::TempDir& root) {
  const int pid =
      test::SpawnProgram({DRELK_BINARY, "--api-port", "0", (root / "ws").string()}, EnvWithToken(root, kToken), root.str());
  return {pid, pid > 0 ? WaitForApiPort(root / "config/drelk/drelk.log") : 0};
}

TEST(control_server_program, ANormalRunAnswersCurlAndKeepsNoTokenInItsEnvironment) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const fs::path plugin = root / "config/drelk/plugins/reader/plugin.lua";
  fs::create_directories(plugin.parent_path());
  test::WriteFile(plugin, R"(return {
  manifest = { display_name = "Reader", version = "1.0.0" },
  activate = function()
    assert(drelk.tools.register({
      name = "file_read", description = "Reads.", permission = "read", consumers = { "control" },
      parameters = { type = "object", properties = {}, additionalProperties = false },
      callback = function(args, done) done({ ok = true, result = { from = "reader" } }) end,
    }))
  end,
})");
  auto env = EnvWithToken(root, kToken);
  env["DRELK_API_TELEMETRY_TOKEN"] = kTelemetryToken;
  const int pid = test::SpawnProgram({DRELK_BINARY, "--api-port", "0", (root / "ws").string()}, env, root.str());
  ASSERT_GT(pid, 0);
  const fs::path logFile = root / "config/drelk/drelk.log";
  const int port = WaitForApiPort(logFile);
  ASSERT_GT(port, 0) << (fs::exists(logFile) ? test::ReadFile(logFile) : "no log");

  const auto [body, status] = Curl(port, {"Authorization: Bearer " + kToken});
  EXPECT_EQ(status, 200) << body;
  EXPECT_NE(body.find(R"("methods":["status","capabilities","file_read"])"), std::string::npos) << body;
  const auto [read, readStatus] = Curl(port, {"Authorization: Bearer " + kToken}, R"({"method":"file.read","id":"a"})");
  EXPECT_EQ(readStatus, 200) << read;
  EXPECT_EQ(read, R"({"id":"a","ok":true,"result":{"from":"reader"}})");
  const auto [denied, deniedStatus] =
      Curl(port, {"Authorization: Bearer " + kTelemetryToken}, R"({"method":"file.read","id":"a"})");
  EXPECT_EQ(deniedStatus, 400) << denied;
  EXPECT_EQ(denied,
            R"({"error":{"code":"forbidden","message":"Interface permission is not granted by this control token"},"ok":false})");
  const auto [refused, refusedStatus] = Curl(port, {"Authorization: Bearer " + kToken, "Origin: x"});
  EXPECT_EQ(refusedStatus, 403) << refused;
  EXPECT_EQ(refused.find(kToken), std::string::npos);

  const std::string environ = test::ReadFile("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_FALSE(environ.empty());
  EXPECT_EQ(environ.find(kToken), std::string::npos);
  EXPECT_EQ(environ.find(kTelemetryToken), std::string::npos);
  test::StopProgram(pid);
  EXPECT_EQ(test::ReadFile(logFile).find(kToken), std::string::npos);
}

// Thirty local clients that never finish their request head do not keep the running program
// from answering a valid status call at once, and the program closes them after the bound.
TEST(control_server_program, SlowClientsDoNotStallTheRunningProgram) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const auto [pid, port] = StartWithControlApi(root);
  const fs::path logFile = root / "config/drelk/drelk.log";
  ASSERT_GT(port, 0) << (fs::exists(logFile) ? test::ReadFile(logFile) : "no log");
  std::vector<int> slow;
  for (int i = 0; i < 30; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::send(fd, "GET /api/v1/sta", 15, MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  const auto [body, status] = Curl(port, {"Authorization: Bearer " + kToken});
  EXPECT_EQ(status, 200) << body;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4));  // 2 s, generously
  // Closed by the program once their bound has passed: reads see the end or a reset.
  EXPECT_TRUE(test::WaitFor(
      [&] {
        for (int fd : slow) {
          char byte = 0;
          const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        }
        return true;
      },
      20));
  for (int fd : slow) ::close(fd);
  test::StopProgram(pid);
}

// A call that comes while the window is closing is answered by the shutdown, which stops the
// control API before the plug-ins go: the plug-in holds the main thread until the call waits
// in the queue, then closes the window.
TEST(control_server_program, ACallWaitingAtTheCloseIsAnsweredThatTheServerStopped) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const fs::path sent = root / "sent";
  const fs::path plugin = root / "config/drelk/plugins/closer/plugin.lua";
  fs::create_directories(plugin.parent_path());
  test::WriteFile(plugin, R"(local SENT, done = ")" + sent.string() + R"(", false
local function exists(path)
  local f = io.open(path, "r")
  if f then f:close() return true end
  return false
end
return {
  manifest = { display_name = "Closer", version = "1.0.0" },
  activate = function()
    drelk.events.on("drelk.tick", function()
      if done then return end
      done = true
      drelk.log.info("CLOSER holding")
      local since = drelk.now()
      while not exists(SENT) and drelk.now() - since < 30 do end
      drelk.quit()
    end)
  end,
})");
  const auto [pid, port] = StartWithControlApi(root);
  const fs::path logFile = root / "config/drelk/drelk.log";
  ASSERT_GT(port, 0) << (fs::exists(logFile) ? test::ReadFile(logFile) : "no log");
  ASSERT_TRUE(test::WaitFor([&] { return test::ReadFile(logFile).find("CLOSER holding") != std::string::npos; }, 60))
      << test::ReadFile(logFile);
  // The listener takes the call and queues it while the main thread is held: the main thread
  // is let go once the listener has read all of the call.
  const int call = SendCall(port, R"({"method":"status","id":"late"})");
  ASSERT_GE(call, 0) << std::strerror(errno);
  const bool read = test::WaitFor([&] { return ReadByTheProgram(call, port); }, 30);
  test::WriteFile(sent, "");
  const std::string answer = ReadAnswer(call);
  ::close(call);
  EXPECT_TRUE(read) << "the listener did not read the call";
  int status = -1;
  const bool ended = test::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60);
  if (!ended) test::StopProgram(pid);
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << test::ReadFile(logFile);
  EXPECT_NE(answer.find(R"("code":"stopped","message":"Server stopped before execution")"), std::string::npos)
      << answer;
}

}  // namespace
}  // namespace drelk
