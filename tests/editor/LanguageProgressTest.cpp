// Progress items of workspace searches, the index and a restarting clangd, cancelling by item
// id, and the language status line (a C++ document waiting for a clangd retry included).
#include <gtest/gtest.h>

#include "LanguageFixtures.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

// The run number does two jobs here: StartWorkspaceSearch returns it, and it is the suffix of the
// progress id. A cancel takes effect only when that suffix names the current run, so a late click
// on an old item cannot stop its successor.
TEST(LanguageProgress, CancellingAnOlderRunLeavesTheCurrentOneRunning) {
  test::TempDir root;
  // 2000 files of 4000 letters make 8,000,000 bytes without a single z, so a search for "zzz"
  // finds no hit to stop at and is likely to be still running when its item is looked up.
  for (int i = 0; i < 2000; ++i) test::WriteFile(root / ("f" + std::to_string(i) + ".txt"), std::string(4000, 'a'));
  EditorService service;
  service.SetWorkspaceFolders({root.str()});
  ASSERT_TRUE(test::WaitFor([&] { return !service.workspaceIndex->Status().scanning; }));
  // The folder change itself took id 1 (a cancel).
  while (service.StartWorkspaceSearch("zzz", true) < 7) {
  }
  // The folder change took 1 and the loop's six searches took 2 to 7, which makes this run 8 and
  // leaves 7 superseded.
  EXPECT_EQ(service.StartWorkspaceSearch("zzz", true), 8u);
  EXPECT_FALSE(service.CancelProgress("workspace-search:7"));
  const std::vector<ProgressItem> items = service.ProgressItems();
  // The run may have finished already on a fast machine; while it runs, it is listed.
  if (service.workspaceSearch.Status().running) {
    // The list was taken before the running check, so a run that is still going at the check was
    // also going when the list was made and has to be in it.
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().id, "workspace-search:8");
    EXPECT_TRUE(items.back().cancellable);
    EXPECT_EQ(items.back().title, "Searching workspace");
    EXPECT_TRUE(service.CancelProgress("workspace-search:8"));
    // A cancel uses up a number too: the generation steps from 8 to 9, just as the folder change
    // moved it to 1.
    EXPECT_EQ(service.searchGeneration, 9u);
  }
}

TEST(LanguageProgress, AnIdleIndexGivesNoItemAndTheStatusLine) {
  test::TempDir root;
  test::WriteFile(root / "a.cpp", "int a;");
  LanguageRegistry registry;
  test::AddCppLanguage(registry);
  EditorService service;
  // The service holds a plain pointer, so the registry is declared before it and is destroyed
  // after it.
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
  // The statuses are set on top of one another without clearing the earlier one, which checks
  // precedence: the navigation text hides "Basic analysis", and the size limit below hides the
  // navigation text that is still set.
  service.navigationStatus = "Waiting for symbol analysis...";
  EXPECT_EQ(service.LanguageStatusText(), "Waiting for symbol analysis...");
  service.documents.FindById(id)->language.analysisLimited = true;
  // The two escaped bytes are the UTF-8 form of a middle dot; the space after them also ends the
  // hex escape, which would otherwise take in any hex digits that followed.
  EXPECT_EQ(service.LanguageStatusText(), "Large file \xc2\xb7 lexical highlighting (semantic analysis limited to 4 MiB)");
}

