// The C interface's argument checks, its error texts per thread, and its accessors' answers
// for results that are not there.
#include <gtest/gtest.h>

#include <cstring>

#include "SeekerFixture.h"

namespace seeker::test {
namespace {

// The index query and the folder query share one table, since they must accept the same ranges:
// limit 1 to 1000, mode 0 to 3, kind 0 to 2, and a pattern that may be empty but not null.
TEST(SeekerInterface, ArgumentChecks) {
  drelk::test::TempDir tmp;
  Context context;
  const std::string folder = tmp.str();
  struct Case {
    const char* name;
    const char* pattern;
    uint32_t mode, kind, limit;
    bool accepted;
  };
  const Case cases[] = {
      {"limit 0", "", 0, 0, 0, false},       {"limit 1001", "", 0, 0, 1001, false},
      {"mode 4", "", 4, 0, 10, false},       {"kind 3", "", 0, 3, 10, false},
      {"null pattern", nullptr, 0, 0, 10, false}, {"limit 1", "", 0, 0, 1, true},
      {"limit 1000", "", 3, 2, 1000, true},
  };
  for (const Case& c : cases) {
    SeekerQuery* query = ss_query(context, c.pattern, c.mode, c.kind, c.limit);
    EXPECT_EQ(query != nullptr, c.accepted) << "index query, " << c.name;
    // For a refused case this passes null, so the loop also relies on destroy accepting a null
    // query.
    ss_query_destroy(query);
    SeekerQuery* listing = ss_query_directory(folder.c_str(), c.pattern, c.mode, c.kind, c.limit);
    EXPECT_EQ(listing != nullptr, c.accepted) << "folder query, " << c.name;
    ss_query_destroy(listing);
  }
  EXPECT_EQ(ss_query(nullptr, "", 0, 0, 10), nullptr);
  // An empty folder is refused, unlike an empty pattern, which means "everything".
  EXPECT_EQ(ss_query_directory("", "", 0, 0, 10), nullptr);
  EXPECT_EQ(ss_query_directory(nullptr, "", 0, 0, 10), nullptr);

  EXPECT_EQ(ss_start(nullptr, "", "", 0), 0);
  EXPECT_EQ(ss_start(context, nullptr, "", 0), 0);
  EXPECT_EQ(ss_start(context, "", nullptr, 0), 0);
  IndexStatus untouched;
  // The fill pattern makes any write visible: if the call leaves the record alone, the four bytes
  // of status still read 0xABABABAB.
  std::memset(&untouched, 0xAB, sizeof untouched);
  ss_status(nullptr, &untouched);
  EXPECT_EQ(untouched.status, 0xABABABABu);
  ss_status(context, nullptr);
  EXPECT_EQ(StatusOf(Api(), context).status, 0u) << "refused starts change nothing";
  QueryState state;
  std::memset(&state, 0xAB, sizeof state);
  ss_query_poll(nullptr, &state);
  EXPECT_EQ(state.status, 0xABABABABu);
  // These calls return nothing to compare; the check is that they come back at all with a null
  // argument.
  ss_cancel(nullptr);
  ss_destroy(nullptr);
  ss_query_destroy(nullptr);
}

TEST(SeekerInterface, AccessorsOutsideTheResults) {
  drelk::test::TempDir tmp;
  MakeTree(tmp.path(), {"a.txt"});
  SeekerQuery* query = ss_query_directory(tmp.str().c_str(), "", 0, 0, 10);
  ASSERT_NE(query, nullptr);
  QueryState state{};
  // Status 0 means still running. The number of results is settled only once the loop ends, and
  // the indexes below depend on there being exactly one.
  do ss_query_poll(query, &state);
  while (state.status == 0);
  ASSERT_EQ(state.results, 1u);
  EntryMetadata meta;
  // Index 1 is the first one past the single result, and 0xFFFFFFFF would wrap to 0 if the bound
  // were checked by adding one.
  for (uint32_t index : {1u, 1000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ss_query_path(query, index), nullptr);
    EXPECT_EQ(ss_query_kind(query, index), 0u);
    // Filled anew in each round, because the previous call left the record zeroed and would hide a
    // call that writes nothing.
    std::memset(&meta, 0xAB, sizeof meta);
    EXPECT_EQ(ss_query_metadata(query, index, &meta), 0);
    const EntryMetadata zero{};
    EXPECT_EQ(std::memcmp(&meta, &zero, sizeof meta), 0) << "the record is zeroed";
  }
  EXPECT_EQ(ss_query_metadata(query, 0, nullptr), 0);
  std::memset(&meta, 0xAB, sizeof meta);
  EXPECT_EQ(ss_query_metadata(query, 0, &meta), 1);
  // The record held 0xAB bytes before the call, so a zero here shows that a successful call sets
  // the reserved field too.
  EXPECT_EQ(meta.reserved, 0u);
  EXPECT_STREQ(ss_query_path(query, 0), (tmp.str() + "/a.txt").c_str());
  ss_query_destroy(query);

  std::memset(&meta, 0xAB, sizeof meta);
  // With a null query the metadata record is still cleared, whereas ss_query_poll leaves its state
  // untouched in that case.
  EXPECT_EQ(ss_query_metadata(nullptr, 0, &meta), 0);
  EXPECT_EQ(meta.flags, 0u);
  EXPECT_EQ(ss_query_path(nullptr, 0), nullptr);
  EXPECT_EQ(ss_query_kind(nullptr, 0), 0u);
}

TEST(SeekerInterface, ErrorTextsBelongToTheCallingThread) {
  EXPECT_STREQ(ss_error(nullptr), "Library unavailable.");
  Context relative, missing;
  EXPECT_STREQ(ss_error(relative), "");
  relative.Build("somewhere");
  missing.Build("/nonexistent-seeker-folder");
  const char* first = nullptr;
  const char* second = nullptr;
  std::thread a([&] {
    first = ss_error(relative);
    const std::string seen = first;
    // The other thread's calls do not touch this thread's text.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pointer is read again after the pause, while the other thread asks for a different text
    // 200 times. One buffer shared by both threads would by then show "The selected folder is
    // unavailable."
    EXPECT_EQ(std::string(first), seen);
    EXPECT_EQ(seen, "Choose an absolute folder path.");
  });
  std::thread b([&] {
    for (int i = 0; i < 200; ++i) second = ss_error(missing);
    EXPECT_STREQ(second, "The selected folder is unavailable.");
  });
  // Both threads must be finished before the context is started again, or the first one could find
  // its text already cleared.
  a.join();
  b.join();
  // Starting again clears the text.
  drelk::test::TempDir tmp;
  EXPECT_EQ(relative.Build(tmp.str()).status, 2u);
  EXPECT_STREQ(ss_error(relative), "");
}

}  // namespace
}  // namespace seeker::test
