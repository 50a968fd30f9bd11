// What a save may write into: links in a shared folder followed only as the kernel follows
// them, FIFOs and device nodes never replaced, and the write-access check on a kernel without
// faccessat2. Real users (forked children that change uid), real nodes and a real seccomp
// filter throughout.
#include "services/AtomicSave.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using namespace std::string_literals;

constexpr uid_t kOtherUser = 1;  // the user who plants links; the saver is nobody

struct stat LstatOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// A /tmp-like folder (sticky, writable by all, root's) and the saver's home with its files.
struct SharedFolders {
  explicit SharedFolders(const test::TempDir& dir) : shared(dir / "tmp"), home(dir / "home") {
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    fs::create_directory(home);
    fs::create_directory(home / ".ssh");
    test::WriteFile(home / ".bashrc", "alias ll='ls -l'\n");
    for (const fs::path& p : {home, home / ".ssh", home / ".bashrc"}) ::lchown(p.c_str(), 65534, 65534);
  }
  fs::path shared, home;
};

// B (nobody) edits a file in the shared folder; its owner A replaces the entry with a link into
// B's home. B's save is refused, by both writers, and nothing of B's is touched or created; a
// link of B's own, or one of the folder's owner, is written through and stays a link.
TEST(AtomicSaveTargets, AnotherUsersLinkInAStickyFolderIsRefused) {
  test::TempDir dir;
  SharedFolders folders(dir);
  const fs::path& shared = folders.shared;
  const fs::path& home = folders.home;
  const fs::path ownedByA = dir / "a-tmp";  // a sticky folder that A owns: A's links there count
  fs::create_directory(ownedByA);
  ::chmod(ownedByA.c_str(), 01777);
  ::chown(ownedByA.c_str(), kOtherUser, kOtherUser);
  const fs::path openFolder = dir / "open";  // writable by all but not sticky: the kernel follows
  fs::create_directory(openFolder);
  ::chmod(openFolder.c_str(), 0777);

  const int planted = test::RunAsUser(kOtherUser, [&] {
    bool ok = ::symlink((home / ".bashrc").c_str(), (shared / "notes.txt").c_str()) == 0;
    ok = ok && ::symlink((home / ".ssh/authorized_keys").c_str(), (shared / "dangling").c_str()) == 0;
    ok = ok && ::symlink((home / "a-own.txt").c_str(), (ownedByA / "link").c_str()) == 0;
    ok = ok && ::symlink((home / "open.txt").c_str(), (openFolder / "link").c_str()) == 0;
    ok = ok && ::symlink((home / ".bashrc").c_str(), (shared / "second-hop").c_str()) == 0;
    return ok ? 0 : 1;
  });
  if (planted == -1) GTEST_SKIP() << "needs root to act as two users";
  ASSERT_EQ(planted, 0);
  for (const char* name : {"mine.txt", "a-own.txt", "open.txt"}) test::WriteFile(home / name, "old\n");
  for (const char* name : {"mine.txt", "a-own.txt", "open.txt"}) ::chown((home / name).c_str(), 65534, 65534);

  const struct {
    fs::path path;
    bool written;
    fs::path lands;  // the file written, or the one that must stay as it was
  } cases[] = {
      {shared / "notes.txt", false, home / ".bashrc"},
      {shared / "dangling", false, home / ".ssh/authorized_keys"},
      {shared / "chain", false, home / ".bashrc"},  // B's own link to A's link
      {shared / "mine", true, home / "mine.txt"},
      {ownedByA / "link", true, home / "a-own.txt"},
      {openFolder / "link", true, home / "open.txt"},
  };
  const int rc = test::RunAsUnprivileged([&] {
    if (::symlink((shared / "second-hop").c_str(), (shared / "chain").c_str()) != 0) return 90;
    if (::symlink((home / "mine.txt").c_str(), (shared / "mine").c_str()) != 0) return 91;
    int row = 0;
    for (const auto& c : cases) {
      ++row;
      std::string error;
      const bool saved = AtomicSaveFile(c.path.string(), "B's document\n", error);
      if (saved != c.written) return 10 * row + 1;
      const fs::path refusedLink = c.path.filename() == "chain" ? shared / "second-hop" : c.path;
      if (!c.written && error != refusedLink.string() + " is a link another user made; not written") return 10 * row + 2;
      SaveFailure failure;
      const bool viaTemp = WriteFileViaTemp(c.path.string(), "B's settings\n", true, 0666, &failure);
      if (viaTemp != c.written) return 10 * row + 3;
      if (!c.written && (failure.step != SaveStep::kReplace || failure.error != EACCES)) return 10 * row + 4;
    }
    return 0;
  });
  ASSERT_EQ(rc, 0) << "row " << rc / 10 << ", check " << rc % 10;
  EXPECT_EQ(test::ReadFile(home / ".bashrc"), "alias ll='ls -l'\n");
  EXPECT_FALSE(fs::exists(home / ".ssh/authorized_keys"));
  for (const auto& c : cases) {
    EXPECT_TRUE(fs::is_symlink(c.path)) << c.path;
    if (c.written) {
      EXPECT_EQ(test::ReadFile(c.lands), "B's settings\n") << c.path;
    }
  }
  EXPECT_EQ(test::SortedNames(home), (std::vector<std::string>{".bashrc", ".ssh", "a-own.txt", "mine.txt", "open.txt"}));
  EXPECT_EQ(test::SortedNames(home / ".ssh"), std::vector<std::string>{});
}

