// What happens at the entry and memory limits, with a core built with limits of 50 entries
// and 64 KiB of estimated memory.
#include <gtest/gtest.h>

#include "Index.h"
#include "seeker/SeekerFixture.h"

namespace fs = std::filesystem;

namespace seeker::test {
namespace {

// Drives a build into the entry limit, then into the memory limit, and last offers it a cache that
// holds too many entries. A truncated build still ends with status 2, so the tests look at the
// truncated flag and at partial in the searches. The tree sizes below are chosen for exactly these
// limits, hence the check at compile time.
static_assert(kMaxEntries == 50 && kMemoryBudget == 65536, "this program links the core with lowered limits");

TEST(SeekerLimits, EntryLimitTruncatesTheBuildAndTheCacheKeepsIt) {
  drelk::test::TempDir tmp;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) names.push_back("f" + std::to_string(i));
  MakeTree(tmp / "tree", names);
  const std::string root = (tmp / "tree").string();
  const std::string cache = (tmp / "idx.bin").string();
  Context context;
  const IndexStatus built = context.Build(root, cache);
  EXPECT_EQ(built.status, 2u);
  EXPECT_EQ(built.truncated, 1u);
  EXPECT_EQ(built.entries, 50u);
  EXPECT_EQ(Search(Api(), context, "").state.partial, 1u) << "a truncated index is not complete";

  // A new context has no index of its own, so the truncated flag has to come back from the cache
  // file.
  Context reloaded;
  const IndexStatus loaded = reloaded.Build(root, cache);
  EXPECT_EQ(loaded.fromCache, 1u);
  EXPECT_EQ(loaded.truncated, 1u);
  EXPECT_EQ(loaded.entries, 50u);
  EXPECT_EQ(Search(Api(), reloaded, "").state.partial, 1u);

  // The folder listing stops at the same limit.
  const Answer listing = SearchFolder(Api(), root, "");
  EXPECT_EQ(listing.state.examined, 50u);
  EXPECT_EQ(listing.state.matches, 50u);
  EXPECT_EQ(listing.state.partial, 1u);
}

TEST(SeekerLimits, MemoryEstimateTruncatesBeforeTheEntryLimit) {
  drelk::test::TempDir tmp;
  const std::string longName(250, 'n');
  const fs::path deep = tmp / "tree" / longName / longName;
  std::vector<std::string> names;
  // The prefixes 100 to 144 all have three digits, so the file paths are equally long and their
  // walk order cannot change how many fit.
  for (int i = 0; i < 45; ++i) names.push_back(std::to_string(100 + i) + longName);
  MakeTree(deep, names);
  const std::string root = (tmp / "tree").string();
  // The entries in walk order are the two folders and then the files; count what fits.
  uint64_t estimate = MemoryEstimate(root.size() + 1 + longName.size()) +
                      MemoryEstimate(root.size() + 2 + 2 * longName.size());
  uint32_t fits = 2;
  // An entry that lands exactly on the budget still fits. The bound is 2 folders plus 45 files, 47
  // entries, which stays below the entry limit of 50.
  while (fits < 47 && estimate + MemoryEstimate(deep.string().size() + 1 + 3 + longName.size()) <= kMemoryBudget) {
    estimate += MemoryEstimate(deep.string().size() + 1 + 3 + longName.size());
    ++fits;
  }
  ASSERT_LT(fits, 47u) << "the tree must outgrow the budget";
  Context context;
  const IndexStatus s = context.Build(root);
  EXPECT_EQ(s.status, 2u);
  EXPECT_EQ(s.truncated, 1u);
  EXPECT_EQ(s.entries, fits);
}

TEST(SeekerLimits, CacheAboveTheLimitsIsRefused) {
  drelk::test::TempDir tmp;
  MakeTree(tmp / "tree", {"a"});
  const std::string root = (tmp / "tree").string();
  std::string bytes;
  auto u32 = [&](uint32_t v) {
    // Low byte first: 51 becomes the bytes 33 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i) & 0xFF);
  };
  auto text = [&](const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes += s;
  };
  text("system-search-v1");
  text(root);
  // One entry above the limit, and the loop below writes 51 records to match.
  u32(51);
  u32(0);
  u32(0);
  for (int i = 0; i < 51; ++i) {
    text("/x/" + std::to_string(i));
    u32(1);
  }
  drelk::test::WriteFile(tmp / "idx.bin", bytes);
  Context context;
  const IndexStatus s = context.Build(root, (tmp / "idx.bin").string());
  // The single entry is the file from the tree: the folder was walked instead of loading the first
  // 50 records.
  EXPECT_EQ(s.fromCache, 0u);
  EXPECT_EQ(s.entries, 1u);
}

}  // namespace
}  // namespace seeker::test
