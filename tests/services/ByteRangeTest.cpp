#include "services/ByteRange.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using namespace std::string_literals;

constexpr const char* kNotRegular = "Not a readable regular file";
constexpr const char* kBadOverwrite = "Overwrite requires equal, nonempty byte ranges (maximum 65536 bytes)";

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + (i * 7) % 26);
  return bytes;
}

class ByteRangeTest : public ::testing::Test {
 protected:
  void TearDown() override { FileByteRange::SetWriteFunctionForTesting(nullptr); }
  test::TempDir dir;
};

TEST_F(ByteRangeTest, ReadTable) {
  const std::string content = Pattern(50);
  const std::string path = (dir / "fifty.bin").string();
  test::WriteFile(path, content);
  struct Case {
    uint64_t offset, length;
    std::string bytes, error;
    uint64_t size;
  };
  const Case cases[] = {
      {0, 0, "", "", 50},
      {50, 0, "", "", 50},
      {50, 10, "", "", 50},
      {51, 0, "", "Offset is beyond end of file", 50},
      {10, 100, content.substr(10), "", 50},
      {49, 1, content.substr(49), "", 50},
      {3, 4, content.substr(3, 4), "", 50},
      {0, 65536, content, "", 50},
      {0, 65537, "", "Invalid range (maximum 65536 bytes)", 0},
      {kMaxExactByteOffset, 1, "", "Invalid range (maximum 65536 bytes)", 0},
      {kMaxExactByteOffset - 1, 0, "", "Offset is beyond end of file", 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
    const RangeRead r = FileByteRange::ReadRange(path, c.offset, c.length);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(r.size, c.size);
  }

  const std::string big = Pattern(70000);
  test::WriteFile(dir / "big.bin", big);
  const RangeRead r = FileByteRange::ReadRange((dir / "big.bin").string(), 100, 65536);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.bytes, big.substr(100, 65536));
  EXPECT_EQ(r.size, 70000u);
}

TEST_F(ByteRangeTest, PathsThatAreNotRegularFiles) {
  test::WriteFile(dir / "file.txt", "data");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "missing", dir / "dangling");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"", "Invalid file path"},
      {(dir / "file.txt").string() + "\0x"s, "Invalid file path"},
      {(dir / "folder").string(), kNotRegular},
      {(dir / "missing").string(), kNotRegular},
      {(dir / "file.txt/below").string(), kNotRegular},
      {(dir / "dangling").string(), kNotRegular},
      {(dir / "pipe").string(), kNotRegular},
      {"/dev/null", kNotRegular},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    uint64_t size = 7;
    EXPECT_EQ(FileByteRange::CheckExactFile(path, size), error);
    EXPECT_EQ(size, 7u);  // the check never reached the size
    const RangeRead r = FileByteRange::ReadRange(path, 0, 4);
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(FileByteRange::PatchRange(path, 0, "data", "DATA"), error);
  }
  EXPECT_EQ(test::ReadFile(dir / "file.txt"), "data");
  uint64_t size = 0;
  EXPECT_THROW(FileByteRange::CheckExactFile((dir / "bad\xFF").string(), size), std::invalid_argument);
  EXPECT_THROW(FileByteRange::ReadRange((dir / "bad\xC0\x80").string(), 0, 1), std::invalid_argument);
  EXPECT_EQ(FileByteRange::CheckExactFile((dir / "file.txt").string(), size), "");
  EXPECT_EQ(size, 4u);
}