// A FIFO, a device node and a folder, named directly or through a link: nothing is written, the
// node stays the node it was, and no temporary file is left beside it.
TEST(AtomicSaveTargets, ANodeOrAFolderIsNeverReplaced) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const fs::path device = dir / "null";  // the system's null device, made again here
  const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  fs::create_directory(dir / "folder");
  fs::create_symlink(fifo, dir / "to-pipe");
  if (haveDevice) fs::create_symlink(device, dir / "to-null");

  struct Case {
    fs::path path, node;
  };
  std::vector<Case> cases = {{fifo, fifo}, {dir / "to-pipe", fifo}, {dir / "folder", dir / "folder"}};
  if (haveDevice) cases.insert(cases.end(), {{device, device}, {dir / "to-null", device}});
  const std::vector<std::string> before = test::SortedNames(dir.path());
  for (const Case& c : cases) {
    const struct stat was = LstatOf(c.node);
    std::string error;
    EXPECT_FALSE(AtomicSaveFile(c.path.string(), "text\n", error)) << c.path;
    EXPECT_EQ(error, c.node.string() + " is not a regular file") << c.path;
    SaveFailure failure;
    EXPECT_FALSE(WriteFileViaTemp(c.path.string(), "text\n", true, 0666, &failure)) << c.path;
    EXPECT_EQ(failure.step, SaveStep::kReplace) << c.path;
    const struct stat now = LstatOf(c.node);
    EXPECT_EQ(now.st_ino, was.st_ino) << c.path;
    EXPECT_EQ(now.st_mode, was.st_mode) << c.path;
    EXPECT_EQ(now.st_rdev, was.st_rdev) << c.path;
    EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec) << c.path;
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec) << c.path;
  }
  EXPECT_EQ(test::SortedNames(dir.path()), before);
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  if (!haveDevice) GTEST_SKIP() << "the FIFO and folder cases ran; a device node needs root to make";
}

// A chain of links, relative ones among them and one through a folder that is itself a link,
// is followed to the entry its last folder holds: a file there is written and every link stays;
// a FIFO or a folder there is refused by both writers and nothing anywhere changes.
TEST(AtomicSaveTargets, AChainOfLinksIsWrittenOnlyAtTheEntryItEndsAt) {
  test::TempDir dir;
  const fs::path data = fs::canonical(dir.path()) / "data";
  fs::create_directories(data / "folder");
  fs::create_directories(dir / "nested/real");
  ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0666), 0);
  test::WriteFile(data / "notes.txt", "old\n");
  fs::create_directory_symlink("nested/real", dir / "docs");
  for (const char* end : {"notes.txt", "pipe", "folder"}) {
    // The relative link lies in nested/real, reached through docs: it leads two folders up.
    fs::create_symlink("../../data/"s + end, dir / "nested/real" / end);
    fs::create_symlink("docs/"s + end, dir / ("to-"s + end));
  }
  const std::vector<fs::path> folders = {dir.path(), dir / "nested/real", data, data / "folder"};
  const auto names = [&] {
    std::vector<std::vector<std::string>> all;
    for (const fs::path& folder : folders) all.push_back(test::SortedNames(folder));
    return all;
  };
  const auto before = names();
  for (const char* end : {"pipe", "folder"}) {
    const fs::path path = dir / ("to-"s + end);
    const struct stat was = LstatOf(data / end);
    std::string error;
    EXPECT_FALSE(AtomicSaveFile(path.string(), "text\n", error)) << end;
    EXPECT_EQ(error, (data / end).string() + " is not a regular file");
    SaveFailure failure;
    EXPECT_FALSE(WriteFileViaTemp(path.string(), "text\n", true, 0666, &failure)) << end;
    EXPECT_EQ(failure.step, SaveStep::kReplace) << end;
    EXPECT_EQ(failure.error, end == "folder"s ? EISDIR : EINVAL) << end;
    const struct stat now = LstatOf(data / end);
    EXPECT_EQ(now.st_ino, was.st_ino) << end;
    EXPECT_EQ(now.st_mode, was.st_mode) << end;
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec) << end;
    EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec) << end;
  }
  EXPECT_EQ(names(), before);

  const fs::path path = dir / "to-notes.txt";
  std::string error;
  ASSERT_TRUE(AtomicSaveFile(path.string(), "document\n", error)) << error;
  EXPECT_EQ(test::ReadFile(data / "notes.txt"), "document\n");
  ASSERT_TRUE(WriteFileViaTemp(path.string(), "settings\n", true));
  EXPECT_EQ(test::ReadFile(data / "notes.txt"), "settings\n");
  EXPECT_EQ(names(), before);  // no temporary file left, every link still there
  for (const fs::path& link : {dir / "docs", dir / "to-notes.txt", dir / "nested/real/notes.txt"})
    EXPECT_TRUE(fs::is_symlink(link)) << link;
}

// The writer of a file the program keeps for itself replaces the entry, whatever it is a link
// to and whatever mode it had, and refuses a FIFO or a folder there without touching either.
TEST(AtomicSaveTargets, AnOwnFileIsReplacedItselfAndNeverFollowed) {
  test::TempDir dir;
  test::WriteFile(dir / "victim", "untouched\n");
  fs::create_symlink(dir / "victim", dir / "linked");
  test::WriteFile(dir / "open", "readable by all\n");
  ::chmod((dir / "open").c_str(), 0644);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  for (const char* name : {"linked", "open"}) {
    SaveFailure failure;
    EXPECT_TRUE(ReplaceOwnFileViaTemp((dir / name).string(), "drafts\n", 0600, &failure)) << name;
    const struct stat now = LstatOf(dir / name);
    EXPECT_TRUE(S_ISREG(now.st_mode)) << name;
    EXPECT_EQ(now.st_mode & 07177, 0u) << name;  // at most 0600: nothing of 0644 carried
    EXPECT_EQ(test::ReadFile(dir / name), "drafts\n") << name;
  }
  EXPECT_EQ(test::ReadFile(dir / "victim"), "untouched\n");
  for (const auto& [name, cause] : {std::pair{"pipe", EINVAL}, std::pair{"folder", EISDIR}}) {
    const struct stat was = LstatOf(dir / name);
    SaveFailure failure;
    EXPECT_FALSE(ReplaceOwnFileViaTemp((dir / name).string(), "drafts\n", 0600, &failure)) << name;
    EXPECT_EQ(failure.step, SaveStep::kReplace) << name;
    EXPECT_EQ(failure.error, cause) << name;
    EXPECT_EQ(LstatOf(dir / name).st_ino, was.st_ino) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_EQ(test::SortedNames(dir.path()), (std::vector<std::string>{"folder", "linked", "open", "pipe", "victim"}));
}

#if defined(__x86_64__)
constexpr uint32_t kThisArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kThisArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kThisArch = 0;  // the filter below is not written for this one
#endif

// A filter that answers faccessat2 with ENOSYS, as a kernel before 5.8 does; every other call
// goes through. The architecture is checked first, so a call number of another one is not
// mistaken.
bool DenyFaccessat2() {
  static sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kThisArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_faccessat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Saves over existing files still work where the descriptor-based access check is refused,
// and a file the saver may not write is still refused.
TEST(AtomicSaveTargets, SavesOverExistingFilesWorkWithoutFaccessat2) {
  if (kThisArch == 0) GTEST_SKIP() << "the seccomp filter knows the call numbers of x86-64 and arm64 only";
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0777));
  const fs::path document = dir / "doc.txt";
  const fs::path settings = dir / "settings.json";
  const fs::path rootsFile = dir / "roots.txt";
  test::WriteFile(document, "old\n");
  test::WriteFile(settings, "{}");
  test::WriteFile(rootsFile, "root's\n");
  ::chmod(rootsFile.c_str(), 0644);
  const bool root = ::geteuid() == 0;
  if (root) {
    ::chown(document.c_str(), 65534, 65534);
    ::chown(settings.c_str(), 65534, 65534);
  }
  const int rc = test::RunInChild([&] {
    if (!DenyFaccessat2()) return 90;
    // The fault itself: the check the saves make first is refused here.
    const int fd = ::open(document.c_str(), O_PATH | O_CLOEXEC);
    if (::faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return 91;
    if (errno != EINVAL && errno != ENOSYS) return 92;
    ::close(fd);
    if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                 ::setresuid(65534, 65534, 65534) != 0))
      return 93;
    std::string error;
    if (!AtomicSaveFile(document.string(), "new\n", error)) return 1;
    if (!WriteFileViaTemp(settings.string(), "{\"a\":1}", true)) return 2;
    if (!root) return 0;
    if (AtomicSaveFile(rootsFile.string(), "taken\n", error)) return 3;
    if (error != "Cannot replace " + rootsFile.string() + " (error 13: Permission denied); the original file is unchanged")
      return 4;
    return 0;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(test::ReadFile(document), "new\n");
  EXPECT_EQ(test::ReadFile(settings), "{\"a\":1}");
  EXPECT_EQ(test::ReadFile(rootsFile), "root's\n");
}

}  // namespace
}  // namespace drelk
