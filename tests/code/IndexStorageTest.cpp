/*
 * Exercises the file layer under the index store on a real file system: time conversion, finding
 * and creating index folders, size-limited reads and atomic writes. Tests that touch files work in
 * a TempDir and judge the outcome by what is left on disk as well as by the return value. Two
 * pieces of process-wide state change on the way, the environment and the index clock: ScopedEnv
 * puts the first back by itself, the second has to be reset by hand.
 */
#include "code/IndexStorage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "code/IndexRecords.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Restores one environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string because setenv and unsetenv may invalidate the pointer
    // getenv returned. setenv copies too, so the caller may pass the c_str() of a temporary as
    // value.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Used again in the destructor, so the name must outlive this object; a string literal does.
  const char* name_;
  std::string old_;
  // Tells a variable that was set to an empty string from one that was unset, as old_ is empty in
  // both cases.
  bool had_ = false;
};

int64_t FixedClock() { return 123456789; }

// Lists one level only, links and leftover files included. Sorted because directory_iterator
// promises no order.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(IndexStorageTest, FileTimesCountFrom1601In100NanosecondSteps) {
  EXPECT_EQ(IndexFileTime(0, 0), 116444736000000000LL);
  // One second is 10000000 steps, and 999999999 / 100 rounds down to 9999999, one step short of
  // the next second.
  EXPECT_EQ(IndexFileTime(1, 999999999), 116444736000000000LL + 10000000 + 9999999);
  EXPECT_NE(IndexFileTime(5, 100), IndexFileTime(5, 200));
}

TEST(IndexStorageTest, ExternalDirectoryFollowsTheDataFolder) {
  TempDir dir;
  {
    ScopedEnv data("XDG_DATA_HOME", dir.str().c_str());
    const std::string folder = ExternalIndexDirectory();
    EXPECT_EQ(folder, (dir.path() / "drelk" / "index").string());
    struct stat st{};
    // Nothing in this test makes the folder, so finding it here shows that the call created it.
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", dir.str().c_str());
    EXPECT_EQ(ExternalIndexDirectory(), (dir.path() / ".local/share/drelk/index").string());
  }
  {
    // Without either the data folder would be one below the current folder: no store then.
    ScopedEnv data("XDG_DATA_HOME", "relative/folder");
    ScopedEnv home("HOME", "");
    EXPECT_EQ(ExternalIndexDirectory(), "");
  }
}

TEST(IndexStorageTest, EnsureIndexDirectoryCreatesOnlyRealFolders) {
  TempDir dir;
  // The second argument decides whether missing folders are made: false only checks, which is why
  // .drelk must still be absent afterwards.
  EXPECT_FALSE(EnsureIndexDirectory(dir.path(), false));
  EXPECT_FALSE(fs::exists(dir / ".drelk"));
  EXPECT_TRUE(EnsureIndexDirectory(dir.path(), true));
  EXPECT_TRUE(fs::is_directory(dir / ".drelk/index"));
  EXPECT_TRUE(EnsureIndexDirectory(dir.path(), false));

  struct Planted {
    const char* what;
    std::function<void(const fs::path& root, const fs::path& elsewhere)> plant;
  };
  // The two link cases point at a real folder, so a check that follows links would accept them;
  // the links themselves have to be noticed.
  const Planted cases[] = {
      {".drelk is a file", [](const fs::path& r, const fs::path&) { WriteFile(r / ".drelk", "x"); }},
      {".drelk is a link", [](const fs::path& r, const fs::path& e) { fs::create_directory_symlink(e, r / ".drelk"); }},
      {"index is a link",
       [](const fs::path& r, const fs::path& e) {
         fs::create_directory(r / ".drelk");
         fs::create_directory_symlink(e, r / ".drelk/index");
       }},
      {"index is a file",
       [](const fs::path& r, const fs::path&) {
         fs::create_directory(r / ".drelk");
         WriteFile(r / ".drelk/index", "x");
       }},
  };
  for (const Planted& c : cases) {
    TempDir root;
    TempDir elsewhere;
    c.plant(root.path(), elsewhere.path());
    EXPECT_FALSE(EnsureIndexDirectory(root.path(), false)) << c.what;
    EXPECT_FALSE(EnsureIndexDirectory(root.path(), true)) << c.what;
    // Creating through a linked .drelk would have left an index folder here.
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << c.what;
  }
}