TEST(LanguageProgress, ACppDocumentWaitingForAClangdRetryShowsTheRetryText) {
  test::TempDir root;
  test::WriteFile(root / "a.cpp", "int a;");
  test::WriteFile(root / "notes.txt", "some notes");
  LanguageRegistry registry;
  test::AddCppLanguage(registry);
  EditorService service;
  service.languages = &registry;
  service.languageClock = test::FakeClock;  // the retry stays 5 s away
  // /bin/false exits at once with a failure code, so each start of this "clangd" fails without
  // needing a broken installation.
  service.SetCompilerConfiguration({"/bin/false", "", root.str(), {}}, true);
  service.SetWorkspaceFolders({root.str()});
  const std::string cpp = service.OpenDocument((root / "a.cpp").string(), false);
  const std::string notes = service.OpenDocument((root / "notes.txt").string(), false);
  // The status line speaks for the active document, so the C++ one has to be in front before its
  // retry text can be read.
  ASSERT_TRUE(service.ActivateDocument(cpp));
  // Both conditions matter: the failure has been counted and the dead session has been let go,
  // which is the state in which a retry is pending.
  ASSERT_TRUE(test::TickUntil(service, [&] { return service.clangd.failureCount > 0 && !service.clangd.Session(); }));
  EXPECT_TRUE(service.documents.FindById(cpp)->language.clangdRetryPending);
  EXPECT_EQ(service.LanguageStatusText(), service.clangd.lastError + " \u2014 basic analysis, retry in 5s");
  ASSERT_TRUE(service.ActivateDocument(notes));
  // The retry is still pending for a.cpp, but a text file is no clangd document and so shows none
  // of it.
  EXPECT_EQ(service.LanguageStatusText(), "Basic analysis");

  service.clangd.statusText = "clangd: restarting";  // as the controller leaves it while old sessions stop
  const std::vector<ProgressItem> items = service.ProgressItems();
  ASSERT_FALSE(items.empty());
  // A restart keeps the id of a first start; the title is what tells the two apart.
  EXPECT_EQ(items[0].id, "clangd-start");
  EXPECT_EQ(items[0].title, "Restarting clangd");
  EXPECT_EQ(items[0].message, "clangd: restarting");
  EXPECT_FALSE(items[0].hasPercentage);
  EXPECT_FALSE(items[0].cancellable);
  EXPECT_FALSE(service.CancelProgress("clangd-start"));
}

TEST(LanguageProgress, AnUnanalysedEditOfAClangdDocumentReadsAnalyzingOnlyOnceClangdIsReady) {
  test::TempDir root;
  test::WriteFile(root / "a.cpp", "int twice(int value) { return value * 2; }");
  test::WriteCompileCommands(root.path(), {"a.cpp"});
  LanguageRegistry registry;
  test::AddCppLanguage(registry);
  EditorService service;
  service.languages = &registry;
  service.SetCompilerConfiguration({"/usr/bin/clangd", "", root.str(), {}}, true);
  service.SetWorkspaceFolders({root.str()});
  const std::string id = service.OpenDocument((root / "a.cpp").string(), false);
  DocumentRecord& record = *service.documents.FindById(id);
  service.TickLanguageServices();
  // One tick is enough to hand the document to clangd; being managed does not mean that an answer
  // has arrived.
  ASSERT_TRUE(record.language.clangdManaged);
  if (service.clangd.statusText != "clangd: ready") {  // during start-up: the session's own text
    EXPECT_EQ(service.LanguageStatusText(), service.clangd.statusText);
  }
  ASSERT_TRUE(test::TickUntil(service, [&] { return test::AnalysedByClangd(record); })) << service.clangd.statusText;
  // The analysis and the "ready" text are waited for separately, so the test does not depend on
  // which of them comes first.
  ASSERT_TRUE(test::TickUntil(service, [&] { return service.clangd.statusText == "clangd: ready"; }));
  EXPECT_EQ(service.LanguageStatusText(), "clangd: ready");
  // No tick runs between this edit and the next check, so completedRevision still names the text
  // before the newline and the status has to read "analyzing".
  test::TypeAtEnd(service, record, "\n");
  EXPECT_EQ(service.LanguageStatusText(), "clangd: analyzing");
  ASSERT_TRUE(test::TickUntil(service, [&] { return test::AnalysedByClangd(record); }));
  EXPECT_EQ(service.LanguageStatusText(), "clangd: ready");
}

}  // namespace
}  // namespace drelk
