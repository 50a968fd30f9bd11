// The clangd restart policy with a server that exits at once (/bin/false), with the
// stand-in server of the session tests and with one that outlives a stop request for a while,
// on a clock given by hand.
#include "editor/ClangdController.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "base/Logger.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

constexpr int64_t kSecond = 1000000000;

struct ControllerTest : ::testing::Test {
  test::TempDir root;
  ClangdController controller;
  void SetUp() override { test::WriteFile(root / "compile_commands.json", "[]"); }
  ClangdSession::Config Config(const std::string& executable, std::vector<std::string> arguments = {}) const {
    return {executable, "", root.str(), std::move(arguments)};
  }
};

TEST_F(ControllerTest, AServerThatExitsAtOnceWaitsLongerAfterEveryFailure) {
  controller.Configure(Config("/bin/false"), true);
  const uint64_t before = Logger::Instance().WrittenCount();
  int64_t now = 100 * kSecond;
  EXPECT_TRUE(controller.Sync(root.str(), now).restarted);
  const int64_t expected[] = {5, 10, 20, 40, 80, 160, 300, 300};
  for (const int64_t delay : expected) {
    ASSERT_NE(controller.Session(), nullptr);
    ASSERT_TRUE(test::WaitFor([&] { return controller.Session()->Finished(); }));
    const ClangdSyncFlags flags = controller.Sync(root.str(), now);
    EXPECT_TRUE(flags.failed);
    EXPECT_EQ(controller.Session(), nullptr);
    EXPECT_TRUE(controller.UpdateStatus(now));
    const std::string prefix = controller.lastError + " \u2014 basic analysis, retry in ";
    EXPECT_EQ(controller.statusText, prefix + std::to_string(delay) + "s");
    controller.UpdateStatus(now + delay * kSecond / 2);
    EXPECT_EQ(controller.statusText, prefix + std::to_string(delay / 2) + "s");
    controller.UpdateStatus(now + delay * kSecond + kSecond);
    EXPECT_EQ(controller.statusText, prefix + "0s");  // never negative
    EXPECT_FALSE(controller.Sync(root.str(), now + delay * kSecond - 1).retried);
    now += delay * kSecond;
    EXPECT_TRUE(controller.Sync(root.str(), now).retried);
  }
  std::vector<std::string> warnings;
  for (const LogEntry& entry : Logger::Instance().RecentSince(before))
    if (entry.level == kLogWarn && entry.text.find("; basic analysis until retry in ") != std::string::npos)
      warnings.push_back(entry.text.substr(entry.text.rfind(' ') + 1));
  EXPECT_EQ(warnings, (std::vector<std::string>{"5s", "10s", "20s", "40s", "80s", "160s", "300s", "300s"}));

  // A changed configuration clears the failure history.
  controller.Configure(Config("/bin/false", {"--log=error"}), true);
  EXPECT_TRUE(controller.Sync(root.str(), now).restarted);
  EXPECT_EQ(controller.failureCount, 0);
}

TEST_F(ControllerTest, ReadyResetsTheFailureCount) {
  ::setenv("FAKE_CLANGD_LOG", (root / "server.log").c_str(), 1);
  ::setenv("FAKE_CLANGD_MODE", "ok", 1);
  controller.Configure(Config("/usr/bin/python3", {std::string(DRELK_TEST_FIXTURES) + "/code/fixtures/fake_clangd.py"}),
                       true);
  controller.Sync(root.str(), 0);
  controller.failureCount = 3;  // as after three crashes of earlier sessions
  ASSERT_TRUE(test::WaitFor([&] {
    controller.UpdateStatus(0);
    return controller.statusText == "clangd: ready";
  }));
  EXPECT_EQ(controller.failureCount, 0);
}

