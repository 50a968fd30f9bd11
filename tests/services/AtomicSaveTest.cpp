#include "services/AtomicSave.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/FrameScheduler.h"
#include "platform/Random.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(AtomicSaveFile, NewAndExistingTargets) {
  test::TempDir dir;
  const fs::path target = dir / "doc.txt";
  std::string error = "untouched";
  ASSERT_TRUE(AtomicSaveFile(target.string(), "first", error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(test::ReadFile(target), "first");

  fs::permissions(target, fs::perms(0640));
  ASSERT_TRUE(AtomicSaveFile(target.string(), "", error));
  EXPECT_EQ(test::ReadFile(target), "");
  EXPECT_EQ(ModeOf(target), 0640u);  // the mode is kept across the swap

  std::string big(3 * 1048576 + 17, 'x');
  ASSERT_TRUE(AtomicSaveFile(target.string(), big, error));
  EXPECT_EQ(test::ReadFile(target), big);
  EXPECT_EQ(test::SortedNames(dir.path()), std::vector<std::string>{"doc.txt"});  // no temporary left
}

TEST(AtomicSaveFile, SymlinkStaysALink) {
  test::TempDir dir;
  fs::create_directory(dir / "real");
  test::WriteFile(dir / "real/file.txt", "old");
  fs::create_symlink(dir / "real/file.txt", dir / "link.txt");
  std::string error;
  ASSERT_TRUE(AtomicSaveFile((dir / "link.txt").string(), "new", error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(test::ReadFile(dir / "real/file.txt"), "new");
  EXPECT_EQ(test::SortedNames(dir / "real"), std::vector<std::string>{"file.txt"});
}

TEST(AtomicSaveFile, HardLinkIsRewrittenInPlace) {
  test::TempDir dir;
  test::WriteFile(dir / "a.txt", "old");
  fs::create_hard_link(dir / "a.txt", dir / "b.txt");
  std::string error;
  ASSERT_TRUE(AtomicSaveFile((dir / "a.txt").string(), "new", error)) << error;
  EXPECT_EQ(test::ReadFile(dir / "b.txt"), "new");
  EXPECT_EQ(fs::hard_link_count(dir / "a.txt"), 2u);
}

TEST(AtomicSaveFile, ReadOnlyTargetIsRefused) {
  test::TempDir dir;
  const fs::path target = dir / "ro.txt";
  test::WriteFile(target, "keep");
  fs::permissions(target, fs::perms(0444));
  std::string error;
  EXPECT_FALSE(AtomicSaveFile(target.string(), "lost?", error));
  EXPECT_EQ(error, "Cannot replace " + target.string() + " (error 13: Permission denied); the original file is unchanged");
  EXPECT_EQ(test::ReadFile(target), "keep");
  EXPECT_FALSE(WriteFileViaTemp(target.string(), "lost?", true));
  EXPECT_EQ(test::ReadFile(target), "keep");
}

TEST(AtomicSaveFile, FolderWithoutWriteAccessFallsBackToInPlace) {
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));  // the unprivileged child must reach the folder
  fs::create_directory(dir / "locked");
  const fs::path target = dir / "locked/doc.txt";
  test::WriteFile(target, "old");
  fs::permissions(target, fs::perms(0666));
  fs::permissions(dir / "locked", fs::perms(0555));
  int rc = test::RunAsUnprivileged([&] {
    // The plain variant has no such fallback: it makes no temporary file, so writes nothing.
    if (WriteFileViaTemp(target.string(), "via temp", true)) return 2;
    std::string error;
    return AtomicSaveFile(target.string(), "new", error) ? 0 : 1;
  });
  if (rc == -1) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(test::ReadFile(target), "new");
}

// A drop box: a folder others may add files to but not list. Saves still create their files
// there, and a save over one of its own files replaces it.
TEST(AtomicSaveFile, AFolderThatCannotBeListedIsStillWritten) {
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path box = dir / "box";
  fs::create_directory(box);
  ASSERT_EQ(::chmod(box.c_str(), 0333), 0);
  int rc = test::RunAsUnprivileged([&] {
    std::string error;
    if (!AtomicSaveFile((box / "doc.txt").string(), "first", error)) return 1;
    if (!AtomicSaveFile((box / "doc.txt").string(), "second", error)) return 2;
    if (!WriteFileViaTemp((box / "settings.json").string(), "{}", false)) return 3;
    return WriteFileViaTemp((box / "settings.json").string(), "[]", true) ? 0 : 4;
  });
  if (rc == -1) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(test::ReadFile(box / "doc.txt"), "second");
  EXPECT_EQ(test::ReadFile(box / "settings.json"), "[]");
  EXPECT_EQ(test::SortedNames(box), (std::vector<std::string>{"doc.txt", "settings.json"}));
}

long FullDisk(int, const void*, unsigned long) {
  errno = ENOSPC;
  return -1;
}

TEST(AtomicSaveFile, FullDiskLeavesTheTargetIntact) {
  test::TempDir dir;
  const fs::path target = dir / "doc.txt";
  test::WriteFile(target, "precious");
  SetSaveWriteFunctionForTesting(&FullDisk);
  std::string error;
  const bool saved = AtomicSaveFile(target.string(), "replacement", error);
  const bool viaTemp = WriteFileViaTemp(target.string(), "replacement", true);
  SetSaveWriteFunctionForTesting(nullptr);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(viaTemp);
  EXPECT_EQ(error, "Write failed: " + target.string() + " (error 28: No space left on device); the original file is unchanged");
  EXPECT_EQ(test::ReadFile(target), "precious");
  EXPECT_EQ(test::SortedNames(dir.path()), std::vector<std::string>{"doc.txt"});
}

TEST(AtomicSaveFile, RandomFailureTouchesNothing) {
  test::TempDir dir;
  platform::SetRandomFailureForTesting(true);
  std::string error;
  const bool saved = AtomicSaveFile((dir / "a").string(), "x", error);
  const bool viaTemp = WriteFileViaTemp((dir / "b").string(), "x", true);
  platform::SetRandomFailureForTesting(false);
  EXPECT_FALSE(saved);
  EXPECT_EQ(error, "Cannot create a temporary save file");
  EXPECT_FALSE(viaTemp);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(RandomHex(16).size(), 32u);
}

TEST(WriteFileViaTemp, ReplaceFlagAndModes) {
  test::TempDir dir;
  const fs::path target = dir / "nested/folder/settings.json";
  ASSERT_TRUE(WriteFileViaTemp(target.string(), "{}", true, 0600));
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_FALSE(WriteFileViaTemp(target.string(), "other", false));
  EXPECT_EQ(test::ReadFile(target), "{}");
  EXPECT_EQ(test::SortedNames(dir / "nested/folder"), std::vector<std::string>{"settings.json"});
  ASSERT_TRUE(WriteFileViaTemp(target.string(), "[1]", true));
  EXPECT_EQ(test::ReadFile(target), "[1]");
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_TRUE(WriteFileViaTemp((dir / "fresh").string(), "y", false));
}

// The umask as the process's status shows it; -1 when it cannot be read.
int UmaskShown() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) return static_cast<int>(std::stoul(line.substr(6), nullptr, 8));
  return -1;
}

