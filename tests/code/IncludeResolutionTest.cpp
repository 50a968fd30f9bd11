/*
 * Checks how the text of an include becomes the key of an indexed file, which targets may be read
 * from disk, and how the files an include reaches are hashed into one fingerprint. The resolution
 * and fingerprint tests build snapshots in memory under the made-up root /ws, so their expected
 * answers are keys of the file map, or an empty string when nothing or more than one file fits.
 * The two tests at the end use temporary folders instead, because links, pipes and letter case
 * need a real file system.
 */
#include "code/IncludeResolution.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "code/ContentHash.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  test::WriteFile(path, bytes);
}

// The default hash serves tests that look at keys alone; the fingerprint test passes its own
// hashes and includes, since both go into its result.
std::shared_ptr<const IndexFile> Record(const std::string& key, const std::string& hash = "0000000000000000",
                                        std::vector<std::string> includes = {}) {
  auto file = std::make_shared<IndexFile>();
  file->path = key;
  file->hash = hash;
  file->includes = std::move(includes);
  return file;
}

// Keys are relative to the root for workspace files and absolute for files outside it. The
// snapshot's symbol total stays untouched, as resolution does not need it here.
IndexSnapshot SnapshotOf(const std::vector<std::string>& keys) {
  IndexSnapshot snapshot;
  snapshot.root = "/ws";
  for (const std::string& key : keys) snapshot.files[key] = Record(key);
  return snapshot;
}

TEST(IncludeResolution, CandidateOrderTable) {
  IndexSnapshot s = SnapshotOf({"src/util.h", "util.h", "inc/x.h", "src/a.cpp", "inc/sub/y.h", "vendor/x/y.h",
                                "vendor/ax/z.h", "lib/only.h", "/usr/include/c++/12/vector", "g1/d.h", "g2/d.h",
                                "t1/e.h", "t2/e.h"});
  s.include_directories = {"/ws/g1", "/ws/g1", "/ws/t1", "/ws/t2", "/ws/g2", "/usr/include/c++/12"};
  // A group end is the index just past the group: 2 closes the group of entries 0 and 1 (g1
  // twice), 4 closes entries 2 and 3 (t1, t2). g2 at index 4 comes after both, so d.h is settled
  // by g1 before g2 can make it ambiguous. Index 5 lies past the configured count and is a
  // toolchain folder.
  s.include_group_ends = {2, 4};
  s.configured_include_directory_count = 5;
  struct Case {
    std::string includer, text, expected;
  } cases[] = {
      {"src/a.cpp", "util.h", "src/util.h"},      // beside the includer first
      {"other/b.cpp", "util.h", "util.h"},        // then the root
      {"src/a.cpp", "../inc/x.h", "inc/x.h"},
      {"src/a.cpp", "..\\inc\\x.h", "inc/x.h"},   // Windows spelling
      {"src/a.cpp", "src/util.h", "src/util.h"},
      {"src/a.cpp", "Util.h", ""},                // names compare exactly
      {"src/a.cpp", "x/y.h", "vendor/x/y.h"},     // suffix search
      {"src/a.cpp", "x/z.h", ""},                 // vendor/ax/z.h never matches
      {"src/a.cpp", "only.h", "lib/only.h"},
      {"src/a.cpp", "d.h", "g1/d.h"},             // one folder listed twice is no ambiguity
      {"src/a.cpp", "e.h", ""},                   // two folders of one group: ambiguous
      {"src/a.cpp", "vector", "/usr/include/c++/12/vector"},
      {"/usr/include/c++/12/vector", "vector", "/usr/include/c++/12/vector"},
      {"src/a.cpp", "missing.h", ""},
      {"src/a.cpp", "\xe9t\xe9.h", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveInclude(s, c.includer, c.text, {}), c.expected) << c.includer << " " << c.text;
  }
  // The same two folders, now in a group each, so e.h is no longer ambiguous.
  s.include_directories = {"/ws/t1", "/ws/t2"};
  s.include_group_ends = {1, 2};
  s.configured_include_directory_count = 2;
  EXPECT_EQ(ResolveInclude(s, "src/a.cpp", "e.h", {}), "t1/e.h");  // the earlier group wins
  // In the toolchain's folders the last holder is taken: the C library's <stdlib.h> rather
  // than the C++ library's wrapper before it, which hands on to it with #include_next.
  s.files["/usr/include/c++/12/stdlib.h"] = Record("/usr/include/c++/12/stdlib.h");
  s.files["/usr/include/stdlib.h"] = Record("/usr/include/stdlib.h");
  s.include_directories = {"/ws/t1", "/usr/include/c++/12", "/usr/include", "/ws/t2"};
  // The one configured folder is t1; the second group is empty, and everything from index 1 on
  // follows the toolchain rule. t2 is now the last holder of e.h, but t1 still wins below because
  // configured groups are tried before.
  s.include_group_ends = {1, 1};
  s.configured_include_directory_count = 1;
  EXPECT_EQ(ResolveInclude(s, "src/a.cpp", "stdlib.h", {}), "/usr/include/stdlib.h");
  EXPECT_EQ(ResolveInclude(s, "src/a.cpp", "e.h", {}), "t1/e.h");
  s.include_directories = {"/usr/include/c++/12", "/usr/include"};
  s.configured_include_directory_count = 2;  // both configured, in one group: ambiguous as before
  // The first group is empty and the second spans both folders, so two holders of stdlib.h meet in
  // one group.
  s.include_group_ends = {0, 2};
  EXPECT_EQ(ResolveInclude(s, "src/a.cpp", "stdlib.h", {}), "");
  // This switches off the suffix search, which found lib/only.h in the table above.
  s.automatic_discovery = false;
  EXPECT_EQ(ResolveInclude(s, "src/a.cpp", "only.h", {}), "");
  s.automatic_discovery = true;
  // With two files ending in only.h the suffix search has no single answer and gives none.
  s.files["other/only.h"] = Record("other/only.h");
  EXPECT_EQ(ResolveInclude(s, "src/a.cpp", "only.h", {}), "");
  EXPECT_EQ(ResolveInclude(s, "src/a.cpp", "only.h", [] { return true; }), "");
}

TEST(IncludeResolution, MemoSharesAFolder) {
  IndexSnapshot s = SnapshotOf({"src/util.h"});
  IncludeResolutionMemo memo(s, {});
  EXPECT_EQ(memo.Resolve("src/a.cpp", "util.h"), "src/util.h");
  // Emptying the map shows where answers come from: src/b.cpp shares the folder src and gets the
  // remembered one, while c.cpp in the root is looked up afresh and finds nothing. The memo
  // therefore reads the caller's snapshot, which must outlive it.
  s.files.clear();
  EXPECT_EQ(memo.Resolve("src/b.cpp", "util.h"), "src/util.h");  // remembered for the folder
  EXPECT_EQ(memo.Resolve("c.cpp", "util.h"), "");
}

TEST(NamespaceContext, FingerprintOfClosures) {
  IndexSnapshot s;
  s.root = "/ws";
  // The includes form cycles (x.h and y.h name each other, z.h leads back to a.cpp), so the walk
  // ends only if visited files are skipped.
  s.files["a.cpp"] = Record("a.cpp", "1111111111111111", {"x.h", "y.h"});
  s.files["x.h"] = Record("x.h", "2222222222222222", {"y.h", "z.h"});
  s.files["y.h"] = Record("y.h", "3333333333333333", {"z.h", "x.h"});
  s.files["z.h"] = Record("z.h", "4444444444444444", {"a.cpp"});
  // A new memo for each call, so that no remembered answer carries over to the next one.
  auto fingerprint = [&](std::vector<std::string> includes, CancelPredicate cancel = {}) {
    IncludeResolutionMemo memo(s, cancel);
    return NamespaceContextFingerprint(s, "a.cpp", includes, memo, cancel);
  };
  EXPECT_EQ(fingerprint({}), "09612b07b5ecb5a5");
  // An include that resolves to nothing adds no entry.
  EXPECT_EQ(fingerprint({"none.h"}), "09612b07b5ecb5a5");
  // x.h and y.h are queued first, x.h then adds z.h, y.h adds nothing new, and z.h leads to the
  // starting file, which is skipped.
  const std::string diamond = fingerprint({"x.h", "y.h"});
  // Each file once, breadth first, the starting file never.
  EXPECT_EQ(diamond, ContentHashHex(R"([["x.h","2222222222222222"],["y.h","3333333333333333"],)"
                                    R"(["z.h","4444444444444444"]])"));
  EXPECT_NE(fingerprint({"y.h", "x.h"}), diamond);
  EXPECT_EQ(fingerprint({"x.h", "y.h"}), diamond);
  EXPECT_EQ(fingerprint({"x.h"}, [] { return true; }), "");
  // z.h is reached only through other headers, yet its new hash must change the result.
  auto changed = std::make_shared<IndexFile>(*s.files["z.h"]);
  changed->hash = "5555555555555555";
  s.files["z.h"] = changed;
  EXPECT_NE(fingerprint({"x.h", "y.h"}), diamond);
}

