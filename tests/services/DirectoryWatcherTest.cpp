/*
 * Runs DirectoryWatcher against real temporary folders and checks which relative paths its
 * callback receives. A typical test starts a watcher with a Recorder's callback, changes the tree,
 * and waits until an expected path has been recorded. The callback runs on the watcher's thread
 * while the test body reads the same list, so the recorder guards it with a mutex and signals each
 * new entry. A check that something was not reported comes after a later marker event, a Stop or a
 * short sleep, because a missing call cannot be waited for. Tests that need special rights or
 * kernel limits run their body through a helper and judge it by its return code.
 */
#include "services/DirectoryWatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace drelk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Only an upper bound: the waits return as soon as their condition holds, so a passing run does
// not spend this time.
constexpr auto kEventTimeout = 20s;
// Stop is "prompt" when it returns long before anything a person would notice as a hang,
// with room for a loaded, sanitised test machine.
constexpr auto kPromptStop = 5s;

// Records every callback call; optionally holds the first call until released.
class Recorder {
 public:
  // The returned function keeps a pointer to this recorder, so the recorder must outlive every
  // call the watcher can make. Tests declare it before the watcher for that reason, since locals
  // are destroyed in reverse order.
  DirectoryWatcher::Callback Callback() {
    return [this](const std::string& path) {
      std::unique_lock lock(mutex_);
      calls_.push_back(path);
      // Signalled before the hold below, so that WaitForCalls(1) can return while the callback is
      // still blocked.
      changed_.notify_all();
      // Waiting gives up the mutex, so Calls and Release still work while the first call is held.
      // The released_ flag keeps a Release that comes early from being lost.
      if (holdFirst_ && calls_.size() == 1) changed_.wait(lock, [&] { return released_; });
    };
  }

  // Writes the flag without the mutex, so call it before Start hands the callback to another
  // thread.
  void HoldFirstCall() { holdFirst_ = true; }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // The condition sees the whole history, not just new calls, so a path recorded earlier satisfies
  // it at once. It runs with the mutex held and must not call Calls or Count, which would lock the
  // same mutex again. False means the timeout passed first.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::seconds timeout = kEventTimeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(calls_); });
  }
  bool WaitForPath(const std::string& path) {
    return WaitFor([&](const auto& calls) { return std::find(calls.begin(), calls.end(), path) != calls.end(); });
  }
  bool WaitForCalls(std::size_t n) {
    return WaitFor([&](const auto& calls) { return calls.size() >= n; });
  }

  // Returns a copy, so a test can loop over it while the watcher thread goes on appending.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // A snapshot that does not wait. A count of zero proves little unless a later event has been
  // seen first.
  std::size_t Count(const std::string& path) {
    auto calls = Calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), path));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  bool holdFirst_ = false;
  bool released_ = false;
};

// Creates a file without writing any data, to keep the events per file few. A failed ASSERT here
// leaves only this function; the calling test runs on.
void Touch(const fs::path& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  close(fd);
}

