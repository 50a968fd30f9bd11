/*
 * Runs Git requests inside the test process and compares their output, error and
 * repository_missing flag with exact expected values. Most tests go through Request, which
 * isolates the Git environment before calling the runner. The progress callback serves as both
 * probe and tool: its texts show how far a request got, and code run inside it can add output or
 * hold the operation lock. Requests take that lock one at a time, so the concurrency and shutdown
 * tests are built around who holds it and how a cancel flag ends the wait.
 */
#include "services/git/GitCommandRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <git2.h>

#include "services/git/GitDispatcher.h"
#include "support/GitFixture.h"

namespace drelk {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Isolates the environment before each request, so the developer's own Git settings stay out of
// the results. The optional parameters are ordered by how often tests need them, not as the runner
// takes them: here progress comes before cancel, while the runner wants cancel, credentials,
// progress.
git::Result Request(const Args& arguments, const std::string& cwd, const GitCredentials* credentials = nullptr,
                GitProgress progress = nullptr, const std::atomic<bool>* cancel = nullptr) {
  test::IsolateGitEnvironment();
  return GitCommandRunner(arguments, cwd, cancel, credentials, std::move(progress));
}

// Run at exit after the libraries' shutdown: a request then waits for the operation lock the
// shutdown keeps, until its cancel flag ends the wait, instead of running on shut-down libraries.
void RequestAfterShutdown() {
  // The flag is shared with the canceller thread by reference, so that thread has to be joined
  // before this frame ends.
  std::atomic<bool> cancel{false};
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(500ms);
    cancel = true;
  });
  // The folder exists and the arguments are valid, so a cancelled wait is what the error text has
  // to report.
  const git::Result result =
      GitCommandRunner({"--version"}, std::filesystem::temp_directory_path().string(), &cancel, nullptr, nullptr);
  canceller.join();
  std::fprintf(stderr, "after shutdown: output [%s] error [%s]\n", result.output.c_str(), result.error.c_str());
  std::fflush(stderr);
  // Leaves from within an exit handler without running the remaining ones; std::exit must not be
  // called again here. _Exit need not flush streams, hence the explicit fflush, and code 0 is what
  // the parent test expects.
  std::_Exit(0);
}