// A new file gets the new-file mode less the umask, which is read without being changed: a
// thread that watches it while files are written never sees another value (as a file it
// created then would get another mode).
TEST(WriteFileViaTemp, TheUmaskIsReadWithoutBeingChanged) {
  test::TempDir dir;
  const mode_t previous = ::umask(027);
  std::atomic<bool> stop{false};
  std::atomic<int> looks{0}, others{0};
  std::thread watcher([&] {
    while (!stop) {
      if (UmaskShown() != 027) ++others;
      ++looks;
    }
  });
  for (int i = 0; i < 150; ++i) {
    const fs::path viaTemp = dir / ("settings-" + std::to_string(i));
    const fs::path document = dir / ("doc-" + std::to_string(i));
    std::string error;
    EXPECT_TRUE(WriteFileViaTemp(viaTemp.string(), "x", false, 0666));
    EXPECT_TRUE(AtomicSaveFile(document.string(), "y", error)) << error;
    EXPECT_EQ(ModeOf(viaTemp), 0640u);
    EXPECT_EQ(ModeOf(document), 0640u);
  }
  stop = true;
  watcher.join();
  ::umask(previous);
  EXPECT_GT(looks, 0);
  EXPECT_EQ(others, 0);
}

TEST(WriteFileViaTemp, NamesTheStepThatFailed) {
  test::TempDir dir;
  test::WriteFile(dir / "plain", "x");
  test::WriteFile(dir / "ro.json", "old");
  fs::permissions(dir / "ro.json", fs::perms(0444));
  fs::create_directories(dir / "folder.json/inside");
  const struct {
    const char* what;
    fs::path target;
    SaveStep step;
    int error;
  } cases[] = {
      {"parent below a file", dir / "plain/sub/a.json", SaveStep::kFolders, ENOTDIR},
      {"target without a write bit", dir / "ro.json", SaveStep::kReplace, EACCES},
      {"target is a folder", dir / "folder.json", SaveStep::kReplace, EISDIR},
  };
  for (const auto& c : cases) {
    SaveFailure failure{SaveStep::kTemporary, 1};
    EXPECT_FALSE(WriteFileViaTemp(c.target.string(), "new", true, 0666, &failure)) << c.what;
    EXPECT_EQ(failure.step, c.step) << c.what;
    EXPECT_EQ(failure.error, c.error) << c.what;
  }
  EXPECT_EQ(test::ReadFile(dir / "ro.json"), "old");

  SetSaveWriteFunctionForTesting(&FullDisk);
  SaveFailure full;
  EXPECT_FALSE(WriteFileViaTemp((dir / "full.json").string(), "data", true, 0666, &full));
  SetSaveWriteFunctionForTesting(nullptr);
  EXPECT_EQ(full.step, SaveStep::kTemporary);
  EXPECT_EQ(full.error, ENOSPC);

  SaveFailure none{SaveStep::kReplace, 5};
  EXPECT_TRUE(WriteFileViaTemp((dir / "ok.json").string(), "data", true, 0666, &none));
  EXPECT_EQ(none.step, SaveStep::kNone);
  EXPECT_EQ(test::SortedNames(dir.path()), (std::vector<std::string>{"folder.json", "ok.json", "plain", "ro.json"}));
}

