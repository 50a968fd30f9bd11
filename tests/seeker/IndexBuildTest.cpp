// Building an index of one folder: what is recorded, what is left out, how folder arguments
// are read, and walks of folders that only another user or another mount make special.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "IndexCache.h"
#include "SeekerFixture.h"

namespace fs = std::filesystem;

namespace seeker::test {
namespace {

// Every recorded path and kind, in result order.
std::map<std::string, uint32_t> Recorded(SeekerContext* context) {
  // An empty pattern with mode 0 and kind 0 matches every entry, so the answer is the whole index
  // as long as it fits in 1000 results. A test tree with more entries would be cut off here
  // without notice.
  std::map<std::string, uint32_t> out;
  for (const Result& r : Search(Api(), context, "", 0, 0, 1000).results) out[r.path] = r.kind;
  return out;
}

// The records of a cache file, in file order.
std::vector<std::pair<std::string, uint32_t>> CacheRecords(const fs::path& file) {
  // The layout is read front to back: two length-prefixed strings, three 32-bit numbers of which
  // the first is the record count, then for each record a path and its kind. The stream has no
  // index, so values that are not needed must still be read to reach the records.
  std::istringstream in(drelk::test::ReadFile(file));
  std::vector<std::pair<std::string, uint32_t>> records;
  ReadLengthPrefixedString(in);
  ReadLengthPrefixedString(in);
  const uint32_t count = ReadU32LittleEndian(in);
  ReadU32LittleEndian(in);
  ReadU32LittleEndian(in);
  for (uint32_t i = 0; i < count; ++i) {
    // The path is read in a statement of its own because C++ leaves the order of evaluating call
    // arguments open. With both reads inside the call, the kind could be taken from the stream
    // before the path.
    std::string path = ReadLengthPrefixedString(in);
    records.emplace_back(path, ReadU32LittleEndian(in));
  }
  return records;
}

// Links are recorded as kind 1 whether they lead to a folder, a file or nothing, and nothing below
// "/link" is expected, so the walk does not follow them. The root itself is not an entry either.
TEST(SeekerBuild, RecordsNestedFoldersLinksAsFilesAndLeavesOutNonUtf8Names) {
  drelk::test::TempDir tmp;
  const fs::path root = tmp / "tree";
  // The byte 0xFF cannot occur in UTF-8, and 0xC3 must be followed by a continuation byte, which
  // "(" is not. inner.txt has a good name, but its folder is not entered, so it adds nothing to
  // the count of skipped entries.
  MakeTree(root, {"a/b/deep.txt", "a/top.txt", "a/empty/", "Z.md", "bad\xff/inner.txt", "odd\xc3(.txt"});
  fs::create_directory_symlink(root / "a", root / "link");
  fs::create_symlink(root / "a/top.txt", root / "filelink");
  fs::create_symlink(root / "nowhere", root / "dangling");

  Context context;
  const IndexStatus s = context.Build(root.string(), (tmp / "idx.bin").string());
  EXPECT_EQ(s.status, 2u);
  EXPECT_EQ(context.Error(), "");
  const std::string r = root.string();
  const std::map<std::string, uint32_t> expected = {
      {r + "/a", 2},          {r + "/a/b", 2},         {r + "/a/b/deep.txt", 1}, {r + "/a/top.txt", 1},
      {r + "/a/empty", 2},    {r + "/Z.md", 1},        {r + "/link", 1},         {r + "/filelink", 1},
      {r + "/dangling", 1}};
  EXPECT_EQ(Recorded(context), expected);
  EXPECT_EQ(s.entries, expected.size());
  EXPECT_EQ(s.skipped, 2u) << "the folder and the file whose names are not UTF-8";
  EXPECT_EQ(s.truncated, 0u);
  EXPECT_EQ(s.fromCache, 0u);

  // The index order is the walk's: each folder comes before everything inside it.
  const auto records = CacheRecords(tmp / "idx.bin");
  // This has to stop the test on a mismatch: a path that is missing gets the position
  // records.size(), which would satisfy the comparisons below when it stands on the right-hand
  // side.
  ASSERT_EQ(records.size(), expected.size());
  auto position = [&](const std::string& p) {
    return std::find_if(records.begin(), records.end(), [&](const auto& rec) { return rec.first == p; }) -
           records.begin();
  };
  EXPECT_LT(position(r + "/a"), position(r + "/a/b"));
  EXPECT_LT(position(r + "/a/b"), position(r + "/a/b/deep.txt"));
  EXPECT_LT(position(r + "/a"), position(r + "/a/top.txt"));
}

// Accepted spellings all lead to the same folder, so their expected records are identical and
// carry the normalised root, with no doubled slashes or dots left in the paths.
TEST(SeekerBuild, FolderArgumentsAreCheckedAndNormalised) {
  drelk::test::TempDir tmp;
  MakeTree(tmp.path(), {"data/a.txt", "data/x/", "file.txt"});
  fs::create_directory_symlink(tmp / "data", tmp / "datalink");
  const std::string t = tmp.str();
  struct Case {
    std::string folder;
    std::string error;  // empty: the build walks <tmp>/data
  };
  // Normalising works on the text: "/missing/../data/." becomes "/data" although "missing" does
  // not exist. A link to a folder is refused as a root, and the 5000-letter name is beyond what
  // Linux takes as a file name. The name ending in 0xFF does not exist either, yet it gets the
  // UTF-8 text, so the encoding is judged ahead of the folder's presence.
  const std::vector<Case> cases = {
      {"relative/dir", "Choose an absolute folder path."},
      {"data", "Choose an absolute folder path."},
      {t + "/file.txt", "The selected folder is unavailable."},
      {t + "/missing", "The selected folder is unavailable."},
      {t + "/file.txt/below", "The selected folder is unavailable."},
      {t + "/datalink", "The selected folder is unavailable."},
      {t + "/" + std::string(5000, 'n'), "The selected folder is unavailable."},
      {t + "/data\xff", "Invalid UTF-8 path."},
      {t + "/data/./x/../", ""},
      {t + "//data//", ""},
      {t + "/missing/../data/.", ""},
  };
  for (const Case& c : cases) {
    // A fresh context for each case keeps an error or an index of the previous case from
    // satisfying this one.
    Context context;
    const IndexStatus s = context.Build(c.folder);
    if (c.error.empty()) {
      EXPECT_EQ(s.status, 2u) << c.folder << ": " << context.Error();
      const std::map<std::string, uint32_t> expected = {{t + "/data/a.txt", 1}, {t + "/data/x", 2}};
      EXPECT_EQ(Recorded(context), expected) << c.folder;
    } else {
      EXPECT_EQ(s.status, 4u) << c.folder;
      EXPECT_EQ(context.Error(), c.error) << c.folder;
      EXPECT_EQ(s.entries, 0u);
    }
  }
}

TEST(SeekerBuild, StartingAgainReplacesTheIndexAndClearsTheError) {
  drelk::test::TempDir tmp;
  MakeTree(tmp.path(), {"one/a.txt", "two/b.txt", "two/c.txt"});
  Context context;
  // The refused start comes first, to show that the context stays usable afterwards and that its
  // error text is gone after the next good build.
  EXPECT_EQ(context.Build("nope").status, 4u);
  EXPECT_EQ(context.Error(), "Choose an absolute folder path.");
  EXPECT_EQ(context.Build((tmp / "one").string()).entries, 1u);
  EXPECT_EQ(context.Error(), "");
  const IndexStatus s = context.Build((tmp / "two").string());
  EXPECT_EQ(s.entries, 2u);
  // Two entries alone could be a mix of both folders, so the old path is looked up as well.
  EXPECT_EQ(Recorded(context).count((tmp / "one/a.txt").string()), 0u);
}

// Read and search permissions do not hold back root, so the walk runs as another user.
TEST(SeekerBuild, UnreadableFolderIsRecordedAndCountedButNotEntered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to walk the tree as an unprivileged user";
  drelk::test::TempDir tmp;
  MakeTree(tmp.path(), {"tree/open/seen.txt", "tree/locked/secret.txt"});
  // The other user needs search permission on each folder down to the tree, the temporary folder
  // itself included, which is the empty string in this list. Without it the walk would fail at the
  // root instead of at "locked".
  for (const char* p : {"", "tree", "tree/open", "tree/open/seen.txt"}) fs::permissions(tmp / p, fs::perms(0755));
  fs::permissions(tmp / "tree/locked", fs::perms::none);
  const std::string root = (tmp / "tree").string();
  // The checks inside report through distinct return codes, and the expectation after the call
  // translates the number.
  const int rc = drelk::test::RunAsUnprivileged([&] {
    Context context;
    const IndexStatus s = context.Build(root);
    if (s.status != 2) return 10;
    const auto recorded = Recorded(context);
    // The three records are "open", "open/seen.txt" and "locked". With the size fixed at three and
    // "locked" among them, there is no room for "secret.txt".
    if (recorded.size() != 3 || recorded.count(root + "/locked") != 1 || recorded.count(root + "/open/seen.txt") != 1)
      return 11;
    // A folder that cannot be read counts as skipped even though it is recorded itself, so entries
    // and skipped overlap here.
    if (s.skipped != 1) return 12;
    return 0;
  });
  EXPECT_EQ(rc, 0) << "10: status, 11: recorded paths, 12: skipped";
}

// A tmpfs mounted in a mount namespace of a child: a folder on another device than its parent.
TEST(SeekerBuild, FolderOfAnotherFileSystemIsRecordedNotEntered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system in a namespace of its own";
  drelk::test::TempDir tmp;
  MakeTree(tmp.path(), {"tree/mnt/", "tree/plain/a.txt"});
  const std::string root = (tmp / "tree").string();
  const int rc = drelk::test::RunInChild([&] {
    // The code 77 means that the environment refused the setup. It is kept apart from 10 to 15,
    // which are failed checks, so that the parent can skip the test instead of failing it.
    if (unshare(CLONE_NEWNS) != 0) return 77;
    // A new mount namespace starts with the propagation settings of the old one. Making the whole
    // tree private before the tmpfs is mounted keeps that mount from spreading back to the
    // machine's own namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("seeker-test", (root + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) return 77;
    // Written after the mount, so the file lies on the tmpfs. Its absence from the records proves
    // that the walk stopped at the mount point.
    drelk::test::WriteFile(root + "/mnt/inside.txt", "x");
    Context context;
    const IndexStatus s = context.Build(root);
    if (s.status != 2) return 10;
    const auto recorded = Recorded(context);
    const std::map<std::string, uint32_t> expected = {
        {root + "/mnt", 2}, {root + "/plain", 2}, {root + "/plain/a.txt", 1}};
    if (recorded != expected) return 11;
    if (s.skipped != 1) return 12;
    // A folder query leaves it out but counts it as looked at.
    const Answer listing = SearchFolder(Api(), root, "");
    // "mnt" and "plain" are the two direct children, so examined is 2 while one path is listed.
    // Leaving out the mount does not make the answer partial.
    if (listing.state.status != 1 || listing.Paths() != std::vector<std::string>{root + "/plain"}) return 13;
    if (listing.state.examined != 2 || listing.state.partial != 0) return 14;
    // The mounted folder itself can be the root of a walk.
    Context inner;
    // The walk now starts on the tmpfs, so inside.txt is on the root's own device and is the one
    // entry.
    if (inner.Build(root + "/mnt").entries != 1) return 15;
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here (unshare or mount refused)";
  EXPECT_EQ(rc, 0) << "10: status, 11: recorded, 12: skipped, 13/14: folder query, 15: walk of the mount";
}

}  // namespace
}  // namespace seeker::test
