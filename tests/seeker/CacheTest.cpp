// The index cache file: its layout, the loads it refuses, and how it is saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "IndexCache.h"
#include "SeekerFixture.h"

namespace fs = std::filesystem;

namespace seeker::test {
namespace {

// The layout written out by hand, so that a fault in the library's codecs is not mirrored here.
struct CacheFile {
  std::string magic = "system-search-v1";
  // Must equal the folder argument as text: a cache for r does not serve a start with r plus a
  // slash.
  std::string folder;
  // Path and kind, where 1 is a file and 2 a folder; 0 and 3 are refused.
  std::vector<std::pair<std::string, uint32_t>> records;
  uint32_t skipped = 0;
  uint32_t truncated = 0;
  // Signed and wider than the stored field, so that -1 can stand for the number of records while 0
  // stays a real count.
  int64_t count = -1;  // the stored entry count, when not the number of records
  std::string trailer;

  // Lowest byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01. The shift
  // binds tighter than the &.
  static void U32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  }
  // The length counts bytes and no terminator follows: "ab" is 02 00 00 00 and then the two
  // letters.
  static void Text(std::string& out, const std::string& s) {
    U32(out, static_cast<uint32_t>(s.size()));
    out += s;
  }
  // The order of the fields is the format: magic, folder, count, skipped, truncated, then a path
  // and a kind per record. The trailer comes last and is empty in a good file; one byte in it
  // makes the load fail.
  std::string Bytes() const {
    std::string out;
    Text(out, magic);
    Text(out, folder);
    U32(out, count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(records.size()));
    U32(out, skipped);
    U32(out, truncated);
    for (const auto& [path, kind] : records) {
      Text(out, path);
      U32(out, kind);
    }
    return out + trailer;
  }
};

// Four builds share one cache path: the first walks and writes, the second loads, the third is
// forced to walk, and the fourth loads what the third wrote.
TEST(SeekerCache, WrittenLayoutAndRoundTrip) {
  drelk::test::TempDir tmp;
  const fs::path root = tmp / "src";
  MakeTree(root, {"lib/", "lib/x.c", "bad\xfe.c"});
  const fs::path cache = tmp / "idx.bin";
  const std::string r = root.string();
  {
    Context context;
    const IndexStatus built = context.Build(r, cache.string());
    EXPECT_EQ(built.fromCache, 0u);
    // The name with the byte FE is no UTF-8; it is left out of the records and counted here.
    EXPECT_EQ(built.skipped, 1u);
  }
  CacheFile expected;
  expected.folder = r;
  expected.skipped = 1;
  // The comparison is byte for byte, so the order counts too: the folder first, then what it
  // holds.
  expected.records = {{r + "/lib", 2}, {r + "/lib/x.c", 1}};
  EXPECT_EQ(drelk::test::ReadFile(cache), expected.Bytes());
  struct stat st{};
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file lists every path of the index";

  // The tree changes, yet the next start takes the cache: nothing is walked.
  MakeTree(root, {"new.c"});
  Context context;
  const IndexStatus loaded = context.Build(r, cache.string());
  EXPECT_EQ(loaded.status, 2u);
  EXPECT_EQ(loaded.fromCache, 1u);
  EXPECT_EQ(loaded.skipped, 1u);
  EXPECT_EQ(loaded.truncated, 0u);
  EXPECT_EQ(loaded.entries, 2u);
  // Matching ignores case here, and the skipped name does not make the answer partial.
  const Answer all = Search(Api(), context, "X.C");
  EXPECT_EQ(all.Paths(), std::vector<std::string>{r + "/lib/x.c"});
  EXPECT_EQ(all.state.partial, 0u);

  // Forcing a rebuild walks again and replaces the file, keeping the mode it was given.
  ASSERT_EQ(chmod(cache.c_str(), 0640), 0);
  const IndexStatus rebuilt = context.Build(r, cache.string(), 1);
  EXPECT_EQ(rebuilt.fromCache, 0u);
  EXPECT_EQ(rebuilt.entries, 3u);
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(context.Build(r, cache.string()).entries, 3u);
  EXPECT_EQ(StatusOf(Api(), context).fromCache, 1u);
  std::size_t temporary = 0;
  for (const auto& item : fs::directory_iterator(tmp.path())) temporary += item.path().extension() == ".tmp";
  EXPECT_EQ(temporary, 0u);
}

// Each row spoils one thing, in the file or in the folder argument, and the build must fall back
// to a walk with no error text. The same start is then repeated to see that the walk replaced the
// file.
TEST(SeekerCache, UnusableFilesAreWalkedAgainSilently) {
  drelk::test::TempDir tmp;
  const fs::path root = tmp / "src";
  MakeTree(root, {"a.txt", "b/"});
  const std::string r = root.string();
  CacheFile good;
  good.folder = r;
  // This file is not on disk, so finding it later proves that the answer came from the cache.
  good.records = {{r + "/cached-only.txt", 1}};
  struct Case {
    const char* name;
    CacheFile file;
    std::string folder;  // the start's folder argument
  };
  auto with = [&](auto change) {
    CacheFile f = good;
    change(f);
    return f;
  };
  // The path in the length row is 1 + 32768 = 32769 bytes, one over the limit. Where the count
  // says 2 and one record follows, the data runs out before the second.
  const std::vector<Case> cases = {
      {"an extra byte", with([](CacheFile& f) { f.trailer = "x"; }), r},
      {"truncated 2", with([](CacheFile& f) { f.truncated = 2; }), r},
      {"count above the limit", with([](CacheFile& f) { f.count = 5000001; }), r},
      {"count above the records", with([](CacheFile& f) { f.count = 2; }), r},
      {"kind 3", with([](CacheFile& f) { f.records[0].second = 3; }), r},
      {"kind 0", with([](CacheFile& f) { f.records[0].second = 0; }), r},
      {"an empty path", with([](CacheFile& f) { f.records.push_back({"", 1}); }), r},
      {"a relative path", with([](CacheFile& f) { f.records.push_back({"docs/a.txt", 1}); }), r},
      {"a path that is no UTF-8", with([&](CacheFile& f) { f.records.push_back({r + "/\xff", 1}); }), r},
      {"a zero byte in a path", with([&](CacheFile& f) { f.records.push_back({r + std::string("/a\0b", 4), 1}); }), r},
      {"another magic", with([](CacheFile& f) { f.magic = "system-search-v2"; }), r},
      {"another folder", with([&](CacheFile& f) { f.folder = r + "/b"; }), r},
      {"the folder with a trailing slash", good, r + "/"},
      {"a path longer than the limit", with([&](CacheFile& f) { f.records.push_back({"/" + std::string(32768, 'p'), 1}); }), r},
  };
  for (const Case& c : cases) {
    const fs::path cache = tmp / "idx.bin";
    drelk::test::WriteFile(cache, c.file.Bytes());
    Context context;
    const IndexStatus s = context.Build(c.folder, cache.string());
    EXPECT_EQ(s.status, 2u) << c.name;
    EXPECT_EQ(s.fromCache, 0u) << c.name;
    // The walk finds a.txt and b. Some of the bad files also hold two records, so fromCache is
    // what tells the two sources apart.
    EXPECT_EQ(s.entries, 2u) << c.name;
    EXPECT_EQ(context.Error(), "") << c.name;
    // The walk overwrote it with a usable file.
    Context again;
    EXPECT_EQ(again.Build(c.folder, cache.string()).fromCache, 1u) << c.name;
  }
  // Cut short anywhere: every prefix of a good file is refused.
  const std::string bytes = good.Bytes();
  // The cuts leave nothing at all, or fall inside the first length, right after the magic (4 + 16
  // = 20), inside the last path, and inside the last kind, which takes the final 4 bytes.
  for (std::size_t cut : {std::size_t(0), std::size_t(3), std::size_t(20), bytes.size() - 5, bytes.size() - 1}) {
    const fs::path cache = tmp / "cut.bin";
    // Written anew for each cut, since the build before has replaced it with a full cache.
    drelk::test::WriteFile(cache, bytes.substr(0, cut));
    Context context;
    EXPECT_EQ(context.Build(r, cache.string()).fromCache, 0u) << cut;
  }
  // The good file itself is taken as it is.
  drelk::test::WriteFile(tmp / "good.bin", bytes);
  Context context;
  const IndexStatus s = context.Build(r, (tmp / "good.bin").string());
  EXPECT_EQ(s.fromCache, 1u);
  EXPECT_EQ(Search(Api(), context, "cached").results.size(), 1u);
}

TEST(SeekerCache, LoadOfATruncatedIndexStaysIncomplete) {
  drelk::test::TempDir tmp;
  CacheFile file;
  file.folder = tmp.str();
  // Outside the indexed folder, yet accepted: a record is checked for its form, not for its place.
  file.records = {{"/x/a", 1}, {"/x/b", 2}};
  file.skipped = 7;
  file.truncated = 1;
  drelk::test::WriteFile(tmp / "idx.bin", file.Bytes());
  Context context;
  const IndexStatus s = context.Build(tmp.str(), (tmp / "idx.bin").string());
  EXPECT_EQ(s.fromCache, 1u);
  EXPECT_EQ(s.skipped, 7u);
  EXPECT_EQ(s.truncated, 1u);
  // The truncated mark carries over from the file and makes answers partial, though the load
  // itself was complete.
  EXPECT_EQ(Search(Api(), context, "").state.partial, 1u);
  EXPECT_EQ(Search(Api(), context, "", 0, 2).Paths(), std::vector<std::string>{"/x/b"});
}

TEST(SeekerCache, MissingFoldersAreCreatedAndSaveFailuresLeaveAUsableIndex) {
  drelk::test::TempDir tmp;
  MakeTree(tmp.path(), {"src/a.txt", "occupied/inside.txt", "plain.txt"});
  const std::string folder = (tmp / "src").string();
  {
    Context context;
    const IndexStatus s = context.Build(folder, (tmp / "new/deeper/idx.bin").string());
    EXPECT_EQ(s.status, 2u);
    EXPECT_EQ(context.Error(), "");
    EXPECT_TRUE(fs::is_regular_file(tmp / "new/deeper/idx.bin"));
  }
  // A folder in the target's place cannot be replaced; a file in a parent's place cannot hold it.
  for (const fs::path& cache : {tmp / "occupied", tmp / "plain.txt/idx.bin"}) {
    Context context;
    const IndexStatus s = context.Build(folder, cache.string());
    EXPECT_EQ(s.status, 2u) << cache;
    EXPECT_EQ(s.entries, 1u);
    EXPECT_EQ(context.Error(), "Index is usable, but its cache could not be saved.") << cache;
    EXPECT_EQ(Search(Api(), context, "a.txt").results.size(), 1u);
  }
  EXPECT_TRUE(fs::is_regular_file(tmp / "occupied/inside.txt"));
  std::size_t names = 0;
  for (const auto& item : fs::directory_iterator(tmp.path())) names += item.path().extension() == ".tmp";
  EXPECT_EQ(names, 0u) << "the temporary file of a failed save is removed";

  // A cache path that is no UTF-8 fails the build, after the walked index was installed.
  Context context;
  const IndexStatus s = context.Build(folder, (tmp / "idx\xff.bin").string());
  EXPECT_EQ(s.status, 4u);
  EXPECT_EQ(context.Error(), "Invalid UTF-8 path.");
  EXPECT_EQ(s.entries, 1u);
}

// Only an absent path or a regular file is written; any other entry at the cache path keeps
// its kind, mode and device numbers, nothing is created beside it, and the build is Ready.
TEST(SeekerCache, OnlyAnAbsentPathOrARegularFileIsReplaced) {
  drelk::test::TempDir tmp;
  MakeTree(tmp.path(), {"src/a.txt", "victim.txt"});
  const std::string folder = (tmp / "src").string();
  const fs::path nodes = tmp / "nodes";
  fs::create_directory(nodes);

  struct Row {
    const char* name;
    // Puts the entry in place. An ASSERT inside returns from the lambda only, so the row goes on
    // after a failure.
    std::function<void(const fs::path&)> make;
    bool written;
  };
  const std::vector<Row> rows = {
      {"pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0640), 0); }, false},
      // CI runs as root, where a device node can be made; it must be the real thing.
      {"device",
       [](const fs::path& p) {
         ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "needs root: " << strerror(errno);
       },
       false},
      {"socket",
       [](const fs::path& p) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // sun_path is a short fixed array and strcpy checks no length; a long temporary path must
         // fail here first.
         ASSERT_LT(p.string().size(), sizeof(address.sun_path));
         std::strcpy(address.sun_path, p.c_str());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
         // The name in the file system outlives the descriptor, so a socket entry remains after
         // this.
         close(fd);
       },
       false},
      {"link", [&](const fs::path& p) { fs::create_symlink(tmp / "victim.txt", p); }, false},
      {"regular", [](const fs::path& p) { drelk::test::WriteFile(p, "not a cache"); }, true},
      {"absent", [](const fs::path&) {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path cache = nodes / row.name;
    row.make(cache);
    struct stat before{};
    // lstat looks at the link itself, not at victim.txt. It fails for the absent row, which is
    // expected.
    const bool existed = lstat(cache.c_str(), &before) == 0;

    Context context;
    // For the pipe this must also return: a blocking open of a FIFO waits until the other end is
    // opened, and nothing opens it here.
    const IndexStatus s = context.Build(folder, cache.string());
    EXPECT_EQ(s.status, 2u);
    EXPECT_EQ(s.fromCache, 0u);
    EXPECT_EQ(Search(Api(), context, "a.txt").results.size(), 1u);

    struct stat after{};
    ASSERT_EQ(lstat(cache.c_str(), &after), 0);
    if (row.written) {
      EXPECT_EQ(context.Error(), "");
      EXPECT_TRUE(S_ISREG(after.st_mode));
      Context again;
      EXPECT_EQ(again.Build(folder, cache.string()).fromCache, 1u);
    } else {
      ASSERT_TRUE(existed);
      EXPECT_EQ(context.Error(), "Index is usable, but its cache could not be saved.");
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_rdev, before.st_rdev);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(nodes)) names.push_back(item.path().filename().string());
  // Folder order is unspecified, so the names are sorted. Exactly one per row means that no
  // temporary file stayed behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"absent", "device", "link", "pipe", "regular", "socket"}));
  EXPECT_EQ(drelk::test::ReadFile(tmp / "victim.txt"), "x");
}

// The temporary name is predictable: what lies there already, a link above all, is never
// opened, so its target stays as it was.
TEST(SeekerCache, TemporaryFileIsAlwaysANewFileOfItsOwn) {
  drelk::test::TempDir tmp;
  drelk::test::WriteFile(tmp / "victim", "precious");
  fs::create_symlink(tmp / "victim", tmp / "planted.tmp");
  // The target does not exist: a plain O_CREAT open would follow the link and create it.
  fs::create_symlink(tmp / "absent", tmp / "dangling.tmp");
  drelk::test::WriteFile(tmp / "existing.tmp", "old");
  for (const char* name : {"planted.tmp", "dangling.tmp", "existing.tmp"}) {
    const int fd = CreateCacheFile((tmp / name).string());
    EXPECT_LT(fd, 0) << name;
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(drelk::test::ReadFile(tmp / "victim"), "precious");
  EXPECT_FALSE(fs::exists(tmp / "absent"));
  EXPECT_EQ(drelk::test::ReadFile(tmp / "existing.tmp"), "old");
  const int fd = CreateCacheFile((tmp / "fresh.tmp").string());
  ASSERT_GE(fd, 0);
  struct stat st{};
  ASSERT_EQ(fstat(fd, &st), 0);
  // Owner only, like the finished cache, and not passed on to a program started by exec.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
}

TEST(SeekerCache, FieldCodecs) {
  std::ostringstream out;
  WriteU32LittleEndian(out, 0x01020304u);
  WriteLengthPrefixedString(out, "ab");
  // The literal is split before ab because a and b are hex digits and would be read as part of the
  // last escape. The length 10 is 4 + 4 + 2 and keeps the zero bytes.
  EXPECT_EQ(out.str(), std::string("\x04\x03\x02\x01\x02\x00\x00\x00" "ab", 10));
  struct Case {
    std::string bytes;
    const char* error;
  };
  // 8001 hex is 32769, refused by its length alone; 3 announces more than the two bytes that
  // follow; the third text holds a zero byte; the last ends inside the length field.
  const Case cases[] = {
      {std::string("\x01\x80\x00\x00", 4), "Invalid index path"},
      {std::string("\x03\x00\x00\x00" "ab", 6), "Invalid index text"},
      {std::string("\x02\x00\x00\x00" "a\0", 6), "Invalid index text"},
      {std::string("\x02\x00", 2), "Truncated index"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.bytes);
    EXPECT_EQ(drelk::test::ErrorOf([&] { ReadLengthPrefixedString(in); }), c.error);
  }
  // 8000 hex is 32768, the largest length allowed.
  std::istringstream exact(std::string("\x00\x80\x00\x00", 4) + std::string(32768, 'q'));
  EXPECT_EQ(ReadLengthPrefixedString(exact).size(), 32768u);
}

}  // namespace
}  // namespace seeker::test
