// The real program: option errors, the self-test and the one-shot screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

struct OptionCase {
  std::vector<std::string> args;
  int exitCode;
  std::string message;  // the last line of standard error for exit code 2
};

TEST(Program, OptionErrorsExitWithCode2AndNoLog) {
  const std::vector<OptionCase> cases = {
      {{"--api-port", "65536"}, 2, "--api-port requires 0..65535"},
      {{"--api-port", "8o80"}, 2, "--api-port requires 0..65535"},
      {{"--plugins", "a,,b"}, 2, "--plugins requires comma-separated plugin directory names (not paths)"},
      {{"--plugins", "a", "--no-plugins"}, 2, "--plugins cannot be combined with --no-plugins"},
      {{"--no-plugins", "--plugins", "a"}, 2, "--plugins cannot be combined with --no-plugins"},
      {{"--compare", "one"}, 2, "--compare requires two paths"},
      {{"--plugin"}, 2, "--plugins requires name[,name...]"},
      {{"--open", "bad\xfe"}, 2, "command-line argument 2 is not valid UTF-8"},
      {{"--api-port", "0", "--no-plugins", "--selftest"}, 0, ""},
      {{"--shot-size", "0x100", "--unknown", "--selftest"}, 0, ""},
  };
  for (const auto& c : cases) {
    test::TempDir root;
    std::vector<std::string> argv = {DRELK_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = test::RunProgram(argv, test::IsolatedEnv(root), root.str());
    std::string joined;
    for (const auto& a : c.args) joined += " " + a;
    EXPECT_EQ(r.exitCode, c.exitCode) << joined << "\n" << r.err;
    const fs::path log = root / "config/drelk/drelk.log";
    if (c.exitCode == 2) {
      std::string err = r.err;
      while (!err.empty() && err.back() == '\n') err.pop_back();
      EXPECT_EQ(err.substr(err.rfind('\n') + 1), c.message) << joined;
      EXPECT_FALSE(fs::exists(log)) << joined;
    } else {
      EXPECT_TRUE(fs::exists(log)) << joined;
    }
  }
}

TEST(Program, SelftestRunsItsFramesAndReports) {
  test::TempDir root;
  auto env = test::IsolatedEnv(root);
  env["DRELK_SELFTEST_FRAMES"] = "7";
  auto r = test::RunProgram({DRELK_BINARY, "--selftest", root.str()}, env, root.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("selftest: layout nodes sidebar="), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-> OK\n"), std::string::npos) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("[info] selftest frames=7 average_ms="), std::string::npos) << log;
  EXPECT_NE(log.find("Application::run logger initialized"), std::string::npos);
  EXPECT_NE(log.find("geometry: window=1280x800"), std::string::npos) << log;
  EXPECT_NE(log.find("decorated=0"), std::string::npos) << log;
  EXPECT_EQ(log.find("main entry"), std::string::npos);  // written before the log was open
  EXPECT_NE(r.err.find("[http-diag] native-http-v2 main entry"), std::string::npos);
}

TEST(Program, ShotWritesOneWindowSizedPng) {
  test::TempDir root;
  const fs::path shots = root / "shots";
  auto r = test::RunProgram({DRELK_BINARY, "--shot", shots.string(), root.str()}, test::IsolatedEnv(root), root.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(shots)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(name.size() == 25 && name.rfind("drelk-", 0) == 0 && name.substr(21) == ".png") << name;
  EXPECT_NE(r.err.find("shot: " + files[0].string() + "\n"), std::string::npos) << r.err;
  const std::string png = test::ReadFile(files[0]);
  ASSERT_GT(png.size(), 33u);
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 1280u);
  EXPECT_EQ(be32(20), 800u);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

TEST(Program, ControlTokensLeaveTheEnvironment) {
  test::TempDir root;
  auto env = test::IsolatedEnv(root);
  env["DRELK_SELFTEST_FRAMES"] = "100000";
  env["DRELK_API_TOKEN"] = "sEcReT-read";
  env["DRELK_API_EDIT_TOKEN"] = "sEcReT-edit";
  env["DRELK_API_TELEMETRY_TOKEN"] = "sEcReT-tele";
  const int pid = test::SpawnProgram({DRELK_BINARY, "--selftest", root.str()}, env, root.str());
  // Wait until the run has opened its log: by then main has long taken the tokens.
  const fs::path log = root / "config/drelk/drelk.log";
  for (int i = 0; i < 200 && test::ReadFile(log).find("first frame shown") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string environ = test::ReadFile("/proc/" + std::to_string(pid) + "/environ");
  test::StopProgram(pid);
  ASSERT_NE(environ.find("XDG_CONFIG_HOME="), std::string::npos);  // we did read the block
  EXPECT_EQ(environ.find("sEcReT"), std::string::npos);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

TEST(Program, RunningWindowNoticesSettingsFileChanges) {
  test::TempDir root;
  auto env = test::IsolatedEnv(root);
  env["DRELK_SELFTEST_FRAMES"] = "100000";
  fs::create_directories(root / "ws/.drelk");
  test::WriteFile(root / "ws/.drelk/settings.json", "{}\n");
  const int pid = test::SpawnProgram({DRELK_BINARY, "--selftest", (root / "ws").string()}, env, root.str());
  const fs::path log = root / "config/drelk/drelk.log";
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      if (test::ReadFile(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(waitFor("first frame shown"));
  test::WriteFile(root / "ws/.drelk/settings.json", "{ broken");
  const bool reported = waitFor("[error] settings: ");
  test::StopProgram(pid);
  EXPECT_TRUE(reported) << test::ReadFile(log);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// Idle, the loop wakes every 50 ms and draws only the frames the caret-blink deadline asks
// for (one every 0.4 s while no item is active).
TEST(Program, IdleWindowWakesEvery50msAndDrawsOnlyBlinkFrames) {
  // A display of its own: another test's pointer or windows would be input for this one.
  test::OwnXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  test::TempDir root;
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = server.display();
  env["DRELK_FRAME_DEBUG"] = "1";
  const fs::path errFile = root / "stderr.txt";
  // The program's standard error goes to a file so its statistics lines can be read.
  const int pid = test::SpawnProgram({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>\"$2\"", DRELK_BINARY, root.str(),
                                      errFile.string()},
                                     env, root.str());
  std::vector<std::string> lines;
  for (int i = 0; i < 400 && lines.size() < 7; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines.clear();
    std::istringstream in(test::ReadFile(errFile));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("frame scheduler: ", 0) == 0) lines.push_back(line);
  }
  test::StopProgram(pid);
  ASSERT_GE(lines.size(), 7u);
  // The first seconds hold the start-up frames, and a loaded machine delivers the window's
  // first expose and configure events late: the last three seconds are judged. The wake rate
  // is taken over them together, so one stalled second can't decide it.
  int total = 0;
  for (size_t i = lines.size() - 3; i < lines.size(); ++i) {
    int rendered = -1, scheduled = -1, iterations = -1;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "frame scheduler: rendered=%d scheduled=%d iterations=%d/s", &rendered,
                          &scheduled, &iterations),
              3)
        << lines[i];
    EXPECT_LE(rendered, 4) << lines[i];
    EXPECT_LE(iterations, 40) << lines[i];
    total += iterations;
  }
  EXPECT_GE(total, 15);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

TEST(Program, RequestedPluginThatIsMissingEndsWithCode2) {
  test::TempDir root;
  auto r = test::RunProgram({DRELK_BINARY, "--selftest", "--plugins", "nosuch", root.str()}, test::IsolatedEnv(root),
                            root.str());
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("--plugins nosuch: plugin directory not found\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("selftest: layout nodes"), std::string::npos);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// A program folder of the test's own: the binary (linked or copied) beside a fixture plugins/.
fs::path MakeProgramFolder(const test::TempDir& root, const std::string& pluginName, const std::string& pluginLua) {
  const fs::path program = root / "program";
  fs::create_directories(program / "plugins" / pluginName);
  std::error_code ec;
  fs::create_hard_link(DRELK_BINARY, program / "drelk", ec);
  if (ec) fs::copy_file(DRELK_BINARY, program / "drelk");
  test::WriteFile(program / "plugins" / pluginName / "plugin.lua", pluginLua);
  return program / "drelk";
}

TEST(Program, QuitFromAPluginEndsTheRunWithCode0) {
  test::TempDir root;
  const fs::path binary = MakeProgramFolder(root, "quitter", R"(return {
  manifest = { display_name = "Quitter", version = "1.0.0" },
  activate = function() drelk.quit() end,
})");
  fs::create_directories(root / "ws");
  auto r = test::RunProgram({binary.string(), (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("Application after plugin startup"), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk
