// Progress items of workspace searches and the index, cancelling by item id, and the
// language status line.
#include <gtest/gtest.h>

#include "LanguageFixtures.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

TEST(LanguageProgress, CancellingAnOlderRunLeavesTheCurrentOneRunning) {
  test::TempDir root;
  for (int i = 0; i < 2000; ++i) test::WriteFile(root / ("f" + std::to_string(i) + ".txt"), std::string(4000, 'a'));
  EditorService service;
  service.SetWorkspaceFolders({root.str()});
  ASSERT_TRUE(test::WaitFor([&] { return !service.workspaceIndex->Status().scanning; }));
  // The folder change itself took id 1 (a cancel).
  while (service.StartWorkspaceSearch("zzz", true) < 7) {
  }
  EXPECT_EQ(service.StartWorkspaceSearch("zzz", true), 8u);
  EXPECT_FALSE(service.CancelProgress("workspace-search:7"));
  const std::vector<ProgressItem> items = service.ProgressItems();
  // The run may have finished already on a fast machine; while it runs, it is listed.
  if (service.workspaceSearch.Status().running) {
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().id, "workspace-search:8");
    EXPECT_TRUE(items.back().cancellable);
    EXPECT_EQ(items.back().title, "Searching workspace");
    EXPECT_TRUE(service.CancelProgress("workspace-search:8"));
    EXPECT_EQ(service.searchGeneration, 9u);
  }
}

TEST(LanguageProgress, AnIdleIndexGivesNoItemAndTheStatusLine) {
  test::TempDir root;
  test::WriteFile(root / "a.cpp", "int a;");
  LanguageRegistry registry;
  test::AddCppLanguage(registry);
  EditorService service;
  service.languages = &registry;
  EXPECT_EQ(service.LanguageStatusText(), "");
  service.SetWorkspaceFolders({root.str()});
  ASSERT_TRUE(test::WaitFor([&] {
    service.TickLanguageServices();
    return service.workspaceIndex->Status().ready && !service.workspaceIndex->Status().scanning;
  }));
  EXPECT_TRUE(service.ProgressItems().empty());
  const std::string id = service.OpenDocument((root / "a.cpp").string(), false);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(service.LanguageStatusText(), "Basic analysis");
  service.navigationStatus = "Waiting for symbol analysis...";
  EXPECT_EQ(service.LanguageStatusText(), "Waiting for symbol analysis...");
  service.documents.FindById(id)->language.analysisLimited = true;
  EXPECT_EQ(service.LanguageStatusText(), "Large file \xc2\xb7 lexical highlighting (semantic analysis limited to 4 MiB)");
}

}  // namespace
}  // namespace drelk