template <typename F>
std::chrono::steady_clock::duration Timed(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

TEST(DirectoryWatcherTest, ReportsCreateWriteDeleteRelativeToTheRoot) {
  test::TempDir dir;
  fs::create_directories(dir / "sub");
  Recorder rec;
  DirectoryWatcher watcher;
  ASSERT_TRUE(watcher.Start(dir.str(), rec.Callback()));
  EXPECT_TRUE(watcher.IsRunning());

  test::WriteFile(dir / "a.txt", "one");
  test::WriteFile(dir / "a.txt", "two");
  fs::remove(dir / "a.txt");
  // Made last to act as a marker: once this path arrives, the earlier changes to the file in the
  // root should have been delivered too.
  test::WriteFile(dir / "sub" / "a.txt", "x");
  ASSERT_TRUE(rec.WaitForPath("sub/a.txt"));
  watcher.Stop();

  auto calls = rec.Calls();
  // Creation, writing and removal each give at least one call (the kernel merges repeats).
  EXPECT_GE(rec.Count("a.txt"), 3u);
  // Comparing whole strings also rejects absolute paths and an empty path.
  for (const auto& call : calls) EXPECT_TRUE(call == "a.txt" || call == "sub/a.txt") << call;
}

TEST(DirectoryWatcherTest, NewSubfoldersAreWatchedAndTheirEarlyEntriesReported) {
  test::TempDir dir;
  test::TempDir outside;
  fs::create_directories(dir / "root");
  // A whole tree that already holds files when it arrives.
  fs::create_directories(outside / "moved" / "inner");
  test::WriteFile(outside / "moved" / "x.txt", "x");
  test::WriteFile(outside / "moved" / "inner" / "y.txt", "y");

  Recorder rec;
  DirectoryWatcher watcher;
  ASSERT_TRUE(watcher.Start((dir / "root").string(), rec.Callback()));

  // Created faster than any watch can follow: the deep file is found by walking.
  fs::create_directories(dir / "root" / "new" / "deep" / "deeper");
  test::WriteFile(dir / "root" / "new" / "deep" / "deeper" / "f.txt", "f");
  ASSERT_TRUE(rec.WaitForPath("new/deep/deeper/f.txt"));

  // The kernel reports this move as one event for the folder itself. The paths inside it can only
  // come from the watcher reading the folder. Both temporary folders must be on one file system,
  // or the rename throws.
  fs::rename(outside / "moved", dir / "root" / "moved");
  ASSERT_TRUE(rec.WaitForPath("moved"));
  ASSERT_TRUE(rec.WaitForPath("moved/x.txt"));
  ASSERT_TRUE(rec.WaitForPath("moved/inner"));
  ASSERT_TRUE(rec.WaitForPath("moved/inner/y.txt"));

  // And the new folders are watched from now on.
  test::WriteFile(dir / "root" / "moved" / "inner" / "later.txt", "l");
  // Checks a folder in the middle of the new chain, not just the deepest one.
  test::WriteFile(dir / "root" / "new" / "deep" / "later.txt", "l");
  EXPECT_TRUE(rec.WaitForPath("moved/inner/later.txt"));
  EXPECT_TRUE(rec.WaitForPath("new/deep/later.txt"));
}

TEST(DirectoryWatcherTest, RenameReportsBothNames) {
  test::TempDir dir;
  test::WriteFile(dir / "a.txt", "a");
  fs::create_directories(dir / "d" / "e");
  Recorder rec;
  DirectoryWatcher watcher;
  ASSERT_TRUE(watcher.Start(dir.str(), rec.Callback()));

  fs::rename(dir / "a.txt", dir / "b.txt");
  ASSERT_TRUE(rec.WaitForPath("b.txt"));
  // The file was created before Start, so the rename is its only event. The old name is queued
  // before the new one, so waiting for the new name is enough.
  EXPECT_EQ(rec.Count("a.txt"), 1u);
  EXPECT_EQ(rec.Count("b.txt"), 1u);

  // A renamed folder is watched under its new name only.
  fs::rename(dir / "d", dir / "renamed");
  ASSERT_TRUE(rec.WaitForPath("renamed"));
  EXPECT_GE(rec.Count("d"), 1u);
  // Written two levels down: the inner folder was not renamed itself, yet its reported path must
  // begin with its parent's new name.
  test::WriteFile(dir / "renamed" / "e" / "n.txt", "n");
  ASSERT_TRUE(rec.WaitForPath("renamed/e/n.txt"));
  // With a start position of 0, rfind can match only at the beginning, so this tests for a prefix.
  // The bare old name is allowed, since the rename reports it.
  for (const auto& call : rec.Calls()) EXPECT_NE(call.rfind("d/", 0), 0u) << call;
}

TEST(DirectoryWatcherTest, LostEventsGiveExactlyOneEmptyPathAndTheWatchGoesOn) {
  std::size_t maxQueued = 0;
  // If the file cannot be read, the value stays 0 and the test is skipped. The upper bound keeps
  // the number of files to create reasonable.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> maxQueued;
  if (maxQueued == 0 || maxQueued > 200000) GTEST_SKIP() << "inotify queue limit " << maxQueued << " is unusable here";

  test::TempDir dir;
  fs::create_directories(dir / "many");
  Recorder rec;
  rec.HoldFirstCall();
  DirectoryWatcher watcher;
  ASSERT_TRUE(watcher.Start(dir.str(), rec.Callback()));

  Touch(dir / "first");
  // The thread must already be stuck in the callback before the flood starts, or it would drain
  // the queue as it fills.
  ASSERT_TRUE(rec.WaitForCalls(1));
  // The thread is held inside the callback: the kernel queue fills and overflows.
  const std::size_t files = maxQueued + 2000;
  for (std::size_t i = 0; i < files; ++i) Touch(dir / "many" / ("f" + std::to_string(i)));
  rec.Release();

  ASSERT_TRUE(rec.WaitForPath(""));
  // Touched only after the loss was reported, so its arrival shows that reading continues, and a
  // second empty path has had time to appear.
  Touch(dir / "sentinel");
  ASSERT_TRUE(rec.WaitForPath("sentinel"));
  EXPECT_EQ(rec.Count(""), 1u);
  EXPECT_EQ(rec.Calls().front(), "first");

  // Folders are still watched after the resynchronisation.
  test::WriteFile(dir / "many" / "after", "x");
  EXPECT_TRUE(rec.WaitForPath("many/after"));
  EXPECT_EQ(rec.Count(""), 1u);
}

TEST(DirectoryWatcherTest, StartFailsForMissingFileOrEmptyArguments) {
  test::TempDir dir;
  test::WriteFile(dir / "file", "x");
  Recorder rec;
  DirectoryWatcher watcher;
  EXPECT_FALSE(watcher.Start((dir / "missing").string(), rec.Callback()));
  EXPECT_FALSE(watcher.IsRunning());
  EXPECT_FALSE(watcher.Start((dir / "file").string(), rec.Callback()));
  EXPECT_FALSE(watcher.IsRunning());
  EXPECT_FALSE(watcher.Start("", rec.Callback()));
  // The folder is valid here, so only the null callback can cause the failure.
  EXPECT_FALSE(watcher.Start(dir.str(), nullptr));
  EXPECT_FALSE(watcher.IsRunning());
}

TEST(DirectoryWatcherTest, StartFailsWithoutAccess) {
  test::TempDir dir;
  fs::create_directories(dir / "private");
  chmod((dir / "private").c_str(), 0700);
  // The parent is opened up so that the refusal comes from the private folder and not from the way
  // to it.
  chmod(dir.path().c_str(), 0755);
  const std::string path = (dir / "private").string();
  // The body reports by return value: 0 when Start refused and the watcher is idle, 1 otherwise.
  int rc = test::RunAsUnprivileged([&] {
    DirectoryWatcher watcher;
    bool started = watcher.Start(path, [](const std::string&) {});
    return !started && !watcher.IsRunning() ? 0 : 1;
  });
  if (rc == -1) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  EXPECT_EQ(rc, 0);
}

TEST(DirectoryWatcherTest, RestartStopsTheFirstWatch) {
  test::TempDir a, b;
  Recorder first, second;
  DirectoryWatcher watcher;
  ASSERT_TRUE(watcher.Start(a.str(), first.Callback()));
  ASSERT_TRUE(watcher.Start(b.str(), second.Callback()));
  // The old folder is written first, so a first watch that was still alive would have had its
  // event before the marker from the second.
  test::WriteFile(a / "in-a", "x");
  test::WriteFile(b / "in-b", "x");
  ASSERT_TRUE(second.WaitForPath("in-b"));
  watcher.Stop();
  EXPECT_TRUE(first.Calls().empty());
  EXPECT_EQ(second.Count("in-a"), 0u);
}

TEST(DirectoryWatcherTest, StopIsPromptWhenIdleAndHarmlessWhenNeverStarted) {
  DirectoryWatcher never;
  never.Stop();
  EXPECT_FALSE(never.IsRunning());

  test::TempDir dir;
  Recorder rec;
  DirectoryWatcher watcher;
  ASSERT_TRUE(watcher.Start(dir.str(), rec.Callback()));
  EXPECT_LT(Timed([&] { watcher.Stop(); }), kPromptStop);
  EXPECT_FALSE(watcher.IsRunning());
  watcher.Stop();
  EXPECT_TRUE(rec.Calls().empty());
}

TEST(DirectoryWatcherTest, StopMidCallbackWaitsForItThenReportsNothingMore) {
  test::TempDir dir;
  Recorder rec;
  rec.HoldFirstCall();
  DirectoryWatcher watcher;
  ASSERT_TRUE(watcher.Start(dir.str(), rec.Callback()));
  Touch(dir / "first");
  ASSERT_TRUE(rec.WaitForCalls(1));
  // A long batch waits behind the held call.
  for (int i = 0; i < 200; ++i) Touch(dir / ("f" + std::to_string(i)));

  // Stop blocks until the held callback returns, and only this thread releases it. Calling Stop
  // directly here would deadlock.
  auto stopped = std::async(std::launch::async, [&] { watcher.Stop(); });
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout) << "Stop must wait for the running callback";
  rec.Release();
  EXPECT_EQ(stopped.wait_for(kPromptStop), std::future_status::ready);
  stopped.get();
  // Only the held call is recorded: the 200 files created behind it are dropped, not delivered
  // late.
  EXPECT_EQ(rec.Calls().size(), 1u);
  EXPECT_FALSE(watcher.IsRunning());
}

