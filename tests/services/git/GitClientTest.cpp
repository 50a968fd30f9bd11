/*
 * Checks that GitClient runs Git jobs in the background and hands their events out through Poll,
 * and that the helper program is found beside the executable. Start gives an id, and the caller
 * has to keep polling: a finished job holds its place among the pending ones until a poll collects
 * it. PollResults does this for the tests with a time bound, so a lost result ends in a failed
 * check and not in a hang.
 */
#include "services/git/GitClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/GitFixture.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using namespace std::chrono_literals;

// Polls until `count` result events arrived (or a generous bound passed).
std::vector<GitEvent> PollResults(GitClient& client, std::size_t count, bool progress = false) {
  std::vector<GitEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::size_t results = 0;
  while (results < count && std::chrono::steady_clock::now() < deadline) {
    for (auto& event : client.Poll(progress)) {
      // Progress events are returned but not counted, so the loop ends on results alone. One poll
      // may bring more than asked for; all of its events are kept.
      results += event.isProgress ? 0 : 1;
      events.push_back(std::move(event));
    }
    std::this_thread::sleep_for(5ms);
  }
  return events;
}

GitJobRequest StatusIn(const fs::path& folder) { return {{"status"}, folder.string(), std::nullopt}; }

TEST(GitClient, JobsRunAndDeliverOneResultEach) {
  test::GitFixture git;
  const fs::path repo = git.Init("r");
  git.Commit(repo, "a.txt", "a\n", "first");
  GitClient client;
  const uint32_t first = client.Start(StatusIn(repo));
  // A job that needs no repository, to show that ids count up whatever the command is.
  const uint32_t second = client.Start({{"--version"}, repo.string(), std::nullopt});
  EXPECT_EQ(second, first + 1);
  const auto events = PollResults(client, 2, true);
  std::vector<uint32_t> resultIds;
  for (const auto& event : events) {
    if (event.isProgress) {
      // A job's progress never follows its result.
      EXPECT_EQ(std::count(resultIds.begin(), resultIds.end(), event.id), 0);
      continue;
    }
    resultIds.push_back(event.id);
    if (event.id == first) {
      // Only the branch header is printed, since the work tree is unchanged after the commit.
      EXPECT_EQ(event.result.output, "## main\n");
      EXPECT_EQ(event.result.error, "");
    }
  }
  EXPECT_EQ(resultIds.size(), 2u);
  EXPECT_EQ(client.jobCount(), 0u);
  EXPECT_TRUE(client.Poll(true).empty());
}

TEST(GitClient, LimitCancelDisposeAndDestruction) {
  test::GitFixture git;
  // This folder is no repository, so each job run in it ends with repository_missing, which is
  // checked below.
  test::TempDir dir;
  GitClient client;
  std::vector<uint32_t> ids;
  for (std::size_t i = 0; i < kGitMaxPendingJobs; ++i) ids.push_back(client.Start(StatusIn(dir.path())));
  // StartRefusal tells whether a start would be refused without starting anything; an empty text
  // means that there is room.
  EXPECT_EQ(client.StartRefusal(), "Too many pending Git requests (limit 8)");
  // A finished job still counts until a poll collects it; a cancelled one leaves silently.
  client.Cancel(ids[0]);
  // An id that belongs to no job is ignored.
  client.Cancel(999999);
  // One less than the number started, because the cancelled job delivers no result to wait for.
  auto events = PollResults(client, kGitMaxPendingJobs - 1);
  // The cancelled job leaves at the first poll after it has finished.
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       client.jobCount() > 0 && std::chrono::steady_clock::now() < deadline;) {
    for (auto& event : client.Poll(false)) events.push_back(std::move(event));
    std::this_thread::sleep_for(5ms);
  }
  // The loop above kept adding events, so a late result of the cancelled job would make this one
  // too many.
  EXPECT_EQ(events.size(), kGitMaxPendingJobs - 1);
  for (const auto& event : events) {
    EXPECT_NE(event.id, ids[0]);
    EXPECT_TRUE(event.result.repository_missing);
  }
  EXPECT_EQ(client.jobCount(), 0u);
  EXPECT_EQ(client.StartRefusal(), "");

  client.Start(StatusIn(dir.path()));
  // After Dispose no new job is accepted and the running one delivers nothing, yet polling has to
  // go on until jobCount falls to 0.
  client.Dispose();
  EXPECT_EQ(client.StartRefusal(), "Git client was disposed");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (client.jobCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    EXPECT_TRUE(client.Poll(true).empty());
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(client.jobCount(), 0u);

  // Destroying a client with jobs still waiting cancels them and returns promptly.
  auto waiting = std::make_unique<GitClient>();
  for (int i = 0; i < 8; ++i) waiting->Start(StatusIn(dir.path()));
  const auto started = std::chrono::steady_clock::now();
  waiting.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(GitClient, ProgressIsCoalescedPerJob) {
  test::GitFixture git;
  test::TempDir dir;
  GitClient client;
  const uint32_t id = client.Start({{"--version"}, dir.str(), std::nullopt});
  const auto events = PollResults(client, 1, true);
  std::size_t progress = 0;
  for (const auto& event : events) {
    EXPECT_EQ(event.id, id);
    if (event.isProgress) {
      ++progress;
      EXPECT_TRUE(event.message == "Waiting for another Git operation" || event.message == "Preparing Git operation")
          << event.message;
    }
  }
  // An upper bound only: there are two possible texts, and how many are seen depends on when the
  // polls fall.
  EXPECT_LE(progress, 2u);
  EXPECT_FALSE(events.back().isProgress);
}

TEST(GitClient, HelperBesideTheExecutable) {
  test::TempDir dir;
  // The program file itself is never created; only its folder matters for the search.
  const std::string program = (dir / "drelk").string();
  std::string error;
  EXPECT_EQ(LocateGitHelper(program, error), "");
  EXPECT_EQ(error, kGitHelperMissing);
  // A folder with the helper's name must not pass for the helper.
  fs::create_directory(dir / kGitHelperName);
  EXPECT_EQ(LocateGitHelper(program, error), "");
  EXPECT_EQ(error, kGitHelperMissing);
  fs::remove(dir / kGitHelperName);
  test::WriteFile(dir / kGitHelperName, "");
  EXPECT_EQ(LocateGitHelper(program, error), (dir / kGitHelperName).string());
  // The error still held the text of the failed search, so success has to clear it.
  EXPECT_EQ(error, "");
  // Here a plain file stands where the path needs a folder, so the lookup fails in another way
  // than for a missing file but must give the same message.
  test::WriteFile(dir / "file", "");
  EXPECT_EQ(LocateGitHelper((dir / "file/drelk").string(), error), "");
  EXPECT_EQ(error, kGitHelperMissing);  // ENOTDIR
  EXPECT_EQ(LocateGitHelper("", error), "");
  EXPECT_EQ(error, "Cannot locate application executable");
  EXPECT_FALSE(OwnExecutablePath().empty());
}

}  // namespace
}  // namespace drelk