TEST(IndexStorageTest, ReadFileLimitedBounds) {
  TempDir dir;
  WriteFile(dir / "exact", std::string(20000, 'a'));
  std::string out = "old";
  EXPECT_TRUE(ReadFileLimited(dir / "exact", 20000, out));
  EXPECT_EQ(out.size(), 20000u);
  // The limit is inclusive: 20000 bytes pass with a limit of 20000 and fail with 19999.
  EXPECT_FALSE(ReadFileLimited(dir / "exact", 19999, out));
  EXPECT_TRUE(ReadFileLimited(dir / "exact", 0 + 20000, out));

  out = "kept";
  EXPECT_FALSE(ReadFileLimited(dir / "missing", 100, out));
  EXPECT_EQ(out, "kept");
  EXPECT_FALSE(ReadFileLimited(dir.path(), 100, out));
  // A FIFO would block a plain open until a writer comes; it is refused at once.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadFileLimited(dir / "fifo", 100, out));
  EXPECT_EQ(out, "kept");
  WriteFile(dir / "empty", "");
  // Zero bytes fit a limit of zero, and success replaces the earlier "kept" with an empty string,
  // unlike the failures above.
  EXPECT_TRUE(ReadFileLimited(dir / "empty", 0, out));
  EXPECT_EQ(out, "");
}

TEST(IndexStorageTest, WriteFileAtomicallyReplacesAndCleansUp) {
  TempDir dir;
  const fs::path target = dir / "snapshot.json";
  EXPECT_TRUE(WriteFileAtomically(target, "one"));
  EXPECT_TRUE(WriteFileAtomically(target, "two"));
  EXPECT_EQ(ReadFile(target), "two");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"snapshot.json"});
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A rename that fails (a folder in the way) leaves no temporary file behind.
  fs::create_directories(dir / "blocked.json/inside");
  // The target is a folder with something in it, which rename cannot replace with a file.
  EXPECT_FALSE(WriteFileAtomically(dir / "blocked.json", "x"));
  // Missing parent folders are not made; otherwise "no" would show up in the listing below.
  EXPECT_FALSE(WriteFileAtomically(dir / "no/such/folder.json", "x"));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"blocked.json", "snapshot.json"}));
}

TEST(IndexStorageTest, PlantedLinksAreNeverWrittenThrough) {
  TempDir dir;
  TempDir elsewhere;
  SetIndexClockForTesting(&FixedClock);
  WriteFile(elsewhere / "victim", "precious");
  // The temporary name the next write will pick, and a link at the target itself.
  fs::create_symlink(elsewhere / "victim", dir / "snapshot-123456789.tmp");
  // The clock is fixed, so the first name tried is taken by the link. The write still succeeds and
  // leaves that link in place, so it must have moved on to a different name.
  EXPECT_TRUE(WriteFileAtomically(dir / "snapshot.json", "new"));
  fs::create_symlink(elsewhere / "victim", dir / "other.json");
  // The rename replaces the link itself, not the file it points to, so other.json ends as a
  // regular file.
  EXPECT_TRUE(WriteFileAtomically(dir / "other.json", "replaced"));
  // The clock outlives this test, so it is reset before the checks; FixedClock would otherwise
  // stay in force for later tests.
  SetIndexClockForTesting(nullptr);

  EXPECT_EQ(ReadFile(elsewhere / "victim"), "precious");
  EXPECT_EQ(ReadFile(dir / "snapshot.json"), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "snapshot-123456789.tmp"));
  EXPECT_FALSE(fs::is_symlink(dir / "other.json"));
  EXPECT_EQ(ReadFile(dir / "other.json"), "replaced");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"other.json", "snapshot-123456789.tmp", "snapshot.json"}));
}

}  // namespace
}  // namespace drelk
