/*
 * Drives the rename transaction against real files in a small git repository, with the replace
 * step passed in as a callback so that tests can count, fail or delay it. Git status shows whether
 * anything outside the ignored backup folder changed, and file contents and modes are read back
 * from disk. Covered are the commit with its backups, refusal before any write, restoring after a
 * failed replace, private modes, and a process killed partway.
 */
#include "code/rename/RenameTransaction.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "support/GitFixture.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace stdfs = std::filesystem;

// Five files in a small git repository, each "old N"; the rename turns them into "new N".
// The repository ignores the transaction's .drelk folder, as a workspace would.
struct Tree {
  // Member order matters: root is initialised from git, and backup from root. The root is made
  // canonical because a path that goes through a linked folder is refused, and a temporary folder
  // may itself be reached through a link.
  test::GitFixture git;
  std::string root = stdfs::canonical(git.Init("repo")).string();
  std::string backup = root + "/.drelk/rename-backup";
  std::vector<FileRewrite> files;
  Tree() {
    test::WriteFile(root + "/.gitignore", ".drelk/\n");
    for (int i = 0; i < 5; ++i) {
      // Odd numbers go to src, so f1 and f3 share a folder while f0, f2 and f4 sit at the root;
      // the transaction has to work across folders.
      const std::string path = root + (i % 2 ? "/src/f" : "/f") + std::to_string(i) + ".cpp";
      stdfs::create_directories(stdfs::path(path).parent_path());
      test::WriteFile(path, "old " + std::to_string(i));
      files.push_back({path, "old " + std::to_string(i), "new " + std::to_string(i)});
    }
  }
  // Commits the tree as it is now, so that any later change shows in Status().
  void CommitAll() const {
    git.Git(root, {"add", "-A"});
    git.Git(root, {"commit", "-q", "-m", "tree"});
  }
  std::string Status() const { return git.Git(root, {"status", "--porcelain", "--untracked-files=all"}); }
  std::vector<stdfs::path> Leftovers() const {
    std::vector<stdfs::path> out;
    for (const auto& entry : stdfs::recursive_directory_iterator(root))
      if (entry.path().filename().string().rfind(".drelk-rename-", 0) == 0) out.push_back(entry.path());
    return out;
  }
};

