/*
 * Runs ListWorkspaceFiles over real temporary trees and checks which files come back, as keys
 * relative to the root, and how trouble is reported. Most tests build a tree, pass it through Walk
 * and compare the sorted keys, then look at two separate signals: errors counts what could not be
 * read or named, and limited says the listing was cut short. The denied-folder test calls the
 * listing directly in a child process, and the last test drives a whole WorkspaceIndex pass.
 */
#include "code/WorkspaceWalk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "code/WorkspaceIndex.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// Writes a file, making its folders first.
void WriteNew(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  test::WriteFile(path, bytes);
}


struct WalkResult {
  std::vector<std::string> keys;  // sorted
  IndexStatus statistics;
  IndexSnapshot snapshot;
};

// The listing fills the statistics and snapshot passed to it. Besides collecting keys, this checks
// that files and seen agree: each listed key must be in seen and the sizes must match, so an entry
// in seen with no file behind it fails here. Keys are sorted because directory order is not fixed.
WalkResult Walk(const fs::path& root, const CancelPredicate& cancel = {}) {
  WalkResult result;
  const WorkspaceListing listing = ListWorkspaceFiles(root.string(), result.statistics, result.snapshot, cancel);
  for (const ListedFile& file : listing.files) {
    EXPECT_EQ(file.path, root / file.key);
    EXPECT_TRUE(listing.seen.contains(file.key));
    result.keys.push_back(file.key);
  }
  EXPECT_EQ(listing.seen.size(), listing.files.size());
  std::sort(result.keys.begin(), result.keys.end());
  return result;
}

// Opening the stream is enough to create an empty file; an existing one is truncated.
void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path).flush();
}

TEST(WorkspaceWalk, ExcludedFoldersLinksAndSpecialFiles) {
  test::TempDir root;
  // Folder names are matched whole and by case, at any depth: build, build-x64 and src/build are
  // left out, while Build, build2 and the file build.cpp stay.
  for (const char* name : {"node_modules/a.cpp", ".git/b.cpp", "build-x64/c.cpp", "build/d.cpp", "src/build/e.cpp",
                           "Build/f.cpp", "build2/g.cpp", "src/.drelk/h.cpp", "src/main.cpp", "build.cpp"}) {
    Touch(root / name);
  }
  WriteNew(root / ".gitignore", "*.o\n");
  // Dropped by the *.o rule in .gitignore, not by its folder's name.
  Touch(root / "out/x.o");
  // If links were followed, src/main.cpp would also appear as src-link/main.cpp and main-link.cpp,
  // and cycle/up would lead back to the root without end.
  fs::create_symlink(root / "src", root / "src-link");
  fs::create_symlink(root / "src/main.cpp", root / "main-link.cpp");
  fs::create_symlink(root / "loop", root / "loop");
  fs::create_directories(root / "cycle");
  fs::create_directory_symlink("..", root / "cycle/up");
  // The name ends in .cpp, so only the file type can keep it out.
  ASSERT_EQ(::mkfifo((root / "src/x.cpp").c_str(), 0600), 0);
  const WalkResult walk = Walk(root.path());
  EXPECT_EQ(walk.keys, (std::vector<std::string>{".gitignore", "Build/f.cpp", "build.cpp", "build2/g.cpp",
                                                  "src/main.cpp"}));
  EXPECT_EQ(walk.statistics.errors, 0u);
  EXPECT_FALSE(walk.statistics.limited);
}

TEST(WorkspaceWalk, MissingEmptyAndCancelledRoots) {
  test::TempDir root;
  WalkResult walk = Walk(root.path());
  EXPECT_TRUE(walk.keys.empty());
  EXPECT_EQ(walk.statistics.errors, 0u);
  EXPECT_FALSE(walk.statistics.limited);

  // A missing root sets both signals, which tells it apart from an empty folder.
  walk = Walk(root / "missing");
  EXPECT_EQ(walk.statistics.errors, 1u);
  EXPECT_TRUE(walk.statistics.limited);

  Touch(root / "a.cpp");
  // Cancelling is neither an error nor a limit, so the statistics look the same as for an empty
  // folder.
  walk = Walk(root.path(), [] { return true; });
  EXPECT_TRUE(walk.keys.empty());
  EXPECT_EQ(walk.statistics.errors, 0u);
  EXPECT_FALSE(walk.statistics.limited);
}