TEST_F(ByteRangeTest, FifoIsRefusedWithoutBlocking) {
  const std::string pipe = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // No writer ever opens the FIFO: an open without O_NONBLOCK would hang until the alarm.
  const int rc = test::RunInChild([&] {
    alarm(30);
    uint64_t size = 0;
    if (FileByteRange::CheckExactFile(pipe, size) != kNotRegular) return 1;
    if (FileByteRange::ReadRange(pipe, 0, 16).error != kNotRegular) return 2;
    if (FileByteRange::PatchRange(pipe, 0, "a", "b") != kNotRegular) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0) << (rc == 128 + SIGALRM ? "blocked on the FIFO" : "wrong message");
}

TEST_F(ByteRangeTest, PatchTable) {
  const std::string path = (dir / "digits.txt").string();
  struct Case {
    uint64_t offset;
    std::string expected, replacement;
    std::string error;
    std::string after;
  };
  const Case cases[] = {
      {0, "0123456789", "abcdefghij", "", "abcdefghij"},
      {7, "789", "XYZ", "", "0123456XYZ"},  // ends exactly at the end
      {3, "3", "-", "", "012-456789"},
      {8, "789", "XYZ", "Range is beyond end of file", "0123456789"},
      {10, "x", "y", "Range is beyond end of file", "0123456789"},
      {11, "x", "y", "Range is beyond end of file", "0123456789"},
      {2, "2345", "ab", kBadOverwrite, "0123456789"},
      {2, "", "", kBadOverwrite, "0123456789"},
      {kMaxExactByteOffset, "0", "1", kBadOverwrite, "0123456789"},
      {2, "2X45", "abcd", "File bytes changed; reload before writing", "0123456789"},
      {0, "1", "x", "File bytes changed; reload before writing", "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " expected " + c.expected);
    test::WriteFile(path, "0123456789");
    EXPECT_EQ(FileByteRange::PatchRange(path, c.offset, c.expected, c.replacement), c.error);
    EXPECT_EQ(test::ReadFile(path), c.after);
  }
}

TEST_F(ByteRangeTest, LargestRangeIsAcceptedForPatching) {
  const std::string path = (dir / "big.bin").string();
  const std::string content = Pattern(70000);
  test::WriteFile(path, content);
  const std::string expected = content.substr(1000, 65536);
  const std::string replacement(65536, '#');
  EXPECT_EQ(FileByteRange::PatchRange(path, 1000, expected, replacement), "");
  std::string want = content;
  want.replace(1000, 65536, replacement);
  EXPECT_EQ(test::ReadFile(path), want);
  EXPECT_EQ(FileByteRange::PatchRange(path, 0, std::string(65537, 'x'), std::string(65537, 'y')), kBadOverwrite);
  EXPECT_EQ(test::ReadFile(path), want);
}

TEST_F(ByteRangeTest, SymbolicLinksAreFollowed) {
  fs::create_directory(dir / "real");
  test::WriteFile(dir / "real/target.txt", "hello world");
  fs::create_symlink(dir / "real/target.txt", dir / "link.txt");
  const std::string link = (dir / "link.txt").string();
  const RangeRead r = FileByteRange::ReadRange(link, 6, 5);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.bytes, "world");
  EXPECT_EQ(r.size, 11u);
  EXPECT_EQ(FileByteRange::PatchRange(link, 6, "world", "there"), "");
  EXPECT_EQ(test::ReadFile(dir / "real/target.txt"), "hello there");
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
}

TEST_F(ByteRangeTest, ChangeBetweenReadAndPatchIsRefused) {
  const std::string path = (dir / "doc.txt").string();
  test::WriteFile(path, "alpha beta gamma");
  const RangeRead seen = FileByteRange::ReadRange(path, 6, 4);
  ASSERT_EQ(seen.bytes, "beta");

  test::WriteFile(path, "alpha BETA gamma");  // another program edits the range
  EXPECT_EQ(FileByteRange::PatchRange(path, 6, seen.bytes, "BeTa"), "File bytes changed; reload before writing");
  EXPECT_EQ(test::ReadFile(path), "alpha BETA gamma");

  test::WriteFile(path, "alpha be");  // or cuts the file short
  EXPECT_EQ(FileByteRange::PatchRange(path, 6, seen.bytes, "BeTa"), "Range is beyond end of file");
  EXPECT_EQ(test::ReadFile(path), "alpha be");
}

// The first failure writes half of the range for real, the way a disk that fills up would;
// later failures write nothing.
std::atomic<int> g_failuresLeft{0};
std::atomic<bool> g_failedBefore{false};
ssize_t FailingWrite(int fd, const void* data, size_t size, off_t offset) {
  if (g_failuresLeft.load() == 0) return ::pwrite(fd, data, size, offset);
  g_failuresLeft.fetch_sub(1);
  if (!g_failedBefore.exchange(true) && size > 1) ::pwrite(fd, data, size / 2, offset);
  errno = EIO;
  return -1;
}

TEST_F(ByteRangeTest, FailedWriteIsRolledBack) {
  const std::string path = (dir / "doc.txt").string();
  test::WriteFile(path, "0123456789");
  FileByteRange::SetWriteFunctionForTesting(&FailingWrite);
  g_failuresLeft = 1;
  g_failedBefore = false;
  EXPECT_EQ(FileByteRange::PatchRange(path, 2, "234567", "abcdef"), "Write failed; original bytes restored");
  EXPECT_EQ(test::ReadFile(path), "0123456789");

  g_failuresLeft = 2;  // the rollback fails as well
  g_failedBefore = false;
  EXPECT_EQ(FileByteRange::PatchRange(path, 2, "234567", "abcdef"), "Write and rollback failed; check file contents");
  EXPECT_EQ(test::ReadFile(path), "01abc56789");  // half of the new bytes reached the file
  g_failuresLeft = 0;

  // A write that makes no progress counts as a failure too.
  FileByteRange::SetWriteFunctionForTesting([](int, const void*, size_t, off_t) -> ssize_t { return 0; });
  EXPECT_EQ(FileByteRange::PatchRange(path, 0, "0", "9"), "Write and rollback failed; check file contents");
  FileByteRange::SetWriteFunctionForTesting(nullptr);
  EXPECT_EQ(FileByteRange::PatchRange(path, 2, "abc", "234"), "");
  EXPECT_EQ(test::ReadFile(path), "0123456789");
}

// Runs `body` without root's permission bypass (as nobody when we are root).
int RunWithoutPrivilege(const std::function<int()>& body) {
  return geteuid() == 0 ? test::RunAsUnprivileged(body) : test::RunInChild(body);
}

TEST_F(ByteRangeTest, PermissionFailures) {
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string readOnly = (dir / "read-only.txt").string();
  const std::string unreadable = (dir / "unreadable.txt").string();
  test::WriteFile(readOnly, "locked");
  test::WriteFile(unreadable, "secret");
  fs::permissions(readOnly, fs::perms(0444));
  fs::permissions(unreadable, fs::perms(0200));
  const int rc = RunWithoutPrivilege([&] {
    if (FileByteRange::ReadRange(readOnly, 0, 3).bytes != "loc") return 1;
    if (FileByteRange::PatchRange(readOnly, 0, "loc", "LOC") != "Cannot open file for writing") return 2;
    // The check only needs the file's status; reading and patching need to open it.
    uint64_t size = 0;
    if (FileByteRange::CheckExactFile(unreadable, size) != "") return 3;
    if (size != 6) return 4;
    const RangeRead r = FileByteRange::ReadRange(unreadable, 0, 3);
    if (r.error != "Cannot open file for reading" || r.size != 6 || !r.bytes.empty()) return 5;
    if (FileByteRange::PatchRange(unreadable, 0, "sec", "SEC") != "Cannot open file for writing") return 6;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(test::ReadFile(readOnly), "locked");
}

TEST_F(ByteRangeTest, SizesFromTwoToTheFiftyThreeAreRefused) {
  // ext4 stops at 16 TiB; tmpfs holds a sparse file of any size.
  std::string path = (dir / "sparse.bin").string();
  test::WriteFile(path, "");
  std::string shmPath = "/dev/shm/drelk-range-XXXXXX";
  struct Unlink {
    std::string path;
    ~Unlink() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } cleanup;
  if (::truncate(path.c_str(), static_cast<off_t>(kMaxExactByteOffset)) != 0) {
    const int fd = ::mkstemp(shmPath.data());
    if (fd < 0) GTEST_SKIP() << "no tmpfs for a sparse file of 2^53 bytes";
    ::close(fd);
    path = cleanup.path = shmPath;
    if (::truncate(path.c_str(), static_cast<off_t>(kMaxExactByteOffset)) != 0)
      GTEST_SKIP() << "no file system here holds a sparse file of 2^53 bytes: " << std::strerror(errno);
  }
  uint64_t size = 0;
  EXPECT_EQ(FileByteRange::CheckExactFile(path, size), "File exceeds exact byte-offset range");
  EXPECT_EQ(size, kMaxExactByteOffset);
  EXPECT_EQ(FileByteRange::ReadRange(path, 0, 1).error, "File exceeds exact byte-offset range");
  EXPECT_EQ(FileByteRange::PatchRange(path, 0, "\0"s, "x"), "File exceeds exact byte-offset range");

  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxExactByteOffset - 1)), 0);
  const RangeRead r = FileByteRange::ReadRange(path, kMaxExactByteOffset - 2, 10);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.bytes, "\0"s);
  EXPECT_EQ(r.size, kMaxExactByteOffset - 1);
}

}  // namespace
}  // namespace drelk
