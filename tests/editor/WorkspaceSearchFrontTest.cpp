// The editor's workspace search over real files: ids across starts and cancels, open
// documents searched in their edited text, and the limit on client searches.
#include <gtest/gtest.h>

#include <set>

#include "LanguageFixtures.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

// Two small files are written to a temporary workspace and searched in the background through
// EditorService. Starting a search gives an id at once, and polling returns nothing until that
// search has a result. Starts and cancels draw from one counter, which is how a stale result is
// told from a current one. Client searches are separate objects, limited in number, that last as
// long as someone holds them.
class WorkspaceSearchFront : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(dir / "a.txt", "alpha needle\n");
    // This file has no needle on disk, so a match in it can only come from text typed in the
    // editor.
    test::WriteFile(dir / "b.txt", "nothing here\n");
    service.workspaceRoot = dir.path().string();
    service.workspaceFolders = {dir.path().string()};
  }
  // Polls until a result appears. On a timeout the expectation fails and an empty result is
  // returned, so the caller never reads an empty optional.
  SearchResult WaitResult() {
    std::optional<SearchResult> result;
    EXPECT_TRUE(test::WaitFor([&] {
      result = service.PollWorkspaceSearch();
      return result.has_value();
    }));
    return result.value_or(SearchResult{});
  }
  test::TempDir dir;
  EditorService service;
};

TEST_F(WorkspaceSearchFront, TheLatestStartOwnsTheResultAndACancelVoidsEveryEarlierId) {
  EXPECT_EQ(service.StartWorkspaceSearch("needle", true), 1u);
  // Started before the first result is read, so search 1 is superseded and must not be reported.
  EXPECT_EQ(service.StartWorkspaceSearch("needle", true), 2u);
  const SearchResult result = WaitResult();
  EXPECT_EQ(result.id, 2u);
  ASSERT_EQ(result.matches.size(), 1u);
  EXPECT_EQ(result.matches[0].path, (dir / "a.txt").string());
  // A stored result stays until the next start or cancel.
  ASSERT_TRUE(service.PollWorkspaceSearch());
  EXPECT_EQ(service.PollWorkspaceSearch()->id, 2u);

  service.CancelWorkspaceSearch();
  EXPECT_FALSE(service.PollWorkspaceSearch());
  // The cancel took number 3: starts 1 and 2, cancel 3, start 4. The next test counts the same way
  // with 1, 2 and 3.
  EXPECT_EQ(service.StartWorkspaceSearch("needle", true), 4u);
  EXPECT_EQ(WaitResult().id, 4u);
}

TEST_F(WorkspaceSearchFront, CancelBeforeAnyResultGivesNothingAndTheNextIdIsThree) {
  EXPECT_EQ(service.StartWorkspaceSearch("needle", false), 1u);
  service.CancelWorkspaceSearch();
  EXPECT_FALSE(service.PollWorkspaceSearch());
  EXPECT_EQ(service.StartWorkspaceSearch("needle", false), 3u);
}

TEST_F(WorkspaceSearchFront, UnsavedEditsAreSearchedAndUntitledBuffersAreNot) {
  const std::string id = service.OpenDocument((dir / "b.txt").string(), false);
  ASSERT_FALSE(id.empty());
  // Typed but not saved, so the file still lacks the word.
  test::TypeAtEnd(service, *service.documents.FindById(id), "needle");
  const std::string untitled = service.NewUntitledBuffer();
  test::TypeAtEnd(service, *service.documents.FindById(untitled), "needle");

  const SearchRequest request = service.BuildWorkspaceSearchRequest("needle", true);
  // Two buffers are open, but the untitled one has no file in the workspace and is left out.
  EXPECT_EQ(request.open_documents.size(), 1u);
  EXPECT_EQ(request.folders, service.workspaceFolders);

  service.StartWorkspaceSearch("needle", true);
  const SearchResult result = WaitResult();
  // A set, because the order in which files are searched does not matter here.
  std::set<std::string> paths;
  for (const SearchMatch& match : result.matches) paths.insert(match.path);
  EXPECT_EQ(paths, (std::set<std::string>{(dir / "a.txt").string(), (dir / "b.txt").string()}));
}

TEST_F(WorkspaceSearchFront, SixtyFourClientSearchesAtOnceAndADroppedOneFreesItsSlot) {
  std::vector<std::shared_ptr<WorkspaceSearch>> held;
  // A slot is taken for as long as the returned pointer is held, so the vector keeps all 64 in
  // use.
  for (int i = 0; i < 64; ++i) {
    held.push_back(service.CreateWorkspaceSearch());
    ASSERT_NE(held.back(), nullptr);
  }
  EXPECT_EQ(service.CreateWorkspaceSearch(), nullptr);
  held.erase(held.begin() + 10);
  EXPECT_NE(service.CreateWorkspaceSearch(), nullptr);  // a temporary: its slot frees at once
  // 65 is the number of successful creations, 64 held and one temporary, so the refused call used
  // no id.
  EXPECT_EQ(service.nextSearchClientId, 65u);
  EXPECT_NE(service.CreateWorkspaceSearch(), nullptr);
  EXPECT_EQ(service.nextSearchClientId, 66u);
}

TEST_F(WorkspaceSearchFront, AWorkspaceChangeCancelsTheOwnAndTheClientSearches) {
  service.StartWorkspaceSearch("needle", true);
  const std::shared_ptr<WorkspaceSearch> client = service.CreateWorkspaceSearch();
  SearchRequest request = service.BuildWorkspaceSearchRequest("needle", true);
  // Any id but 0 will do; it lets the final check see that the run was reset.
  request.id = 7;
  client->Start(std::move(request));
  service.SetWorkspaceFolders({});
  EXPECT_FALSE(service.PollWorkspaceSearch());
  // The start used one number and the cancel at least one more.
  EXPECT_GE(service.searchGeneration, 2u);
  EXPECT_EQ(client->Status().id, 0u);  // a cancel resets its run
}

}  // namespace
}  // namespace drelk
