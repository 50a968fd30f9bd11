// The built program with a user plug-in that opens the console intake port during its
// activation: another program's record becomes a tab whose log file holds it, records a
// WebSocket client sends together are each answered, and a client of another account gets nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The plugin asks for port 0 and gets the actual number back from listen, so it hands that number
// to the test through a file named port. In the other direction, a file named quit, looked for on
// every tick, ends the program. @FOLDER@ must be replaced with the shared folder before the script
// is written out.
constexpr const char* kPlugin = R"(local FOLDER = "@FOLDER@"
return {
  manifest = { display_name = "Intake", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.console.bind())
    local port = assert(client.listen(0))
    drelk.log.info("intake port " .. port)
    assert(fs.write(FOLDER .. "/port", tostring(port)))
    quit_watch = drelk.events.on("drelk.tick", function()
      if fs.exists(FOLDER .. "/quit") then drelk.quit() end
    end)
  end,
}
)";

// Sends one newline-terminated record, closes its sending half and waits for a byte or the end of
// the connection. After five silent seconds recv raises, which makes the exit code non-zero.
constexpr const char* kSender = R"(import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b'{"name":"ext","message":"hello"}\n')
s.shutdown(socket.SHUT_WR)
s.settimeout(5)
s.recv(1)
)";

// A WebSocket client that does not wait between records: both frames go out in one write.
constexpr const char* kBurstSender = R"(import base64, os, socket, struct, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.settimeout(10)
s.sendall(b"GET /logs HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          b"Sec-WebSocket-Key: " + base64.b64encode(os.urandom(16)) + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
head = b""
while b"\r\n\r\n" not in head: head += s.recv(1)
def framed(payload):
    mask = os.urandom(4)
    return bytes([0x81, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
s.sendall(framed(b'{"name":"burst","message":"first"}') + framed(b'{"message":"second","level":"warn"}'))
def recv_exact(n):
    b = b""
    while len(b) < n: b += s.recv(n - len(b))
    return b
for _ in range(2):
    n = recv_exact(2)[1] & 0x7F
    print(recv_exact(n).decode())
)";

// The search resumes behind the inserted text, so a value that contains the key is not replaced
// again: a to aa turns ba into baa and stops. The key must not be empty, because an empty key
// matches everywhere and the loop would not end.
std::string Replace(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

// Looks exactly one folder below console for .log files. The error code turns a folder that does
// not exist yet into an empty list instead of an exception, which lets callers poll before the
// first record arrives. The order of the result is unspecified.
std::vector<fs::path> LogFiles(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& run : fs::directory_iterator(root / "data/drelk/data/console", ec))
    for (const auto& file : fs::directory_iterator(run.path(), ec))
      if (file.path().extension() == ".log") files.push_back(file.path());
  return files;
}

// The order of the clients matters: the foreign one goes first, so a single log file after the
// first sender shows that it created no tab, and the burst must then bring the count to two.
TEST(ConsoleIntakeGui, AnotherProgramsRecordBecomesATabWithItsLogFile) {
  test::TempDir root;
  const fs::path shared = root / "shared";
  fs::create_directories(shared);
  const fs::path plugin = root / "config/drelk/plugins/intake/plugin.lua";
  fs::create_directories(plugin.parent_path());
  test::WriteFile(plugin, Replace(kPlugin, "@FOLDER@", shared.string()));
  test::WriteFile(root / "sender.py", kSender);
  test::WriteFile(root / "burst.py", kBurstSender);
  fs::create_directories(root / "ws");
  // The program runs from a folder of its own that holds the binary, a copy of core and an empty
  // plugins folder.
  const fs::path program = root / "program";
  fs::create_directories(program / "plugins");
  std::error_code ec;
  // A hard link cannot cross file systems; the failure lands in ec and a real copy is made
  // instead.
  fs::create_hard_link(DRELK_BINARY, program / "drelk", ec);
  if (ec) fs::copy_file(DRELK_BINARY, program / "drelk");
  fs::copy(fs::path(DRELK_BINARY).parent_path() / "core", program / "core", fs::copy_options::recursive);

  // RunProgram returns only when the program has ended, so it runs on another thread while the
  // test talks to the port.
  auto run = std::async(std::launch::async, [&] {
    return test::RunProgram({(program / "drelk").string(), (root / "ws").string()}, test::IsolatedEnv(root),
                            root.str(), 120);
  });
  // Whatever happens below, the program is asked to end.
  struct Quit {
    fs::path file;
    // Declared after run, this object is destroyed before it. A failed ASSERT therefore writes the
    // quit file first, and the future's destructor, which waits for the thread, can then finish.
    ~Quit() { test::WriteFile(file, ""); }
  } quit{shared / "quit"};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // fs.write makes the file before it fills it: wait for the number, not for the name.
  auto written = [&shared] {
    const std::string text = fs::exists(shared / "port") ? test::ReadFile(shared / "port") : "";
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  // The wait on the future doubles as the pause between checks, and it ends the loop early if the
  // program exits before giving a port.
  while (!written() && run.wait_for(50ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_TRUE(written());
  const int port = std::stoi(test::ReadFile(shared / "port"));

  // A client of another account is closed before a byte is read.
  const int foreign = test::RunAsUnprivileged([port] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    // The peer may already have closed, so the result of send is ignored, and MSG_NOSIGNAL turns a
    // possible SIGPIPE into an ordinary error.
    const std::string record = "{\"name\":\"intruder\",\"message\":\"x\"}\n";
    (void)::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    char c;
    // 0 means the connection ended without a byte and 3 that something was answered. The separate
    // 2 above keeps a failed connect from passing as a refusal.
    return ::recv(fd, &c, 1, 0) <= 0 ? 0 : 3;
  });
  ASSERT_NE(foreign, -1) << "this test needs root: it connects as nobody to prove the peer check";
  EXPECT_EQ(foreign, 0);

  const test::ProgramResult sent =
      test::RunProgram({"/usr/bin/python3", (root / "sender.py").string(), std::to_string(port)}, {}, {}, 30);
  EXPECT_EQ(sent.exitCode, 0) << sent.err;
  std::vector<fs::path> logs;
  // The sender can finish before the log file exists, so the folder is read again for up to about
  // four seconds (200 times 20 ms).
  for (int i = 0; i < 200 && (logs = LogFiles(root.path())).empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(logs.size(), 1u);  // the foreign client added none
  const std::string text = test::ReadFile(logs[0]);
  EXPECT_NE(text.find("[info] hello\n"), std::string::npos) << text;

  const test::ProgramResult burst =
      test::RunProgram({"/usr/bin/python3", (root / "burst.py").string(), std::to_string(port)}, {}, {}, 30);
  EXPECT_EQ(burst.exitCode, 0) << burst.err;
  EXPECT_EQ(burst.out, "{\"error\":\"\",\"ok\":true}\n{\"error\":\"\",\"ok\":true}\n");
  for (int i = 0; i < 200 && (logs = LogFiles(root.path())).size() < 2; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(logs.size(), 2u);
  // The new tab's file is the one without the first sender's record.
  const std::string burstText = test::ReadFile(logs[test::ReadFile(logs[0]).find("hello") == std::string::npos ? 0 : 1]);
  // The first record names no level and is logged as info. The second has no name and still
  // belongs in the same file, because both came over one connection.
  EXPECT_NE(burstText.find("[info] first\n"), std::string::npos) << burstText;
  EXPECT_NE(burstText.find("[warn] second\n"), std::string::npos) << burstText;

  // The quit file has to be written before get(), which blocks until the program ends.
  test::WriteFile(shared / "quit", "");
  const test::ProgramResult result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("intake port " + std::to_string(port)), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk
