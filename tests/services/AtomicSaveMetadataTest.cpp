// What a save keeps besides the bytes: who may write the file, its owner, group, mode, access
// list and attributes, and a whole file when the disk is full. Real files throughout; the
// permission cases run in a child that drops to an unprivileged user, the full disk is a
// small tmpfs.
#include "services/AtomicSave.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/SmallTmpfs.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

constexpr uid_t kNobody = 65534;

struct stat StatOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// An access list in the kernel's attribute form: version 2, then (tag, permissions, id).
struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFFu;

std::string AccessList(std::initializer_list<AclEntry> entries) {
  std::string blob;
  const auto put = [&blob](auto value) { blob.append(reinterpret_cast<const char*>(&value), sizeof value); };
  put(uint32_t{2});
  for (const AclEntry& e : entries) {
    put(e.tag);
    put(e.perm);
    put(e.id);
  }
  return blob;
}

std::string Attribute(const fs::path& p, const char* name) {
  char value[512];
  const ssize_t n = ::getxattr(p.c_str(), name, value, sizeof value);
  return n < 0 ? "<" + std::string(std::strerror(errno)) + ">" : std::string(value, static_cast<std::size_t>(n));
}

// A folder the unprivileged child can reach and create files in.
fs::path OpenFolder(const test::TempDir& dir) {
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path open = dir / "shared";
  fs::create_directory(open);
  fs::permissions(open, fs::perms(0777));
  return open;
}

TEST(AtomicSaveMetadata, AUserWhoMayNotWriteTheFileIsRefusedAndNothingChanges) {
  test::TempDir dir;
  const fs::path open = OpenFolder(dir);
  const fs::path target = open / "root-owned.conf";
  test::WriteFile(target, "root's text\n");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  const ino_t inode = StatOf(target).st_ino;
  const int rc = test::RunAsUnprivileged([&] {
    std::string error;
    if (AtomicSaveFile(target.string(), "taken over\n", error)) return 1;
    if (error != "Cannot replace " + target.string() + " (error 13: Permission denied); the original file is unchanged")
      return 2;
    SaveFailure failure;
    if (WriteFileViaTemp(target.string(), "taken over\n", true, 0666, &failure)) return 3;
    if (failure.step != SaveStep::kReplace || failure.error != EACCES) return 4;
    return 0;
  });
  if (rc == -1) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(test::ReadFile(target), "root's text\n");
  EXPECT_EQ(StatOf(target).st_ino, inode);
  EXPECT_EQ(StatOf(target).st_uid, 0u);
  EXPECT_EQ(test::SortedNames(open), std::vector<std::string>{"root-owned.conf"});
}

// A file the saver may write but whose owner and group it cannot give away: the file is
// rewritten where it is and stays its owner's and its group's.
TEST(AtomicSaveMetadata, AColleaguesFileKeepsItsOwnerAndGroup) {
  test::TempDir dir;
  const fs::path open = OpenFolder(dir);
  constexpr uid_t kColleague = 1;
  constexpr gid_t kTeam = 4242;
  struct Case {
    const char* name;
    mode_t mode;
    std::vector<unsigned> groups;
  } cases[] = {
      {"team-file.txt", 0664, {kTeam}},  // written through the group
      {"anyone.txt", 0666, {}},          // written as one of the others
  };
  for (const Case& c : cases) {
    const fs::path target = open / c.name;
    test::WriteFile(target, "the colleague's words\n");
    ASSERT_EQ(::chown(target.c_str(), kColleague, kTeam), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    const ino_t inode = StatOf(target).st_ino;
    for (int writer = 0; writer < 2; ++writer) {
      const std::string text = std::string(writer == 0 ? "saved" : "via temp") + " by another member\n";
      const int rc = test::RunAsUnprivileged(
          [&] {
            std::string error;
            if (writer == 0) return AtomicSaveFile(target.string(), text, error) ? 0 : 1;
            return WriteFileViaTemp(target.string(), text, true) ? 0 : 1;
          },
          c.groups);
      if (rc == -1) GTEST_SKIP() << "needs root to drop to an unprivileged user";
      EXPECT_EQ(rc, 0) << c.name << " writer " << writer;
      const struct stat after = StatOf(target);
      EXPECT_EQ(test::ReadFile(target), text) << c.name;
      EXPECT_EQ(after.st_uid, kColleague) << c.name;
      EXPECT_EQ(after.st_gid, kTeam) << c.name;
      EXPECT_EQ(after.st_mode & 07777, c.mode) << c.name;
      EXPECT_EQ(after.st_ino, inode) << c.name;
    }
  }
  EXPECT_EQ(test::SortedNames(open), (std::vector<std::string>{"anyone.txt", "team-file.txt"}));
}

// Set-id bits survive a replacement, whether root saves another user's file or the owner
// saves its own (whose write of the temporary file would clear them if the mode came first).
TEST(AtomicSaveMetadata, SetIdBitsAndOwnersSurvive) {
  test::TempDir dir;
  const fs::path open = OpenFolder(dir);
  for (const mode_t mode : {mode_t{04755}, mode_t{02775}, mode_t{06750}, mode_t{0640}}) {
    for (const bool asOwner : {false, true}) {
      const fs::path target = open / ("tool-" + std::to_string(mode) + (asOwner ? "-own" : "-root"));
      test::WriteFile(target, "#!/bin/sh\n");
      ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chmod(target.c_str(), mode), 0);
      for (int writer = 0; writer < 2; ++writer) {
        const std::string text = "#!/bin/sh\necho " + std::to_string(writer) + "\n";
        const auto save = [&] {
          std::string error;
          if (writer == 0) return AtomicSaveFile(target.string(), text, error) ? 0 : 1;
          return WriteFileViaTemp(target.string(), text, true) ? 0 : 1;
        };
        const int rc = asOwner ? test::RunAsUnprivileged(save) : save();
        if (rc == -1) GTEST_SKIP() << "needs root to drop to an unprivileged user";
        ASSERT_EQ(rc, 0) << target << " writer " << writer;
        const struct stat after = StatOf(target);
        EXPECT_EQ(test::ReadFile(target), text);
        EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode << (asOwner ? " as owner" : " as root");
        EXPECT_EQ(after.st_uid, kNobody);
        EXPECT_EQ(after.st_gid, kNobody);
      }
    }
  }
}