TEST(IncludeResolution, TargetCheckOnARealTree) {
  test::TempDir outside;
  Write(outside / "secret.h", "int secret;\n");
  test::TempDir ws;
  Write(ws / "a.h", "int a;\n");
  Write(ws / "inc/x.h", "int x;\n");
  Write(ws / "real/r.h", "int r;\n");
  // Needs a file system that tells A.h from a.h; on another one the link cannot be made and the
  // test stops here.
  ASSERT_EQ(::symlink((outside / "secret.h").c_str(), (ws / "A.h").c_str()), 0);
  ASSERT_EQ(::symlink((ws / "real").c_str(), (ws / "linked").c_str()), 0);
  // Opening a pipe for reading normally waits for a writer, so a check that did so would hang.
  ASSERT_EQ(::mkfifo((ws / "pipe.h").c_str(), 0600), 0);
  IncludeTargetCheck check(ws.path());
  check.AddRoot(ws.path());
  check.AddRoot(ws / "inc");
  // An empty path is not taken as a root, which leaves two.
  check.AddRoot(fs::path());
  EXPECT_EQ(check.Roots().size(), 2u);
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {"a.h", true},
      {"A.h", false},  // a link beside a.h is not a.h
      {"inc/x.h", true},
      {(ws / "inc/x.h").string(), true},
      {"Inc/X.H", false},
      {"real/r.h", true},
      {"linked/r.h", false},
      {"real", false},
      {"pipe.h", false},
      {"missing.h", false},
      {".", false},
      {(outside / "secret.h").string(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(check.IsAllowed(c.path), c.allowed) << c.path;
}

TEST(IncludeResolution, OpenWithoutLinks) {
  test::TempDir ws;
  Write(ws / "real/r.h", "int r;\n");
  ASSERT_EQ(::symlink((ws / "real").c_str(), (ws / "linked").c_str()), 0);
  ASSERT_EQ(::symlink((ws / "real/r.h").c_str(), (ws / "l.h").c_str()), 0);
  // An absolute path is opened whatever the base says; a relative one is taken from the base.
  for (const auto& [base, path] : {std::pair<std::string, std::string>{"/unused", (ws / "real/r.h").string()},
                                    {ws.path().string(), "real/r.h"}}) {
    const int fd = OpenWithoutLinks(base, path);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) ::close(fd);
  }
  // A link is refused as a folder on the way as well as in the last place, and a plain folder is
  // refused too.
  EXPECT_LT(OpenWithoutLinks("/", (ws / "linked/r.h").string()), 0);
  EXPECT_LT(OpenWithoutLinks(ws.path().string(), "linked/r.h"), 0);
  EXPECT_LT(OpenWithoutLinks(ws.path().string(), "l.h"), 0);
  EXPECT_LT(OpenWithoutLinks(ws.path().string(), "real"), 0);
  EXPECT_LT(OpenWithoutLinks(ws.path().string(), "../x.h"), 0);
}

}  // namespace
}  // namespace drelk
