// The built program with the control API: the port line on stderr, the refusal of a bad
// token at start, and a normal run under Xvfb answering curl on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

const std::string kToken = "Tok3n-of_32-characters-abcdefghi";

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

// curl's body and, on the last line, its status code.
std::pair<std::string, int> Curl(int port, const std::vector<std::string>& headers) {
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-w", "\n%{http_code}"};
  for (const std::string& h : headers) {
    argv.push_back("-H");
    argv.push_back(h);
  }
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + "/api/v1/status");
  const auto r = test::RunProgram(argv, {}, {}, 30);
  const std::size_t cut = r.out.rfind('\n');
  if (cut == std::string::npos) return {r.out, 0};
  return {r.out.substr(0, cut), std::atoi(r.out.c_str() + cut + 1)};
}

TEST(control_server_program, ANormalRunAnswersCurlAndKeepsNoTokenInItsEnvironment) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const int pid = test::SpawnProgram({DRELK_BINARY, "--api-port", "0", (root / "ws").string()},
                                     EnvWithToken(root, kToken), root.str());
  ASSERT_GT(pid, 0);
  const fs::path logFile = root / "config/drelk/drelk.log";
  const std::regex portLine("control API: http://127\\.0\\.0\\.1:([0-9]+)");
  int port = 0;
  for (int i = 0; i < 1200 && port == 0; ++i) {
    std::smatch m;
    const std::string log = fs::exists(logFile) ? test::ReadFile(logFile) : std::string();
    if (std::regex_search(log, m, portLine)) port = std::stoi(m[1]);
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(port, 0) << (fs::exists(logFile) ? test::ReadFile(logFile) : "no log");

  const auto [body, status] = Curl(port, {"Authorization: Bearer " + kToken});
  EXPECT_EQ(status, 200) << body;
  EXPECT_EQ(body, R"({"error":{"code":"unavailable","message":"No plugin interfaces are exported"},"ok":false})");
  const auto [refused, refusedStatus] = Curl(port, {"Authorization: Bearer " + kToken, "Origin: x"});
  EXPECT_EQ(refusedStatus, 403) << refused;
  EXPECT_EQ(refused.find(kToken), std::string::npos);

  const std::string environ = test::ReadFile("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_FALSE(environ.empty());
  EXPECT_EQ(environ.find(kToken), std::string::npos);
  test::StopProgram(pid);
  EXPECT_EQ(test::ReadFile(logFile).find(kToken), std::string::npos);
}

}  // namespace
}  // namespace drelk
