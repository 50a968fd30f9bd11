// What callers see while a build runs: a tree large enough that the walk is still going when
// the test acts on it.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include "SeekerFixture.h"

namespace fs = std::filesystem;

namespace seeker::test {
namespace {

// Starts index builds over a tree of some forty thousand empty files and cancels, queries,
// restarts or destroys them midway. The fixture makes the tree once for the suite, and the tests
// only read it, with contexts of their own. A test that must act midway calls start, then
// WaitFirstChunk, then acts, which relies on the walk lasting longer than that step.
constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 1000;
// Each folder counts as an entry besides its files: 40 * 1001 = 40040. The tree also holds small
// and small/one.txt, hence the + 2 in the tests.
constexpr uint32_t kEntries = kFolders * (kFilesPerFolder + 1);

class SeekerBusy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new drelk::test::TempDir();
    for (int d = 0; d < kFolders; ++d) {
      const fs::path folder = tmp_->path() / ("d" + std::to_string(d));
      fs::create_directory(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const int fd = open((folder / ("f" + std::to_string(f) + ".txt")).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        close(fd);
      }
    }
    MakeTree(tmp_->path(), {"small/one.txt"});
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }

  // Waits until the walk has published its first chunk; false if it finished first.
  static bool WaitFirstChunk(SeekerContext* context) {
    // No time limit: the loop ends when status leaves 1 (building) or 1024 entries are visible.
    // Call it after start has returned 1, since any other status gives false at once.
    for (;;) {
      const IndexStatus s = StatusOf(Api(), context);
      if (s.status != 1) return false;
      if (s.entries >= 1024) return true;
      std::this_thread::yield();
    }
  }

  static std::string Root() { return tmp_->str(); }
  static drelk::test::TempDir* tmp_;
};

drelk::test::TempDir* SeekerBusy::tmp_ = nullptr;

TEST_F(SeekerBusy, FullWalkCountsEverything) {
  Context context;
  const IndexStatus s = context.Build(Root());
  EXPECT_EQ(s.status, 2u);
  EXPECT_EQ(s.entries, kEntries + 2);
  const Answer all = Search(Api(), context, "*.txt", 0, 1, 1);
  // Only files are asked for (kind 1): 40040 - 40 folders + one.txt = 40001. The limit of 1 cuts
  // the results, not the count.
  EXPECT_EQ(all.state.matches, kEntries - kFolders + 1);
  EXPECT_EQ(all.state.partial, 0u);
  EXPECT_EQ(all.state.examined, kEntries + 2);
}

TEST_F(SeekerBusy, CancelEndsTheBuildAndKeepsWhatWasPublished) {
  Context context;
  ASSERT_EQ(Api().start(context, Root().c_str(), "", 0), 1);
  ASSERT_TRUE(WaitFirstChunk(context)) << "the walk ended before the test could cancel it";
  ss_cancel(context);
  const IndexStatus s = WaitBuilt(Api(), context);
  EXPECT_EQ(s.status, 3u);
  EXPECT_GE(s.entries, 1024u);
  EXPECT_LT(s.entries, kEntries);
  const Answer found = Search(Api(), context, "", 0, 0, 1);
  // An empty pattern matches each entry, so the count equals what the cancelled walk left; partial
  // tells that the tree was not covered.
  EXPECT_EQ(found.state.matches, s.entries);
  EXPECT_EQ(found.state.partial, 1u);
}

TEST_F(SeekerBusy, QueryDuringTheBuildSearchesWhatWasPublishedSoFar) {
  Context context;
  ASSERT_EQ(Api().start(context, Root().c_str(), "", 0), 1);
  ASSERT_TRUE(WaitFirstChunk(context));
  const Answer early = Search(Api(), context, "", 0, 0, 5);
  EXPECT_EQ(early.state.status, 1u);
  EXPECT_EQ(early.state.partial, 1u);
  EXPECT_GE(early.state.examined, 1024u);
  EXPECT_LT(early.state.examined, kEntries);
  EXPECT_EQ(early.state.matches, early.state.examined);
  EXPECT_EQ(early.results.size(), 5u);
  EXPECT_EQ(WaitBuilt(Api(), context).status, 2u);
  EXPECT_EQ(Search(Api(), context, "", 0, 0, 5).state.partial, 0u);
}

TEST_F(SeekerBusy, StartWhileBuildingIsRefusedAndChangesNothing) {
  Context context;
  ASSERT_EQ(Api().start(context, Root().c_str(), "", 0), 1);
  ASSERT_TRUE(WaitFirstChunk(context));
  const std::string other = Root() + "/small";
  // Refused with 0 even though the last argument asks for a rebuild; the error text stays empty as
  // well.
  EXPECT_EQ(Api().start(context, other.c_str(), "", 1), 0);
  const IndexStatus s = WaitBuilt(Api(), context);
  EXPECT_EQ(s.status, 2u);
  EXPECT_EQ(s.entries, kEntries + 2) << "the running build went on with its own folder";
  EXPECT_EQ(context.Error(), "");
}

TEST_F(SeekerBusy, TwoThreadsStartingAtOnceStartOneBuild) {
  for (int round = 0; round < 10; ++round) {
    Context context;
    std::atomic<int> ready{0};
    int results[2] = {-1, -1};
    auto starter = [&](int slot) {
      ready.fetch_add(1);
      // Both threads spin until the other has arrived, so the two starts fall close together. One
      // gets 1 and the other 0.
      while (ready.load() < 2) {
      }
      results[slot] = Api().start(context, Root().c_str(), "", 0);
    };
    std::thread first(starter, 0), second(starter, 1);
    first.join();
    second.join();
    EXPECT_EQ(results[0] + results[1], 1) << "round " << round;
    Api().cancel(context);
    EXPECT_EQ(WaitBuilt(Api(), context).status, 3u);
  }
}

TEST_F(SeekerBusy, DestroyDuringBuildAndQueryReturns) {
  SeekerContext* context = Api().create();
  ASSERT_EQ(Api().start(context, Root().c_str(), "", 0), 1);
  ASSERT_TRUE(WaitFirstChunk(context));
  SeekerQuery* query = Api().query(context, "*f9*9*", 1, 0, 1000);
  ASSERT_NE(query, nullptr);
  Api().destroy(context);
  // The query handle stays valid after destroy and is still finished and read through the API.
  const Answer kept = Finish(Api(), query);
  EXPECT_EQ(kept.state.status, 1u) << "a query goes on without its context";
  // Dropped at once, without waiting for the listing to end.
  SeekerQuery* listing = Api().queryDirectory((Root() + "/d1").c_str(), "", 0, 0, 1000);
  Api().queryDestroy(listing);
}

}  // namespace
}  // namespace seeker::test