TEST(RenameTransaction, CommitsWithBackupsAndKeepsModes) {
  EXPECT_TRUE(RenameTransaction({}, "/nowhere", MoveReplace).ok);
  EXPECT_FALSE(stdfs::exists("/nowhere"));
  Tree tree;
  ::chmod(tree.files[1].path.c_str(), 0755);
  ::chmod(tree.files[2].path.c_str(), 0444);
  const RenameResult result = RenameTransaction(tree.files, tree.backup, MoveReplace);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.error, "");
  for (const FileRewrite& file : tree.files) EXPECT_EQ(test::ReadFile(file.path), file.newText);
  struct stat st {};
  ::stat(tree.files[1].path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ::stat(tree.files[2].path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_TRUE(tree.Leftovers().empty());
  // One transaction folder with the originals and the manifest.
  ASSERT_EQ(std::distance(stdfs::directory_iterator(tree.backup), stdfs::directory_iterator()), 1);
  EXPECT_EQ(result.backupDirectory.rfind(tree.backup + "/", 0), 0u);
  nlohmann::json expected = nlohmann::json::array();
  for (std::size_t i = 0; i < tree.files.size(); ++i) {
    // Backups are numbered by position in the list, not named after the file: files[3] is saved as
    // "3.original", and the manifest maps that back to its path.
    expected.push_back({{"file", tree.files[i].path}, {"original", std::to_string(i) + ".original"}});
    EXPECT_EQ(test::ReadFile(result.backupDirectory + "/" + std::to_string(i) + ".original"), tree.files[i].originalText);
  }
  // Compared as text, so the manifest's entry order and two-space indentation are fixed too.
  EXPECT_EQ(test::ReadFile(result.backupDirectory + "/manifest.json"), expected.dump(2));
  // A second transaction gets a folder of its own.
  std::vector<FileRewrite> again = {{tree.files[0].path, "new 0", "newer 0"}};
  const RenameResult second = RenameTransaction(again, tree.backup, MoveReplace);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_NE(second.backupDirectory, result.backupDirectory);
}

TEST(RenameTransaction, RefusalsTouchNothing) {
  struct Case {
    const char* name;
    std::function<void(Tree&)> spoil;
    // Computed from the tree after spoil has run, since the paths are temporary and a case may
    // alter the file list.
    std::function<std::string(const Tree&)> error;
  } cases[] = {
      {"one byte changed", [](Tree& t) { test::WriteFile(t.files[3].path, "old 4"); },
       [](const Tree& t) { return "File changed or is linked: " + t.files[3].path; }},
      {"second hard link", [](Tree& t) { stdfs::create_hard_link(t.files[2].path, t.root + "/twin"); },
       [](const Tree& t) { return "File changed or is linked: " + t.files[2].path; }},
      {"linked folder",
       [](Tree& t) {
         // The f1.cpp reached through the link holds the expected text, so only a look at the path
         // itself can refuse it.
         stdfs::create_directory_symlink(t.root + "/src", t.root + "/via");
         t.files[1].path = t.root + "/via/f1.cpp";
       },
       [](const Tree& t) { return "File changed or is linked: " + t.files[1].path; }},
      {"linked backup root",
       [](Tree& t) {
         stdfs::create_directory_symlink(t.root + "/src", t.root + "/b");
         t.backup = t.root + "/b/x";
       },
       [](const Tree&) { return std::string("Unsafe rename backup directory."); }},
  };
  for (Case& c : cases) {
    Tree tree;
    c.spoil(tree);
    // Committed after the spoiling, so an empty status later means the transaction itself changed
    // nothing.
    tree.CommitAll();
    const RenameResult result = RenameTransaction(tree.files, tree.backup, MoveReplace);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.error, c.error(tree)) << c.name;
    EXPECT_EQ(result.backupDirectory, "") << c.name;
    // Checked apart from the status, because git ignores .drelk.
    EXPECT_FALSE(stdfs::exists(tree.root + "/.drelk")) << c.name;
    EXPECT_EQ(test::ReadFile(tree.files[0].path), "old 0") << c.name;
    EXPECT_EQ(tree.Status(), "") << c.name;
  }
}

TEST(RenameTransaction, AFailedReplaceRestoresWhatWasReplaced) {
  Tree tree;
  tree.CommitAll();
  int calls = 0;
  // The third replace fails; the first two files are put back.
  RenameResult result = RenameTransaction(tree.files, tree.backup, [&](const std::string& from, const std::string& to) {
    // Calls from the third on fail without moving anything, so the restore cannot lean on this
    // callback to put the first two files back.
    return ++calls < 3 && MoveReplace(from, to);
  });
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Rename write failed or file changed: " + tree.files[2].path);
  for (const FileRewrite& file : tree.files) EXPECT_EQ(test::ReadFile(file.path), file.originalText) << file.path;
  EXPECT_TRUE(tree.Leftovers().empty());
  EXPECT_TRUE(stdfs::exists(result.backupDirectory + "/manifest.json"));  // kept by design, ignored by git
  EXPECT_EQ(tree.Status(), "");

  // A replaced file changed again before the restore keeps its content and gets a note.
  Tree changed;
  calls = 0;
  result = RenameTransaction(changed.files, changed.backup, [&](const std::string& from, const std::string& to) {
    // By the third call files[0] already holds its new text; writing to it now means the restore
    // finds something other than what the transaction put there.
    if (++calls == 3) {
      test::WriteFile(changed.files[0].path, "edited meanwhile");
      return false;
    }
    return MoveReplace(from, to);
  });
  EXPECT_EQ(result.error, "Rename write failed or file changed: " + changed.files[2].path + "\nCould not restore " +
                              changed.files[0].path + "; original retained in " + result.backupDirectory);
  EXPECT_EQ(test::ReadFile(changed.files[0].path), "edited meanwhile");
  // One file that cannot be restored does not stop the restore of the others.
  EXPECT_EQ(test::ReadFile(changed.files[1].path), "old 1");

}

