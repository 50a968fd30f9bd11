// Queries of one folder's direct contents, without an index.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "SeekerFixture.h"

namespace fs = std::filesystem;

namespace seeker::test {
namespace {

// Lists single folders through SearchFolder and checks which entries come back, in what order, and
// the counts beside them. No context or build is involved: a folder path and a pattern are enough.
// matches counts what fits the pattern even beyond the limit, examined counts the names looked at,
// and status is 1 after a listing and 3 after a failure.
TEST(SeekerDirectory, ListsFilesAndFoldersDirectlyInside) {
  drelk::test::TempDir tmp;
  const fs::path root = tmp / "x";
  MakeTree(root, {"b.txt", "A.md", "sub/deeper.txt", "sub2/"});
  fs::create_symlink(root / "b.txt", root / "filelink");
  fs::create_directory_symlink(root / "sub", root / "folderlink");
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
  const std::string r = root.string();

  const Answer all = SearchFolder(Api(), r, "");
  EXPECT_EQ(all.state.status, 1u);
  EXPECT_EQ(all.Paths(), (std::vector<std::string>{r + "/A.md", r + "/b.txt", r + "/sub", r + "/sub2"}));
  EXPECT_EQ(all.state.matches, 4u);
  // A.md, b.txt, sub and sub2 match; filelink, folderlink and pipe raise the count from 4 to 7.
  EXPECT_EQ(all.state.examined, 7u) << "links and the pipe are looked at, then left out";
  EXPECT_EQ(all.state.partial, 0u);
  EXPECT_EQ(all.results[2].kind, 2u);
  EXPECT_EQ(all.results[1].kind, 1u);
  EXPECT_EQ(all.results[1].meta.flags, 3u);
  EXPECT_EQ(all.results[1].meta.size, 1u);

  EXPECT_EQ(SearchFolder(Api(), r, "", 0, 2).Paths(), (std::vector<std::string>{r + "/sub", r + "/sub2"}));
  EXPECT_EQ(SearchFolder(Api(), r, "*.TXT").Paths(), std::vector<std::string>{r + "/b.txt"});
  EXPECT_EQ(SearchFolder(Api(), r, "*.TXT", 2).Paths(), std::vector<std::string>{});
  // The path is tidied before use: ./sub2/..// leads back to r, and the result starts with plain
  // r.
  EXPECT_EQ(SearchFolder(Api(), r + "/./sub2/..//", "a.md").Paths(), std::vector<std::string>{r + "/A.md"});
  EXPECT_EQ(SearchFolder(Api(), r + "/folderlink", "").Paths(), std::vector<std::string>{r + "/folderlink/deeper.txt"})
      << "the folder named may itself be reached through a link";
}

TEST(SeekerDirectory, LimitKeepsTheFirstResultsInOrder) {
  drelk::test::TempDir tmp;
  std::vector<std::string> names;
  // Five digits throughout, 10000 to 11499, so that text order is number order and the 1000th name
  // is f10999.
  for (int i = 0; i < 1500; ++i) names.push_back("f" + std::to_string(10000 + i));
  MakeTree(tmp.path(), names);
  const Answer answer = SearchFolder(Api(), tmp.str(), "", 0, 0, 1000);
  EXPECT_EQ(answer.state.matches, 1500u);
  EXPECT_EQ(answer.state.examined, 1500u);
  ASSERT_EQ(answer.results.size(), 1000u);
  EXPECT_EQ(answer.results.front().path, tmp.str() + "/f10000");
  EXPECT_EQ(answer.results.back().path, tmp.str() + "/f10999");
}

TEST(SeekerDirectory, FoldersThatCannotBeListedFail) {
  drelk::test::TempDir tmp;
  MakeTree(tmp.path(), {"file.txt"});
  // Relative names, a missing folder, a file and a path that is no UTF-8 end the same way: status
  // 3 and no results.
  for (const std::string& folder : {std::string("docs"), std::string("docs/sub"), tmp.str() + "/missing",
                                   tmp.str() + "/file.txt", tmp.str() + "/\xff"}) {
    const Answer answer = SearchFolder(Api(), folder, "");
    EXPECT_EQ(answer.state.status, 3u) << folder;
    EXPECT_EQ(answer.state.matches, 0u);
    EXPECT_EQ(answer.results.size(), 0u);
  }
}

TEST(SeekerDirectory, NamesThatAreNoUtf8MakeTheListingPartial) {
  drelk::test::TempDir tmp;
  MakeTree(tmp.path(), {"ok.txt", "bad\xff.txt"});
  const Answer answer = SearchFolder(Api(), tmp.str(), "");
  EXPECT_EQ(answer.Paths(), std::vector<std::string>{tmp.str() + "/ok.txt"});
  EXPECT_EQ(answer.state.examined, 2u);
  // Both names were looked at but one could not be returned, so the answer is partial; an index
  // counts such a name as skipped instead.
  EXPECT_EQ(answer.state.partial, 1u);
}

}  // namespace
}  // namespace seeker::test