TEST(DirectoryWatcherTest, RemovedRootEndsTheWatchWithOneEmptyPath) {
  test::TempDir dir;
  fs::create_directories(dir / "root" / "sub");
  Recorder rec;
  DirectoryWatcher watcher;
  ASSERT_TRUE(watcher.Start((dir / "root").string(), rec.Callback()));
  fs::remove_all(dir / "root");
  ASSERT_TRUE(rec.WaitForPath(""));
  EXPECT_EQ(rec.Count(""), 1u);
  // The thread has ended by itself; the watcher stays started until Stop.
  EXPECT_TRUE(watcher.IsRunning());
  // A folder made again under the same name is a new one to the kernel, and the ended watch must
  // not pick it up.
  fs::create_directories(dir / "root");
  test::WriteFile(dir / "root" / "late", "x");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rec.Count("late"), 0u);
  watcher.Stop();
  EXPECT_FALSE(watcher.IsRunning());
}

TEST(DirectoryWatcherTest, LinksBelowTheRootAreNotFollowedButTheRootLinkIs) {
  test::TempDir dir;
  test::TempDir elsewhere;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link-to-root");
  fs::create_directory_symlink(elsewhere.path(), dir / "real" / "lnk");
  Recorder rec;
  DirectoryWatcher watcher;
  ASSERT_TRUE(watcher.Start((dir / "link-to-root").string(), rec.Callback()));

  // Written before the backslash file, whose arrival then serves as the marker for the absence
  // check below.
  test::WriteFile(elsewhere / "outside.txt", "x");
  // A backslash is part of the name, never a separator.
  test::WriteFile(dir / "real" / "a\\b.txt", "x");
  ASSERT_TRUE(rec.WaitForPath("a\\b.txt"));
  EXPECT_EQ(rec.Count("lnk/outside.txt"), 0u);
}