TEST(GitCommandRunnerDeathTest, ARequestAfterTheLibrariesShutDownDoesNotRun) {
  // A child of its own, in which the shutdown is registered after the probe and so runs first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test binary anew for the child, so library state from earlier
  // tests is not inherited. Exit code 2 marks a first request that gave no output, which keeps a
  // broken setup from passing as a correct shutdown. The pattern stops before the closing bracket,
  // so it fixes only the start of the cancel message.
  EXPECT_EXIT(
      {
        std::atexit(RequestAfterShutdown);
        const git::Result first = Request({"--version"}, std::filesystem::temp_directory_path().string());
        if (first.output.empty()) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "after shutdown: output \\[\\] error \\[Git operation cancelled");
}

// The rows also fix the order of the checks. In a folder without a repository, "--version x" is
// refused for its argument, yet "--version -z" reports the missing repository, as does an unknown
// command. A bare "clone" needs no repository and gets its usage line. Strings with an embedded
// NUL are built with an explicit length, since a plain literal would end at the NUL.
TEST(GitCommandRunner, RequestTable) {
  test::TempDir dir;
  const std::string version = GitVersionText();
  struct Case {
    Args arguments;
    std::string cwd;
    std::string output;
    std::string error;
    bool missing;
  };
  const std::vector<Case> cases = {
      {{}, dir.str(), GitUsageText(), "", false},
      {{"--help"}, dir.str(), GitUsageText(), "", false},
      {{"--version"}, dir.str(), version, "", false},
      {{"--version", "x"}, dir.str(), "", "Unsupported built-in Git argument: x", false},
      {{"--version", "-z"}, dir.str(), "", "No Git repository in this folder", true},
      {{"--help", "-z"}, dir.str(), "", "No Git repository in this folder", true},
      {{"--version"}, "", "", "Git requires a working directory", false},
      {{"--version"}, std::string("a\0b", 3), "", "Git requires a working directory", false},
      {{"status", std::string("-\0z", 3)}, dir.str(), "", "Git argument contains NUL", false},
      {{"status"}, dir.str(), "", "No Git repository in this folder", true},
      {{"frobnicate"}, dir.str(), "", "No Git repository in this folder", true},
      {{"clone"}, dir.str(), "", "Usage: git clone [--branch name] [--bare] <url-or-path> [directory]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments) + " in '" + c.cwd + "'");
    const git::Result result = Request(c.arguments, c.cwd);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.repository_missing, c.missing);
  }
  // Pins the length of both texts, so a wording change has to be made here as well. The version
  // text includes the libgit2 version, so a version component that gains a digit changes the
  // second number too.
  EXPECT_EQ(GitUsageText().size(), 818u);
  EXPECT_EQ(version.size(), 72u);
  int major = 0, minor = 0, revision = 0;
  // Asks the linked library for its version at run time, so the text is checked against what is
  // really loaded and not against the headers.
  git_libgit2_version(&major, &minor, &revision);
  EXPECT_NE(version.find("libgit2 " + std::to_string(major) + "." + std::to_string(minor) + "." +
                         std::to_string(revision) + " "),
            std::string::npos);
}

TEST(GitCommandRunner, ProgressAndAFreshContextPerRequest) {
  test::TempDir dir;
  std::vector<std::string> seen;
  // A password without a user name is refused. The single progress text seen below shows that this
  // check comes after the waiting notice and before the preparing one.
  GitCredentials credentials{"", "secret", ""};
  EXPECT_EQ(Request({"--version"}, dir.str(), &credentials, [&](const std::string& t) { seen.push_back(t); }).error,
            "Username is required for authenticated clone.");
  EXPECT_EQ(seen, (Args{"Waiting for another Git operation"}));

  // A throwing observer changes nothing; the next request neither sees the old callback nor
  // the old credentials.
  seen.clear();
  // The text is recorded before the throw, so finding both texts in the list proves that the
  // callback is called again after it has thrown once.
  const auto result = Request({"--version"}, dir.str(), nullptr, [&](const std::string& t) {
    seen.push_back(t);
    throw std::runtime_error("observer failed");
  });
  EXPECT_EQ(result.output, GitVersionText());
  EXPECT_EQ(seen, (Args{"Waiting for another Git operation", "Preparing Git operation"}));
  seen.clear();
  EXPECT_EQ(Request({"--version"}, dir.str()).error, "");
  EXPECT_TRUE(seen.empty());
}

TEST(GitCommandRunner, OutputCapIsExactlyOneMebibyte) {
  test::TempDir dir;
  const std::size_t versionSize = GitVersionText().size();
  // With a 72-byte version text and a cap of 1,048,576 bytes, the filler is 1,048,504 bytes for
  // extra 0, which fills the cap exactly, and 1,048,505 for extra 1, which gives 1,048,577.
  for (const std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    // The filler is appended from the progress callback, on the request's thread, before the
    // version text; together they reach the cap exactly, or pass it by one byte.
    const auto result = Request({"--version"}, dir.str(), nullptr, [&](const std::string& text) {
      // Appends on one of the two progress texts only; reacting to both would add the filler twice
      // and pass the cap in either case.
      if (text == "Preparing Git operation") AppendGitOutput(std::string(kGitMaxOutputBytes - versionSize + extra, 'x'));
    });
    if (extra == 0) {
      EXPECT_EQ(result.error, "");
      EXPECT_EQ(result.output.size(), kGitMaxOutputBytes);
    } else {
      // Passing the cap drops the whole output instead of returning a shortened one.
      EXPECT_EQ(result.error, "Git output exceeds 1 MiB. Narrow the request.");
      EXPECT_EQ(result.output, "");
    }
  }
}

// The passwords are chosen to overlap the marker itself. "dact" occurs inside "[redacted]", so a
// replacement that searched its own inserted text again would match without end or nest markers.
// The search has to go on after each inserted marker: "redactedredacted" is two matches of eight
// characters and becomes two markers.
TEST(GitCommandRunner, PasswordIsRedactedFromErrors) {
  test::TempDir dir;
  struct Case {
    std::string password;
    std::string argument;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"hunter2", "hunter2:hunter2", "Unsupported built-in Git argument: [redacted]:[redacted]"},
      {"dact", "xdactx", "Unsupported built-in Git argument: x[redacted]x"},
      {"redacted", "redactedredacted", "Unsupported built-in Git argument: [redacted][redacted]"},
      {"[redacted]", "[redacted][redacted]", "Unsupported built-in Git argument: [redacted][redacted]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    GitCredentials credentials{"user", c.password, ""};
    EXPECT_EQ(Request({"--version", c.argument}, dir.str(), &credentials).error, c.error);
  }
  // The user name and the url are not secrets.
  GitCredentials named{"alice", "pw", "https://alice@example.invalid/r.git"};
  EXPECT_EQ(Request({"--version", "alice"}, dir.str(), &named).error, "Unsupported built-in Git argument: alice");
}

// Each length limit is tested on both sides: a URL of 32768 bytes passes and 32769 fails; a user
// name or password of 16385 bytes fails, and a password of 16384 passes. An empty message means
// the credentials are accepted. The NUL row counts 11 bytes, ten for the visible text and one for
// the NUL.
TEST(GitCommandRunner, CredentialTable) {
  const std::string longUrl(32768, 'u');
  const std::vector<std::pair<GitCredentials, std::string>> cases = {
      {{"u", "p", ""}, ""},
      {{"u", "p", longUrl}, ""},
      {{"u", "p", longUrl + "u"}, "Invalid Git credential URL."},
      {{"u", "p", "https://h/\r"}, "Invalid Git credential URL."},
      {{"u", "p", "https://h/\n"}, "Invalid Git credential URL."},
      {{"u", "p", std::string("https://h/\0", 11)}, "Invalid Git credential URL."},
      {{"", "p", ""}, "Username is required for authenticated clone."},
      {{std::string(16385, 'n'), "p", ""}, "Username is too long (maximum 16384 bytes)."},
      {{std::string("a\0b", 3), "p", ""}, "Username contains an invalid NUL character."},
      {{"a\rb", "p", ""}, "Username contains a line break. Paste a single line."},
      {{"u", "", ""}, "Access token / password is required for authenticated clone."},
      {{"u", std::string(16384, 'p'), ""}, ""},
      {{"u", std::string(16385, 'p'), ""}, "Access token / password is too long (maximum 16384 bytes)."},
      {{"u", "p\n", ""}, "Access token / password contains a line break. Paste a single line."},
      {{"u", std::string("p\0", 2), ""}, "Access token / password contains an invalid NUL character."},
      // The url is checked first, then the user name.
      {{"", "", "\n"}, "Invalid Git credential URL."},
  };
  test::TempDir dir;
  for (const auto& [credentials, message] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(ValidateGitCredentials(credentials), message);
  }
  // The runner refuses them too, for any operation.
  GitCredentials bad{"u", std::string(16385, 'p'), ""};
  // Help needs neither a repository nor a login, so a refusal here shows that the check does not
  // depend on the command.
  EXPECT_EQ(Request({"--help"}, dir.str(), &bad).error, "Access token / password is too long (maximum 16384 bytes).");
}

TEST(GitCommandRunner, CancelledWhileWaitingForTheLock) {
  test::TempDir dir;
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are guarded by mutex and signalled through changed: holding is set by request A,
  // release by the test.
  bool holding = false, release = false;

  // Request A holds the lock while its observer waits for the test's release.
  auto first = std::async(std::launch::async, [&] {
    return Request({"--version"}, dir.str(), nullptr, [&](const std::string& text) {
      if (text != "Preparing Git operation") return;
      std::unique_lock lock(mutex);
      holding = true;
      changed.notify_all();
      // Waiting gives up the mutex, which lets the test thread see holding. The predicate covers
      // spurious wakeups and a release set before the wait begins.
      changed.wait(lock, [&] { return release; });
    });
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return holding; }));
  }

  std::atomic<bool> cancel{false};
  // The observer runs on the second request's thread, so the list needs its own lock.
  std::mutex seenMutex;
  std::vector<std::string> seen;
  auto second = std::async(std::launch::async, [&] {
    return Request({"--version"}, dir.str(), nullptr,
               [&](const std::string& text) {
                 std::lock_guard lock(seenMutex);
                 seen.push_back(text);
               },
               &cancel);
  });
  // B waits as long as A holds the lock.
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  cancel.store(true);
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  const git::Result cancelled = second.get();
  EXPECT_EQ(cancelled.error, kGitCancelledMessage);
  EXPECT_EQ(cancelled.output, "");
  {
    std::lock_guard lock(seenMutex);
    // The preparing text is missing because B never got the lock; it was cancelled while still
    // waiting.
    EXPECT_EQ(seen, (Args{"Waiting for another Git operation"}));
  }

  // A is still running, so B came back because of its cancel flag and not because the lock became
  // free.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  {
    // Setting release under the mutex closes the gap between A testing the predicate and going to
    // sleep, in which the notification could be lost.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  const git::Result done = first.get();
  EXPECT_EQ(done.error, "");
  EXPECT_EQ(done.output, GitVersionText());

  // The lock is free again.
  EXPECT_EQ(Request({"--version"}, dir.str()).output, GitVersionText());
}

TEST(GitCommandRunner, FailedSshInitialisationIsRetried) {
  test::TempDir dir;
  int calls = 0;
  git::testing::SetSshInitForTesting([&] { return ++calls == 1 ? -1 : 0; });
  EXPECT_EQ(Request({"--version"}, dir.str()).error, "Cannot initialize SSH transport");
  EXPECT_EQ(Request({"--version"}, dir.str()).output, GitVersionText());
  EXPECT_EQ(Request({"--version"}, dir.str()).output, GitVersionText());
  EXPECT_EQ(calls, 2);  // once failed, once succeeded, then never again
  // The installed function refers to the local counter, so it has to be removed before this test
  // returns.
  git::testing::SetSshInitForTesting(nullptr);
}

}  // namespace
}  // namespace drelk