TEST_F(ControllerTest, TheSameConfigurationTwiceStartsNothingAndAnEmptyRootNeverStarts) {
  controller.Configure(Config("/bin/false"), true);
  EXPECT_FALSE(controller.Sync("", 0).restarted && controller.Session());
  EXPECT_EQ(controller.Session(), nullptr);
  EXPECT_TRUE(controller.UpdateStatus(0));
  EXPECT_EQ(controller.statusText, "C++: basic analysis (clangd disabled)");
  EXPECT_FALSE(controller.Sync("", 0).restarted);

  ::setenv("FAKE_CLANGD_LOG", (root / "server.log").c_str(), 1);
  ::setenv("FAKE_CLANGD_MODE", "silent", 1);
  const ClangdSession::Config fake =
      Config("/usr/bin/python3", {std::string(DRELK_TEST_FIXTURES) + "/code/fixtures/fake_clangd.py"});
  controller.Configure(fake, true);
  EXPECT_TRUE(controller.Sync(root.str(), 0).restarted);
  ClangdSession* first = controller.Session();
  ASSERT_NE(first, nullptr);
  controller.Configure(fake, true);
  const ClangdSyncFlags again = controller.Sync(root.str(), 0);
  EXPECT_FALSE(again.restarted);
  EXPECT_EQ(controller.Session(), first);

  // Switching it off stops the session and starts none.
  controller.Configure({}, false);
  EXPECT_TRUE(controller.Sync(root.str(), 0).restarted);
  EXPECT_EQ(controller.Session(), nullptr);
  controller.UpdateStatus(0);
  EXPECT_EQ(controller.statusText, "C++: basic analysis (clangd disabled)");
}

// A server that ignores the stop signal: its session stays among the stopping ones until the
// process is killed after the grace period.
TEST_F(ControllerTest, ChangesWhileOldSessionsStopShowRestartingAndAnyConfigurationStartsAfterwards) {
  const std::filesystem::path script = root / "stubborn.sh";
  test::WriteFile(script,
                  "#!/bin/sh\ntrap '' TERM HUP\necho started >> \"$STUBBORN_LOG\"\n"
                  "i=0; while [ $i -lt 60 ]; do sleep 1; i=$((i + 1)); done\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::filesystem::path started = root / "started.log";
  ::setenv("STUBBORN_LOG", started.c_str(), 1);
  const auto starts = [&] {
    if (!std::filesystem::exists(started)) return 0L;
    const std::string text = test::ReadFile(started);
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  };
  controller.Configure(Config(script.string(), {"a"}), true);
  ASSERT_TRUE(controller.Sync(root.str(), 0).restarted);
  ClangdSession* first = controller.Session();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return starts() == 1; }));

  // New arguments while the first session runs: it stops and the next starts in the same update.
  controller.Configure(Config(script.string(), {"b"}), true);
  ClangdSyncFlags flags = controller.Sync(root.str(), 0);
  EXPECT_TRUE(flags.restarted);
  ASSERT_NE(controller.Session(), nullptr);
  EXPECT_NE(controller.Session(), first);
  EXPECT_EQ(controller.retiring.size(), 1u);

  // Again before the first has stopped: two would be stopping, so none starts yet.
  controller.Configure(Config(script.string(), {"c"}), true);
  flags = controller.Sync(root.str(), 0);
  EXPECT_TRUE(flags.restarting);
  EXPECT_FALSE(flags.restarted);
  EXPECT_EQ(controller.Session(), nullptr);
  EXPECT_EQ(controller.statusText, "clangd: restarting");

  // Back to the arguments whose session was just stopped: a session of them starts as soon as
  // at most one old session is still stopping.
  controller.Configure(Config(script.string(), {"b"}), true);
  ASSERT_TRUE(test::WaitFor([&] {
    flags = controller.Sync(root.str(), 0);
    return controller.Session() != nullptr;
  }));
  EXPECT_TRUE(flags.restarted);
  EXPECT_LE(controller.retiring.size(), 1u);
  EXPECT_NE(controller.fingerprint.find(R"(["b"])"), std::string::npos) << controller.fingerprint;
}

}  // namespace
}  // namespace drelk
