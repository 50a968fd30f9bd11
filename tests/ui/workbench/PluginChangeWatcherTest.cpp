// The plug-in folder poll on real files, with the clock given by the test.
#include "ui/workbench/PluginChangeWatcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/Logger.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kSecond = 1'000'000'000;

// Sets a file's modification time to `seconds` after a fixed point, so that saves within
// one file-system tick still differ.
void SetTime(const fs::path& file, int64_t seconds, int64_t nanos = 0) {
  // utimensat takes the access time first and the modification time second; both get the same
  // value here. A failed ASSERT leaves only this helper, so the test records the failure and runs
  // on.
  struct timespec times[2] = {{1'700'000'000 + seconds, nanos}, {1'700'000'000 + seconds, nanos}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// SetUp writes the same small plug-in tree before each test, with every time at second 1, so a
// later Write with another second differs by time even if the size stays the same.
class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "alpha" / "lib");
    Write("alpha/plugin.lua", "return {}", 1);
    Write("alpha/lib/util.lua", "return 1", 1);
    Write("alpha/live.lua", "return 2", 1);
    Write("alpha/readme.txt", "text", 1);
    Write("alpha/styles.lua", "x", 1);
  }
  fs::path root() const { return dir_ / "plugins"; }
  void Write(const std::string& rel, const std::string& text, int64_t seconds, int64_t nanos = 0) {
    fs::create_directories((root() / rel).parent_path());
    test::WriteFile(root() / rel, text);
    SetTime(root() / rel, seconds, nanos);
  }
  // An invalid stamp is recorded as a failure but its value is still returned, since ASSERT cannot
  // be used in a function that returns a value.
  uint64_t Stamp(const PluginChangeWatcher& w) {
    FolderStamp s = FingerprintPluginFolder(w);
    EXPECT_TRUE(s.valid);
    return s.value;
  }
  test::TempDir dir_;
};

TEST_F(Watcher, WhatChangesTheFingerprint) {
  // The predicate names the live files by their path relative to the root.
  PluginChangeWatcher w(root().string(), [](const std::string& rel) { return rel == "alpha/live.lua"; });
  const uint64_t base = Stamp(w);
  EXPECT_EQ(Stamp(w), base) << "steady";
  // The cases build on each other, so their order matters. "the size" keeps the time of the case
  // before it (second 1, 5 ns) and grows the text from 8 to 9 bytes, leaving size as the only
  // difference. The rename needs util.lua to be still there.
  struct Case {
    const char* what;
    std::function<void()> change;
    bool changes;
  } cases[] = {
      {"a live file", [&] { Write("alpha/live.lua", "return 22", 5); }, false},
      {"styles.lua", [&] { Write("alpha/styles.lua", "xx", 5); }, false},
      {"tokens.lua", [&] { Write("alpha/lib/tokens.lua", "t", 5); }, false},
      {"interface.lua", [&] { Write("alpha/interface.lua", "i", 5); }, false},
      {"a text file", [&] { Write("alpha/readme.txt", "longer text", 5); }, false},
      {"a linked file", [&] { fs::create_symlink(root() / "alpha/plugin.lua", root() / "alpha/link.lua"); }, false},
      {"a linked folder", [&] { fs::create_directory_symlink(dir_ / "elsewhere", root() / "other"); }, false},
      {"a name with a backslash", [&] { Write("alpha/a\\b.lua", "b", 1); }, true},
      {"the time in nanoseconds", [&] { SetTime(root() / "alpha/lib/util.lua", 1, 5); }, true},
      {"the size", [&] { Write("alpha/lib/util.lua", "return 10", 1, 5); }, true},
      {"a rename, same size and time", [&] { fs::rename(root() / "alpha/lib/util.lua", root() / "alpha/lib/utim.lua"); }, true},
      {"a new plug-in file", [&] { Write("beta/plugin.lua", "return {}", 1); }, true},
  };
  // The link target must be a real folder with a Lua file in it, or the linked folder case would
  // prove nothing about links being skipped.
  fs::create_directories(dir_ / "elsewhere");
  test::WriteFile(dir_ / "elsewhere" / "far.lua", "far");
  uint64_t last = base;
  // Each stamp is compared with the one just before it, not with the base, so one case that
  // changes the value does not hide the next.
  for (const Case& c : cases) {
    c.change();
    const uint64_t now = Stamp(w);
    EXPECT_EQ(now != last, c.changes) << c.what;
    last = now;
  }
}

TEST_F(Watcher, RootsThatGiveTheSteadyZero) {
  fs::create_directory_symlink(root(), dir_ / "linked");
  test::WriteFile(dir_ / "file", "x");
  for (const fs::path& path : {dir_ / "linked", dir_ / "missing", dir_ / "file"}) {
    PluginChangeWatcher w(path.string());
    FolderStamp s = FingerprintPluginFolder(w);
    EXPECT_TRUE(s.valid) << path;
    EXPECT_EQ(s.value, 0u) << path;
  }
  // A real folder must not share the zero of the unusable roots.
  EXPECT_NE(Stamp(PluginChangeWatcher(root().string())), 0u);
}

TEST_F(Watcher, OneReloadAfterTheFolderIsQuiet) {
  PluginChangeWatcher w(root().string());
  // Taken before the first poll, so that the count at the end leaves out older log entries.
  const uint64_t logged = Logger::Instance().WrittenCount();
  int64_t t = 10 * kSecond;
  EXPECT_FALSE(w.Poll(t)) << "the first look is the baseline";
  // Two saves within a second: one reload, one to two seconds after the last.
  Write("alpha/plugin.lua", "return { a = 1 }", 2);
  // This poll does not advance t; the next one comes at 11 s, a full second after the baseline at
  // 10 s.
  EXPECT_FALSE(w.Poll(t + kSecond / 2)) << "at most one look a second";
  EXPECT_FALSE(w.Poll(t += kSecond)) << "change seen";
  Write("alpha/plugin.lua", "return { a = 12 }", 3);
  EXPECT_FALSE(w.Poll(t += kSecond)) << "changed again: the wait starts over";
  EXPECT_TRUE(w.Poll(t += kSecond)) << "quiet for a second";
  EXPECT_FALSE(w.Poll(t += kSecond)) << "once";
  EXPECT_FALSE(w.Poll(t += 5 * kSecond));
  Write("alpha/plugin.lua", "return { a = 123 }", 4);
  // This watcher sees the third save at 20 s but is not polled again, so it adds no second reload
  // to the count below.
  EXPECT_FALSE(w.Poll(t += kSecond));
  PluginChangeWatcher late(root().string());
  EXPECT_FALSE(late.Poll(0));
  Write("alpha/plugin.lua", "return { a = 1234 }", 5);
  EXPECT_FALSE(late.Poll(kSecond));
  // The last look was at 1 s, so this is 999,999,999 ns later, one short of the interval.
  EXPECT_FALSE(late.Poll(2 * kSecond - 1)) << "a second has not passed";
  EXPECT_TRUE(late.Poll(2 * kSecond + kSecond / 2));
  int reloads = 0;
  for (const LogEntry& e : Logger::Instance().RecentSince(logged))
    reloads += e.text == "plugins change detected on disk, reloading";
  // One from the first watcher at 13 s and one from the late watcher at 2.5 s.
  EXPECT_EQ(reloads, 2);
}

}  // namespace
}  // namespace drelk
