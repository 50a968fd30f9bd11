/*
 * Two tables pin down which argument lists ParseGitArguments accepts, with the fields it fills,
 * and which it refuses, with the exact message. A last test opens repositories through
 * OpenWorkingRepository and checks the folder prefix it derives, and how a bare repository differs
 * from having none. The parser tests touch no repository, while the last one builds real ones with
 * the git program.
 */
#include "services/git/GitArguments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "GitTestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using Args = std::vector<std::string>;

// Returns the message of the exception, or an empty string when the arguments were accepted. An
// unexpected acceptance therefore shows up as a mismatch with the expected message.
std::string ParseError(const Args& arguments) {
  try {
    ParseGitArguments(arguments);
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

// These global options are accepted in front of the operation as one whole sequence. The refusal
// table shows that changing a single value, or leaving out the operation, makes the parser reject
// them.
const Args kPrefix = {"--no-pager", "--literal-pathspecs", "-c", "color.ui=false", "-c", "core.fsmonitor=false"};

TEST(GitArguments, AcceptedShapes) {
  struct Case {
    Args arguments;
    std::function<void(const GitArguments&)> check;
  };
  // Forty hexadecimal digits in mixed case, the full length of a SHA-1 name. The refusal table
  // holds one of 39 digits.
  const std::string hex = "0123456789abcdefABCDEF0123456789abcdef01";
  Args prefixed = kPrefix;
  prefixed.push_back("status");
  // Limits are tested on their edges: 51 is the largest history count and 1000000 the largest
  // skip, and zero is allowed. When an option is repeated the last one wins, so the skip ends as
  // 3.
  const std::vector<Case> cases = {
      {{"status", "-z", "--", "a.txt"},
       [](const GitArguments& a) {
         EXPECT_EQ(a.operation, "status");
         EXPECT_TRUE(a.nul_terminated);
         EXPECT_EQ(a.paths, Args{"a.txt"});
       }},
      {{"log", "--max-count=51"}, [](const GitArguments& a) { EXPECT_EQ(a.max_count, 51u); }},
      {{"log", "--max-count=0"}, [](const GitArguments& a) { EXPECT_EQ(a.max_count, 0u); }},
      {{"log", "-10", "--first-parent"}, [](const GitArguments& a) { EXPECT_EQ(a.max_count, 10u); }},
      {{"log", "--skip=1000000", "--skip=3"}, [](const GitArguments& a) { EXPECT_EQ(a.skip, 3u); }},
      {{"show", hex}, [&](const GitArguments& a) { EXPECT_EQ(a.revision, hex); }},
      {{"show"}, [](const GitArguments& a) { EXPECT_EQ(a.revision, "HEAD"); }},
      {{"commit", "-m", ""},
       [](const GitArguments& a) {
         // An empty message is passed on as given; the parser does not refuse it.
         EXPECT_EQ(a.message, "");
         EXPECT_TRUE(a.paths.empty());
       }},
      {{"diff", "--", "--cached"},
       [](const GitArguments& a) {
         // After the first "--" everything is a path, even text that looks like an option or a
         // second "--".
         EXPECT_FALSE(a.cached);
         EXPECT_EQ(a.paths, Args{"--cached"});
       }},
      {{"diff", "--", "x", "--"}, [](const GitArguments& a) { EXPECT_EQ(a.paths, (Args{"x", "--"})); }},
      {{"diff", "--"}, [](const GitArguments& a) { EXPECT_TRUE(a.paths.empty()); }},
      {{"show-conflict", "--stage="}, [](const GitArguments& a) { EXPECT_EQ(a.stage, ""); }},
      {{"show-conflict", "--stage=ours"}, [](const GitArguments& a) { EXPECT_EQ(a.stage, "ours"); }},
      {{"show", "--format=", "--name-status"},
       [](const GitArguments& a) {
         EXPECT_TRUE(a.empty_format);
         EXPECT_TRUE(a.name_status);
       }},
      {{"log", "--format=%H%x00%h%x00%an%x00%aI%x00%s"}, [](const GitArguments& a) { EXPECT_TRUE(a.log_nul_format); }},
      {{"diff", "--cached", "--relative", "--include-untracked", "--stat", "--patch", "--color=never"},
       [](const GitArguments& a) {
         // The three options not checked here, "--stat", "--patch" and "--color=never", need only
         // be accepted.
         EXPECT_TRUE(a.cached);
         EXPECT_TRUE(a.relative);
         EXPECT_TRUE(a.include_untracked);
       }},
      {prefixed, [](const GitArguments& a) { EXPECT_EQ(a.operation, "status"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    c.check(ParseGitArguments(c.arguments));
  }
}

TEST(GitArguments, RefusedShapes) {
  // Without a complete prefix the first word is taken as the operation, whatever it is. So
  // "--no-pager" becomes the operation and "--literal-pathspecs" is the argument complained about,
  // just as "--version x" complains about "x".
  Args onlyPrefix = kPrefix;
  Args wrongPrefix = {"--no-pager", "--literal-pathspecs", "-c", "color.ui=true", "-c", "core.fsmonitor=false",
                      "status"};
  // A count of 52 and a skip of 1000001 are each one above the limit. Signs are refused even where
  // the number would fit, a path needs "--" before it, and "-m" needs a value after it.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{}, "Missing operation"},
      {{"status", "a.txt"}, "Unsupported built-in Git argument: a.txt"},
      {{"log", "--max-count=52"}, "History limit exceeded"},
      {{"log", "--max-count="}, "Invalid history limit"},
      {{"log", "--max-count=-1"}, "Invalid history limit"},
      {{"log", "--max-count=+1"}, "Invalid history limit"},
      {{"log", "--skip=1000001"}, "History limit exceeded"},
      {{"log", "main"}, "Unsupported built-in Git argument: main"},
      {{"log", "HEAD~1"}, "Unsupported built-in Git argument: HEAD~1"},
      {{"show", "0123456789abcdef0123456789abcdef0123456"}, "Unsupported built-in Git argument: 0123456789abcdef0123456789abcdef0123456"},
      {{"commit", "-m"}, "Unsupported built-in Git argument: -m"},
      {{"--version", "x"}, "Unsupported built-in Git argument: x"},
      {onlyPrefix, "Unsupported built-in Git argument: --literal-pathspecs"},
      {wrongPrefix, "Unsupported built-in Git argument: --literal-pathspecs"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(ParseError(arguments), message);
  }
  // More than 64 bits fails with the conversion's own range error.
  EXPECT_THROW(ParseGitArguments({"log", "--skip=99999999999999999999999"}), std::out_of_range);
}

TEST(GitArguments, OpensTheRepositoryOfTheFolder) {
  test::GitLibrary library;
  test::GitFixture git;
  const fs::path repo = git.Init("work");
  fs::create_directories(repo / "src/lib");

  // The prefix is the folder's path inside the work tree: empty at the top, otherwise with a
  // closing slash.
  EXPECT_EQ(OpenWorkingRepository(repo.string()).prefix, "");
  const WorkingRepository sub = OpenWorkingRepository((repo / "src/lib").string());
  EXPECT_EQ(sub.prefix, "src/lib/");
  // libgit2 returns the work tree path with a closing slash, so one is added before comparing.
  EXPECT_EQ(fs::path(git_repository_workdir(sub.get())), fs::path(repo.string() + "/"));

  // A relative folder is taken from the process's current folder.
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process. EXPECT rather than ASSERT is used below so
  // that a mismatch still reaches the line that restores it.
  fs::current_path(repo);
  EXPECT_EQ(OpenWorkingRepository("src").prefix, "src/");
  fs::current_path(previous);

  git.Git(git.root(), {"init", "-q", "--bare", "bare.git"});
  // A bare repository exists but has no work tree, so it must give its own error and not be
  // reported as missing, as the plain folder below is.
  try {
    OpenWorkingRepository((git / "bare.git").string());
    ADD_FAILURE() << "a bare repository was opened";
  } catch (const MissingRepository&) {
    ADD_FAILURE() << "a bare repository counted as missing";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "A working-tree repository is required");
  }

  fs::create_directories(git / "plain");
  // The search climbs to parent folders, as "src/lib" showed, so this holds only while the
  // temporary directory is not itself inside a repository.
  EXPECT_THROW(OpenWorkingRepository((git / "plain").string()), MissingRepository);
}

}  // namespace
}  // namespace drelk