TEST(WorkspaceWalk, DepthLimit) {
  test::TempDir root;
  // Folders d0 (depth 0) to d64 (depth 64), one file in each.
  fs::path folder = root.path();
  std::string key;
  std::vector<std::string> expected;
  for (int depth = 0; depth <= 64; ++depth) {
    folder /= "d" + std::to_string(depth);
    key += "d" + std::to_string(depth) + "/";
    Touch(folder / "f.cpp");
    // The file in d63 is the last one kept; d64 lies past the limit and sets limited without
    // counting an error.
    if (depth <= 63) expected.push_back(key + "f.cpp");
  }
  const WalkResult walk = Walk(root.path());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(walk.keys, expected);
  EXPECT_TRUE(walk.statistics.limited);
  EXPECT_EQ(walk.statistics.errors, 0u);
  // The longest key is the deepest: d0 to d63 are 64 folders, each adding one slash.
  const std::string& deepest = *std::max_element(
      expected.begin(), expected.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  EXPECT_EQ(std::count(deepest.begin(), deepest.end(), '/'), 64);
}

TEST(WorkspaceWalk, EntryLimit) {
  test::TempDir root;
  // 999 folders of 99 files and one of 99 more: 100000 entries with the folders.
  for (int f = 0; f < 1000; ++f) {
    const fs::path folder = root / ("f" + std::to_string(f));
    fs::create_directory(folder);
    for (int i = 0; i < 99; ++i) std::ofstream(folder / std::to_string(i)).flush();
  }
  WalkResult walk = Walk(root.path());
  EXPECT_EQ(walk.keys.size(), 99000u);
  EXPECT_FALSE(walk.statistics.limited);
  // 1000 folders and 99000 files fill the limit exactly without setting limited. This file is
  // entry 100001: 99001 files now exist and 99000 are listed. Only the count is checked, not which
  // file is missing.
  Touch(root / "f0/extra");
  walk = Walk(root.path());
  EXPECT_EQ(walk.keys.size(), 99000u);
  EXPECT_TRUE(walk.statistics.limited);
  EXPECT_EQ(walk.statistics.errors, 0u);
}

// A folder the user cannot open counts one error and hides nothing else: the files after it
// in directory order, beside it and deeper, are all listed.
TEST(WorkspaceWalk, ADeniedFolderIsPassedOver) {
  test::TempDir root;
  for (int i = 0; i < 300; ++i) Touch(root / "ws" / ("d" + std::to_string(i)) / "f.c");
  Touch(root / "ws/denied/a.cpp");
  Touch(root / "ws/b.cpp");
  // The walk may run as another user, who needs read and search access from the temporary root
  // down, whatever the umask gave.
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  for (const auto& entry : fs::recursive_directory_iterator(root / "ws"))
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
  fs::permissions(root / "ws", fs::perms(0755));
  // Closed only after the loop above, whose iterator would fail on a folder it cannot open.
  fs::permissions(root / "ws/denied", fs::perms(0000));
  const fs::path ws = root / "ws";
  // Giving up root cannot be undone, so it happens in the child. Each check has its own exit code
  // to show which one failed.
  const int status = test::RunInChild([&] {
    // Root reads every folder; the walk runs as another user, for whom the folder is closed.
    if (::geteuid() == 0 && ::setuid(65534) != 0) return 90;
    IndexStatus statistics;
    IndexSnapshot snapshot;
    const WorkspaceListing listing = ListWorkspaceFiles(ws.string(), statistics, snapshot, {});
    for (const ListedFile& file : listing.files) {
      if (file.key.starts_with("denied")) return 91;
    }
    // The 300 files in d0 to d299 plus b.cpp.
    if (listing.files.size() != 301) return 92;
    if (!listing.seen.contains("b.cpp") || !listing.seen.contains("d299/f.c")) return 93;
    if (statistics.errors != 1) return 94;
    if (statistics.limited) return 95;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // Reopened so that the file inside can be deleted with the tree.
  fs::permissions(root / "ws/denied", fs::perms(0700));
}

TEST(WorkspaceWalk, NamesThatCannotBeKeysAreReportedAndSkipped) {
  test::TempDir root;
  Touch(root / "good.cpp");
  Touch(root / "bad\xFF.cpp");
  Touch(root / "back\\slash.cpp");
  Touch(root / "dir\xFE/inside.cpp");
  const WalkResult walk = Walk(root.path());
  EXPECT_EQ(walk.keys, std::vector<std::string>{"good.cpp"});
  // Two files and one folder. The folder is refused by its own name, so inside.cpp is never
  // counted.
  EXPECT_EQ(walk.statistics.errors, 3u);
  EXPECT_FALSE(walk.statistics.limited);
  EXPECT_EQ(walk.snapshot.issue_counts.at("unsupported_file_name"), 3u);
  std::vector<std::string> files;
  for (const IndexIssue& issue : walk.snapshot.issue_samples) files.push_back(issue.file);
  std::sort(files.begin(), files.end());
  // The byte that is not UTF-8 is reported as U+FFFD (EF BF BD), while the backslash is kept as it
  // is.
  EXPECT_EQ(files, (std::vector<std::string>{"back\\slash.cpp", "bad\xEF\xBF\xBD.cpp", "dir\xEF\xBF\xBD"}));
}

// The whole pass over a tree with a FIFO, a link loop and a name that is not UTF-8: it
// completes and publishes; only the name counts as an error (links and FIFOs are not files).
TEST(WorkspaceWalk, IndexingAnOddTreeCompletes) {
  test::TempDir root;
  WriteNew(root / "src/a.cpp", "int a;\n");
  ASSERT_EQ(::mkfifo((root / "src/x.cpp").c_str(), 0600), 0);
  fs::create_symlink(root / "loop", root / "loop");
  // Points back to the root, so following it would find src/a.cpp again and again.
  fs::create_directory_symlink(root.path(), root / "src/again");
  WriteNew(root / "bad\xFF.cpp", "int b;\n");
  LanguageRules c;
  c.lexer = 2;
  WorkspaceIndex index(1);
  index.Start(root.str(), {{".cpp", c}}, IncludeSettings{});
  // The checks below need a finished pass, hence the wait for the first scan.
  ASSERT_TRUE(test::WaitFor([&] { return index.Status().scans >= 1; }, 120));
  const IndexStatus status = index.Status();
  EXPECT_TRUE(status.ready);
  EXPECT_EQ(status.errors, 1u);
  // Only src/a.cpp; the other source has content too but is dropped for its name.
  EXPECT_EQ(status.files, 1u);
  const auto snapshot = index.Snapshot();
  EXPECT_TRUE(snapshot->files.contains("src/a.cpp"));
  EXPECT_EQ(snapshot->issue_counts.at("unsupported_file_name"), 1u);
}

}  // namespace
}  // namespace drelk