// Each writer cleans up the temporaries of the target it wrote; another writer's file that
// is being written is never one of them, even when it was created a moment ago.
TEST(WriteFileViaTemp, TwoWritersOfOneTargetBothSucceed) {
  test::TempDir dir;
  const std::string target = (dir / "state.json").string();
  std::atomic<int> failed{0};
  auto writer = [&](char fill) {
    for (int i = 0; i < 1000; ++i)
      if (!WriteFileViaTemp(target, std::string(64 + i % 300, fill), true)) ++failed;
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(test::SortedNames(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(SaveLock, HeldByAnotherProcessUntilReleased) {
  test::TempDir dir;
  const std::string target = (dir / "sub/settings.json").string();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    SaveLock lock = AcquireSaveLock(target, 0);
    char c = lock.held() ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  const int64_t start = MonotonicNowNs();
  SaveLock busy = AcquireSaveLock(target, 0);  // exactly one attempt
  EXPECT_FALSE(busy.held());
  EXPECT_EQ(busy.error(), "Another drelk window is still writing " + target);
  EXPECT_LT(MonotonicNowNs() - start, 250'000'000);
  SaveLock waited = AcquireSaveLock(target, 10000);  // taken once the holder exits
  EXPECT_TRUE(waited.held());
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(SaveLock, TwoDescriptorsOfOneProcessConflict) {
  test::TempDir dir;
  const std::string target = (dir / "f").string();
  test::WriteFile(dir / "f.lock", "left by an earlier run");
  SaveLock first = AcquireSaveLock(target, 0);
  ASSERT_TRUE(first.held());
  SaveLock second = AcquireSaveLock(target, 60);
  EXPECT_FALSE(second.held());
  SaveLock moved = std::move(first);
  EXPECT_FALSE(first.held());
  moved = SaveLock();  // releases
  EXPECT_TRUE(AcquireSaveLock(target, 0).held());
  EXPECT_EQ(test::ReadFile(dir / "f.lock"), "left by an earlier run");
}

TEST(SaveLock, UnopenableLockFile) {
  test::TempDir dir;
  fs::create_directory(dir / "t.lock");  // a folder where the lock file should be
  SaveLock lock = AcquireSaveLock((dir / "t").string(), 0);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.error(), "Cannot open lock file: " + (dir / "t").string() + ".lock");
}


// How many of this process's descriptors are open on `file`.
int DescriptorsOn(const fs::path& file) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == file) ++count;
  }
  return count;
}

// A window that waits for the lock while the folder is renamed away and another one made at
// its path takes the lock of the folder it opened, and makes no lock file in the new one.
TEST(SaveLock, AWaiterKeepsToTheFolderItOpened) {
  test::TempDir dir;
  fs::create_directory(dir / "work");
  SaveLock holder = AcquireSaveLock((dir / "work/f").string(), 0);
  ASSERT_TRUE(holder.held());
  SaveLock waiter;
  std::thread waiting([&] { waiter = AcquireSaveLock((dir / "work/f").string(), 60000); });
  const bool opened = test::WaitFor([&] { return DescriptorsOn(dir / "work/f.lock") == 2; });
  if (opened) {
    fs::rename(dir / "work", dir / "checked");
    fs::create_directory(dir / "work");
  }
  holder = SaveLock();
  waiting.join();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(waiter.held()) << waiter.error();
  EXPECT_EQ(test::SortedNames(dir / "checked"), std::vector<std::string>{"f.lock"});
  EXPECT_TRUE(fs::is_empty(dir / "work"));
}


bool IsLink(const fs::path& p) {
  struct stat st{};
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A dot-file set-up: the settings file is a link into a folder elsewhere.
TEST(WriteFileViaTemp, WritesThroughLinksAndKeepsThem) {
  test::TempDir dir;
  fs::create_directories(dir / "dotfiles");
  fs::create_directories(dir / "config");
  test::WriteFile(dir / "dotfiles/settings.json", "{}");
  fs::create_symlink("../dotfiles/settings.json", dir / "config/settings.json");
  ASSERT_TRUE(WriteFileViaTemp((dir / "config/settings.json").string(), "{\"a\":1}", true));
  EXPECT_TRUE(IsLink(dir / "config/settings.json"));
  EXPECT_EQ(test::ReadFile(dir / "dotfiles/settings.json"), "{\"a\":1}");
  EXPECT_EQ(test::SortedNames(dir / "config"), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(test::SortedNames(dir / "dotfiles"), std::vector<std::string>{"settings.json"});

  // A chain of links, and a dangling one whose target gets created.
  fs::create_symlink(dir / "config/settings.json", dir / "chain");
  ASSERT_TRUE(WriteFileViaTemp((dir / "chain").string(), "2", true));
  EXPECT_TRUE(IsLink(dir / "chain"));
  EXPECT_EQ(test::ReadFile(dir / "dotfiles/settings.json"), "2");
  fs::create_symlink(dir / "dotfiles/new.json", dir / "dangling");
  ASSERT_TRUE(WriteFileViaTemp((dir / "dangling").string(), "3", false));
  EXPECT_TRUE(IsLink(dir / "dangling"));
  EXPECT_EQ(test::ReadFile(dir / "dotfiles/new.json"), "3");

  // A loop is refused and creates nothing.
  fs::create_symlink(dir / "loop-b", dir / "loop-a");
  fs::create_symlink(dir / "loop-a", dir / "loop-b");
  EXPECT_FALSE(WriteFileViaTemp((dir / "loop-a").string(), "4", true));
  EXPECT_TRUE(IsLink(dir / "loop-a"));
}

// Siblings that a killed writer left: only exact names, regular files of this user go.
TEST(WriteFileViaTemp, RemovesLeftoverTemporariesOfItsTarget) {
  test::TempDir dir;
  const fs::path target = dir / "settings.json";
  const std::string hex64(64, 'a');
  const std::vector<std::string> stale = {"settings.json.tmp-" + hex64,
                                          "settings.json.tmp-0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
  const std::vector<std::string> kept = {
      "settings.json.tmp-" + std::string(63, 'a'),      // too short
      "settings.json.tmp-" + std::string(65, 'a'),      // too long
      "settings.json.tmp-" + std::string(64, 'A'),      // not the writer's lowercase
      "settings.json.tmp-" + std::string(63, 'a') + "g",
      "other.json.tmp-" + hex64,                        // another target's
      "settings.json.drelk-save-" + std::string(32, 'a'),
      "settings.json.tmp-" + std::string(64, 'b'),      // a folder
      "settings.json.tmp-" + std::string(64, 'c'),      // a link
      "settings.json.tmp-" + std::string(64, 'e'),      // a live writer's, locked
      "settings.json.tmp-" + std::string(64, 'd'),      // another user's
  };
  for (const std::string& name : stale) test::WriteFile(dir / name, "half");
  for (std::size_t i = 0; i < 6; ++i) test::WriteFile(dir / kept[i], "keep");
  fs::create_directory(dir / kept[6]);
  test::WriteFile(dir / "elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", dir / kept[7]);
  test::WriteFile(dir / kept[8], "keep");
  const int live = open((dir / kept[8]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  test::WriteFile(dir / kept[9], "keep");
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir / kept[9]).c_str(), 65534, 65534), 0);
  }

  ASSERT_TRUE(WriteFileViaTemp(target.string(), "{}", true));
  close(live);
  std::vector<std::string> expected = kept;
  if (!root) expected.pop_back();  // owned by us after all: removed
  expected.push_back("elsewhere");
  expected.push_back("settings.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::SortedNames(dir.path()), expected);
  EXPECT_EQ(test::ReadFile(dir / "elsewhere"), "keep");
}

// A save killed midway leaves its temporary copy beside the file, private like the file; the
// next save of that file removes such copies unless a live save still holds one.
TEST(AtomicSaveFile, ASaveKilledMidwayLeavesAPrivateCopyThatTheNextSaveRemoves) {
  test::TempDir dir;
  const fs::path target = dir / "notes.txt";
  test::WriteFile(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ::umask(022);
  const pid_t writer = fork();
  if (writer == 0) {
    SetSaveWriteFunctionForTesting([](int, const void*, unsigned long) -> long {
      for (;;) pause();
    });
    std::string error;
    AtomicSaveFile(target.string(), "new text", error);
    _exit(0);
  }
  ASSERT_GT(writer, 0);
  std::string leftover;
  ASSERT_TRUE(test::WaitFor([&] {
    for (const std::string& name : test::SortedNames(dir.path()))
      if (name.rfind("notes.txt.drelk-save-", 0) == 0) leftover = name;
    return !leftover.empty();
  }));
  kill(writer, SIGKILL);
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_EQ(ModeOf(dir / leftover), 0600u);
  EXPECT_EQ(leftover.size(), std::string("notes.txt.drelk-save-").size() + 32);

  const std::string live = "notes.txt.drelk-save-" + std::string(32, 'e');
  test::WriteFile(dir / live, "a save in progress");
  const int held = open((dir / live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  test::WriteFile(dir / ("notes.txt.drelk-save-" + std::string(31, 'a')), "not ours");
  test::WriteFile(dir / ("other.txt.drelk-save-" + std::string(32, 'a')), "another file's");
  std::string error;
  ASSERT_TRUE(AtomicSaveFile(target.string(), "newer", error)) << error;
  close(held);
  EXPECT_EQ(test::ReadFile(target), "newer");
  EXPECT_EQ(ModeOf(target), 0600u);
  std::vector<std::string> expected = {"notes.txt", live, "notes.txt.drelk-save-" + std::string(31, 'a'),
                                       "other.txt.drelk-save-" + std::string(32, 'a')};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::SortedNames(dir.path()), expected);
}

// How the folder of a save's target is changed while the save writes: it is renamed away and
// a new folder or a link to another folder is put at its path, or a link on the way to it is
// turned to another folder.
enum class FolderSwap { kNewFolder, kLinkToAnother, kLinkTurned };

struct SwapDuringWrite {
  fs::path work, checked, other;  // the path's folder, where the examined one ends up, the other
  FolderSwap how = FolderSwap::kNewFolder;
  std::string stale;  // a killed writer's temporary, dropped into the folder swapped in
  bool fail = false;  // the write fails once the folder was swapped
  bool swapped = false;
};
SwapDuringWrite g_folderSwap;

long SwapTheFolderThenWrite(int fd, const void* data, unsigned long size) {
  SwapDuringWrite& s = g_folderSwap;
  if (!s.swapped) {
    s.swapped = true;
    if (s.how == FolderSwap::kLinkTurned) {
      fs::create_directory_symlink(s.other, s.work.string() + ".new");
      fs::rename(s.work.string() + ".new", s.work);
    } else {
      fs::rename(s.work, s.checked);
      if (s.how == FolderSwap::kNewFolder) {
        fs::create_directory(s.work);
        test::WriteFile(s.work / s.stale, "half");
      } else {
        fs::create_directory_symlink(s.other, s.work);
      }
    }
  }
  if (s.fail) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, data, size);
}

// A save acts in the folder it examined, however the path to it changes meanwhile: the new
// text lands in that folder and no temporary is left there, and the folder now at the path is
// neither written nor swept of another writer's leftovers. A write that fails after the swap
// leaves no temporary in either folder.
TEST(AtomicSaveFile, AFolderSwappedDuringTheWriteIsNeverWritten) {
  const struct {
    const char* name;
    std::string marker;  // the writer's temporaries: the name, this, then hex
    std::size_t digits;
    bool (*save)(const std::string& path, std::string_view bytes);
  } writers[] = {
      {"document", ".drelk-save-", 32,
       [](const std::string& p, std::string_view b) {
         std::string error;
         return AtomicSaveFile(p, b, error);
       }},
      {"via temp", ".tmp-", 64, [](const std::string& p, std::string_view b) { return WriteFileViaTemp(p, b, true); }},
      {"own file", ".tmp-", 64,
       [](const std::string& p, std::string_view b) { return ReplaceOwnFileViaTemp(p, b, 0600); }},
  };
  const FolderSwap swaps[] = {FolderSwap::kNewFolder, FolderSwap::kLinkToAnother, FolderSwap::kLinkTurned};
  for (const auto& writer : writers) {
    for (const FolderSwap how : swaps) {
      for (const bool existing : {true, false}) {
        for (const bool fail : {false, true}) {
          const std::string what = std::string(writer.name) + ", swap " + std::to_string(static_cast<int>(how)) +
                                   (existing ? ", over a file" : ", first save") + (fail ? ", failing" : "");
          test::TempDir dir;
          const std::string stale = "doc.txt" + writer.marker + std::string(writer.digits, 'a');
          g_folderSwap = {dir / "work", dir / "checked", dir / "other", how, stale, fail, false};
          fs::create_directory(dir / "other");
          test::WriteFile(dir / "other/doc.txt", "theirs");
          test::WriteFile(dir / "other" / stale, "half");
          if (how == FolderSwap::kLinkTurned) {
            fs::create_directory(dir / "checked");
            fs::create_directory_symlink(dir / "checked", dir / "work");
          } else {
            fs::create_directory(dir / "work");
          }
          // The examined folder's own leftover goes with a successful save.
          test::WriteFile(dir / "work" / stale, "half");
          if (existing) test::WriteFile(dir / "work/doc.txt", "old");
          const fs::path swappedIn = how == FolderSwap::kNewFolder ? dir / "work" : dir / "other";

          SetSaveWriteFunctionForTesting(&SwapTheFolderThenWrite);
          const bool saved = writer.save((dir / "work/doc.txt").string(), "new");
          SetSaveWriteFunctionForTesting(nullptr);
          ASSERT_TRUE(g_folderSwap.swapped) << what;
          EXPECT_EQ(saved, !fail) << what;
          std::vector<std::string> left = {"doc.txt"};
          if (fail) left.push_back(stale);
          if (fail && !existing) left = {stale};
          EXPECT_EQ(test::SortedNames(dir / "checked"), left) << what;
          if (existing || !fail) {
            EXPECT_EQ(test::ReadFile(dir / "checked/doc.txt"), fail ? "old" : "new") << what;
          }
          EXPECT_EQ(test::SortedNames(swappedIn), how == FolderSwap::kNewFolder
                                                      ? std::vector<std::string>{stale}
                                                      : (std::vector<std::string>{"doc.txt", stale}))
              << what;
          EXPECT_EQ(test::ReadFile(dir / "other/doc.txt"), "theirs") << what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace drelk