// The backups keep copies of the files' old text for good: no one but the owner may read
// what the files' own modes kept private, nor enter the folders.
TEST(RenameTransaction, BackupsAndStagingArePrivate) {
  Tree tree;
  ::umask(022);
  ::chmod(tree.files[0].path.c_str(), 0600);
  ::chmod(tree.files[1].path.c_str(), 0640);
  std::vector<std::pair<std::string, mode_t>> staged;
  const RenameResult result = RenameTransaction(tree.files, tree.backup, [&](const std::string& from, const std::string& to) {
    // The staging folder is gone once the transaction ends, so its mode is read here, while the
    // file is still in it.
    struct stat st {};
    ::stat(stdfs::path(from).parent_path().c_str(), &st);
    staged.emplace_back(stdfs::path(from).parent_path().string(), st.st_mode & 0777);
    return MoveReplace(from, to);
  });
  ASSERT_TRUE(result.ok) << result.error;
  auto mode = [](const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(tree.backup), 0700u);
  EXPECT_EQ(mode(result.backupDirectory), 0700u);
  EXPECT_EQ(mode(result.backupDirectory + "/manifest.json"), 0600u);
  EXPECT_EQ(mode(result.backupDirectory + "/0.original"), 0600u);
  EXPECT_EQ(mode(result.backupDirectory + "/1.original"), 0640u);
  // An original keeps its file's own permission bits, 0644 under the umask set above; the 0700
  // folders around it keep others out.
  EXPECT_EQ(mode(result.backupDirectory + "/2.original"), 0644u);
  EXPECT_EQ(mode(tree.files[0].path), 0600u);
  ASSERT_EQ(staged.size(), tree.files.size());
  for (const auto& [folder, bits] : staged) EXPECT_EQ(bits, 0700u) << folder;
  // An earlier root that others could enter becomes private too.
  Tree open;
  stdfs::create_directories(open.backup);
  ::chmod(open.backup.c_str(), 0755);
  ASSERT_TRUE(RenameTransaction(open.files, open.backup, MoveReplace).ok);
  EXPECT_EQ(mode(open.backup), 0700u);
}

// A replace that reports failure after the new text is in place (the folder's flush failed)
// puts that file back with the others, so the failure reported is the state left.
TEST(RenameTransaction, AReplaceThatFailsAfterRenamingIsRestoredToo) {
  Tree tree;
  tree.CommitAll();
  int calls = 0;
  const RenameResult result = RenameTransaction(tree.files, tree.backup, [&](const std::string& from, const std::string& to) {
    // The move comes first and the second call then reports false, so files[1] already holds its
    // new text when the failure is seen and must be put back along with files[0].
    const bool moved = MoveReplace(from, to);
    return ++calls != 2 && moved;
  });
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Rename write failed or file changed: " + tree.files[1].path);
  for (const FileRewrite& file : tree.files) EXPECT_EQ(test::ReadFile(file.path), file.originalText) << file.path;
  EXPECT_TRUE(tree.Leftovers().empty());
  EXPECT_EQ(tree.Status(), "");
}

TEST(RenameTransaction, KilledMidwayLeavesEachFileWhollyOldOrNew) {
  Tree tree;
  for (FileRewrite& file : tree.files) {
    // A mebibyte of filler makes each write long enough that a file caught half written would show
    // as neither text.
    file.originalText = std::string(1 << 20, 'o') + file.originalText;
    file.newText = std::string(1 << 20, 'n') + file.newText;
    test::WriteFile(file.path, file.originalText);
  }
  tree.CommitAll();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A slow commit: each replace waits first, so the kill lands between or during replaces.
    RenameTransaction(tree.files, tree.backup, [](const std::string& from, const std::string& to) {
      ::usleep(500000);
      return MoveReplace(from, to);
    });
    ::_exit(0);
  }
  // Kept in a variable rather than asserted here: a failed assertion would return at once and
  // leave the child running and unreaped.
  const bool started = test::WaitFor([&] { return test::ReadFile(tree.files[0].path) == tree.files[0].newText; });
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(started);
  // True only if a signal ended the child; had it finished first, it would have exited normally.
  EXPECT_TRUE(WIFSIGNALED(status));
  std::size_t fresh = 0;
  for (const FileRewrite& file : tree.files) {
    const std::string now = test::ReadFile(file.path);
    EXPECT_TRUE(now == file.originalText || now == file.newText) << file.path;
    fresh += now == file.newText;
  }
  // The kill follows the first replace, and the other four each wait half a second, so at least
  // one file is new but not all five are.
  EXPECT_GE(fresh, 1u);
  EXPECT_LT(fresh, tree.files.size());
}

}  // namespace
}  // namespace drelk