TEST(AtomicSaveMetadata, AccessListAndAttributesSurviveAndNoneIsAdded) {
  test::TempDir dir;
  const fs::path target = dir / "shared-notes.txt";
  test::WriteFile(target, "v1\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // A second user may read and write; the mask lets it.
  const std::string acl = AccessList({{kUserObj, 6, kNoId}, {kUser, 6, kNobody}, {kGroupObj, 4, kNoId},
                                      {kMask, 6, kNoId}, {kOther, 0, kNoId}});
  ASSERT_EQ(::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << std::strerror(errno);
  ASSERT_EQ(::setxattr(target.c_str(), "user.origin", "scanner-7", 9, 0), 0) << std::strerror(errno);
  const std::string aclBefore = Attribute(target, "system.posix_acl_access");
  const mode_t modeBefore = StatOf(target).st_mode & 07777;
  ASSERT_EQ(modeBefore, 0660u);  // the group bits show the mask

  // A default access list on the folder gives every new file one: a file without one must
  // not gain it by being saved.
  const fs::path plain = dir / "plain.txt";
  test::WriteFile(plain, "p1\n");
  ASSERT_EQ(::chmod(plain.c_str(), 0600), 0);
  const std::string inherited = AccessList({{kUserObj, 7, kNoId}, {kUser, 7, kNobody}, {kGroupObj, 5, kNoId},
                                            {kMask, 7, kNoId}, {kOther, 5, kNoId}});
  ASSERT_EQ(::setxattr(dir.path().c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);

  for (int writer = 0; writer < 2; ++writer) {
    const std::string text = "v" + std::to_string(writer + 2) + "\n";
    std::string error;
    ASSERT_TRUE(writer == 0 ? AtomicSaveFile(target.string(), text, error) : WriteFileViaTemp(target.string(), text, true))
        << error;
    ASSERT_TRUE(writer == 0 ? AtomicSaveFile(plain.string(), text, error) : WriteFileViaTemp(plain.string(), text, true))
        << error;
    EXPECT_EQ(test::ReadFile(target), text);
    EXPECT_EQ(Attribute(target, "system.posix_acl_access"), aclBefore) << "writer " << writer;
    EXPECT_EQ(Attribute(target, "user.origin"), "scanner-7") << "writer " << writer;
    EXPECT_EQ(StatOf(target).st_mode & 07777, modeBefore);
    EXPECT_EQ(Attribute(plain, "system.posix_acl_access"), "<" + std::string(std::strerror(ENODATA)) + ">");
    EXPECT_EQ(StatOf(plain).st_mode & 07777, 0600u);
  }
}

// Fills the file system at `folder` until `leave` bytes are free.
void FillUpTo(const fs::path& folder, std::size_t leave) {
  const fs::path filler = folder / "filler";
  test::WriteFile(filler, "");
  std::string block(4096, 'f');
  while (true) {
    const fs::space_info space = fs::space(folder);
    if (space.available <= leave) break;
    std::FILE* out = std::fopen(filler.c_str(), "ab");
    ASSERT_NE(out, nullptr);
    const bool wrote = std::fwrite(block.data(), 1, block.size(), out) == block.size();
    const bool closed = std::fclose(out) == 0;
    if (!wrote || !closed) break;
  }
}

TEST(AtomicSaveMetadata, AFullDiskLeavesAHardLinkedFileWhole) {
  test::TempDir dir;
  test::SmallTmpfs disk(dir / "disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  const fs::path a = dir / "disk/a.txt";
  const fs::path b = dir / "disk/b.txt";
  std::string original;
  for (int i = 0; original.size() < 16000; ++i) original += "line " + std::to_string(i) + " of the original\n";
  original.resize(16000);
  test::WriteFile(a, original);
  fs::create_hard_link(a, b);
  const fs::path single = dir / "disk/single.txt";
  test::WriteFile(single, "a file of its own\n");
  FillUpTo(dir / "disk", 8192);

  const std::string grown = original.substr(0, 100) + std::string(30000, 'x') + original.substr(100);
  std::string error;
  EXPECT_FALSE(AtomicSaveFile(a.string(), grown, error));
  const std::string full = " (error 28: No space left on device)";
  EXPECT_EQ(error, "Write failed: " + a.string() + full + "; the original file is unchanged");
  EXPECT_EQ(test::ReadFile(a), original);
  EXPECT_EQ(test::ReadFile(b), original);

  // The swap of an unlinked file fails in its temporary copy.
  EXPECT_FALSE(AtomicSaveFile(single.string(), grown, error));
  EXPECT_EQ(error, "Write failed: " + single.string() + full + "; the original file is unchanged");
  EXPECT_EQ(test::ReadFile(single), "a file of its own\n");
  SaveFailure failure;
  EXPECT_FALSE(WriteFileViaTemp(single.string(), grown, true, 0666, &failure));
  EXPECT_EQ(failure.step, SaveStep::kTemporary);
  EXPECT_EQ(failure.error, ENOSPC);
  EXPECT_EQ(test::ReadFile(single), "a file of its own\n");
  EXPECT_EQ(test::SortedNames(dir / "disk"), (std::vector<std::string>{"a.txt", "b.txt", "filler", "single.txt"}));

  // What fits is written, and the old tail is cut.
  ASSERT_TRUE(AtomicSaveFile(a.string(), "short now\n", error)) << error;
  EXPECT_EQ(test::ReadFile(b), "short now\n");
  EXPECT_EQ(fs::hard_link_count(a), 2u);
}

// The other user of a shared folder, standing in the save's write of the temporary copy: the
// target's entry is moved aside and a link to a file of the saving user put in its place.
struct LinkSwap {
  fs::path target, aside, victim;
  bool done = false;
} g_swap;
long SwapInALinkThenWrite(int fd, const void* data, unsigned long size) {
  if (!g_swap.done) {
    g_swap.done = true;
    if (::rename(g_swap.target.c_str(), g_swap.aside.c_str()) != 0 ||
        ::symlink(g_swap.victim.c_str(), g_swap.target.c_str()) != 0)
      ::_exit(97);
  }
  return ::write(fd, data, size);
}

// A root file that anyone may write, in a folder anyone may change (not sticky): the temporary
// copy cannot be given to root, so the save rewrites the file in place, and a link swapped in
// meanwhile must not lead that write into the saver's own file. The save is refused or writes
// the file it examined; the link and its target stay as they were.
TEST(AtomicSaveMetadata, ALinkSwappedInDuringTheSaveLeadsNowhere) {
  test::TempDir dir;
  const fs::path open = OpenFolder(dir);
  const fs::path home = dir / "home";
  fs::create_directory(home);
  const fs::path bashrc = home / ".bashrc";
  test::WriteFile(bashrc, "alias ll='ls -l'\n");
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(bashrc.c_str(), kNobody, kNobody), 0);
  for (int writer = 0; writer < 2; ++writer) {
    const fs::path target = open / ("shared-" + std::to_string(writer) + ".txt");
    const fs::path aside = open / ("moved-" + std::to_string(writer) + ".txt");
    test::WriteFile(target, "root's text\n");
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    const ino_t inode = StatOf(target).st_ino;
    g_swap = {target, aside, bashrc, false};
    const int rc = test::RunAsUnprivileged([&] {
      SetSaveWriteFunctionForTesting(&SwapInALinkThenWrite);
      std::string error;
      const bool saved = writer == 0 ? AtomicSaveFile(target.string(), "the document\n", error)
                                     : WriteFileViaTemp(target.string(), "the document\n", true);
      return saved ? 0 : 1;
    });
    if (rc == -1) GTEST_SKIP() << "needs root to drop to an unprivileged user";
    ASSERT_TRUE(rc == 0 || rc == 1) << "writer " << writer << ": " << rc;
    EXPECT_EQ(test::ReadFile(bashrc), "alias ll='ls -l'\n") << "writer " << writer;
    EXPECT_TRUE(fs::is_symlink(target)) << "writer " << writer;
    EXPECT_EQ(StatOf(aside).st_ino, inode) << "writer " << writer;
    EXPECT_EQ(test::ReadFile(aside), rc == 0 ? "the document\n" : "root's text\n") << "writer " << writer;
    EXPECT_EQ(StatOf(aside).st_uid, 0u);
  }
  EXPECT_EQ(test::SortedNames(open), (std::vector<std::string>{"moved-0.txt", "moved-1.txt", "shared-0.txt", "shared-1.txt"}));
}

std::size_t g_allowed = 0;
long WriteThenFail(int fd, const void* data, unsigned long size) {
  if (g_allowed == 0) {
    errno = EIO;
    return -1;
  }
  const long n = ::write(fd, data, std::min<unsigned long>(size, g_allowed));
  if (n > 0) g_allowed -= static_cast<std::size_t>(n);
  return n;
}

// A write that fails after the space was reserved leaves a file that is part new: the
// message says so instead of claiming the old content.
TEST(AtomicSaveMetadata, AnInPlaceWriteThatFailsMidwaySaysTheFileIsIncomplete) {
  test::TempDir dir;
  const fs::path a = dir / "a.txt";
  test::WriteFile(a, std::string(5000, 'o'));
  fs::create_hard_link(a, dir / "b.txt");
  g_allowed = 10;
  SetSaveWriteFunctionForTesting(&WriteThenFail);
  std::string error;
  const bool saved = AtomicSaveFile(a.string(), std::string(3000, 'n'), error);
  SetSaveWriteFunctionForTesting(nullptr);
  EXPECT_FALSE(saved);
  EXPECT_EQ(error, "Write failed: " + a.string() + " (error 5: Input/output error); the file on disk is incomplete");
  // Nothing was cut before the failure.
  EXPECT_EQ(test::ReadFile(dir / "b.txt"), std::string(10, 'n') + std::string(4990, 'o'));
}

}  // namespace
}  // namespace drelk