// The kernel's watch limit is per user namespace; a namespace of our own lets the test lower
// it without touching the machine's setting. Returns 77 when that is impossible here.
int WithWatchLimit(int limit, const std::function<int()>& body) {
  return test::RunInChild([&] {
    if (unshare(CLONE_NEWUSER) != 0) return 77;
    std::ofstream file("/proc/sys/user/max_inotify_watches");
    file << limit;
    // The text is buffered, so a refusal by the kernel may show only at this flush. The stream
    // state is therefore tested after closing.
    file.close();
    if (!file) return 77;
    return body();
  });
}

TEST(DirectoryWatcherTest, RunningOutOfWatchesGivesOneEmptyPath) {
  test::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  const fs::path root = dir.path();

  // Room for root, a and b: the new folder c cannot be watched.
  int rc = WithWatchLimit(3, [&] {
    Recorder rec;
    DirectoryWatcher watcher;
    if (!watcher.Start(root.string(), rec.Callback())) return 1;
    // Neither new folder can get a watch, yet the shortage must be reported once, not once per
    // folder.
    fs::create_directories(root / "c" / "d");
    if (!rec.WaitForPath("c") || !rec.WaitForPath("")) return 2;
    // The folders that got their watches before the limit was hit must go on reporting.
    test::WriteFile(root / "a" / "seen", "x");
    if (!rec.WaitForPath("a/seen")) return 3;
    return rec.Count("") == 1 ? 0 : 4;
  });
  if (rc == 77) GTEST_SKIP() << "no user namespace with its own inotify limit here";
  EXPECT_EQ(rc, 0);

  // Room for the root and one folder: the watch starts incomplete and says so at once.
  rc = WithWatchLimit(2, [&] {
    // Start must still succeed. The comparison then wants a list holding just the one empty path,
    // so the existing folders are not reported as changes.
    Recorder rec;
    DirectoryWatcher watcher;
    if (!watcher.Start(root.string(), rec.Callback())) return 1;
    if (!rec.WaitForCalls(1)) return 2;
    return rec.Calls() == std::vector<std::string>{""} ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace drelk
