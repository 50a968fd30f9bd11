// References of documents the basic analysis serves: the background search over a real index of
// a temporary workspace, the list's intake and announcement, its voiding when the source moves
// on, opening its entries, and the one id counter shared with clangd's lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "LanguageFixtures.h"
#include "base/EventBus.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

constexpr const char* kHeader = "#pragma once\nint add(int a, int b);\nint other();\n";
constexpr const char* kSource = "#include \"math.h\"\n\nint add(int a, int b) { return a + b; }\n";
constexpr const char* kMain = "#include \"math.h\"\nint main() {\n  return add(1, 2) + add(3, 4);\n}\n";
constexpr TextPos kAtAdd{2, 9};  // the first call in main.cpp

class LanguageServicesReferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::AddCppLanguage(registry);
    test::AddCppLanguage(registry, ".h");
    service.languages = &registry;
    service.eventBus = &bus;
    test::WriteFile(root / "math.h", kHeader);
    test::WriteFile(root / "math.cpp", kSource);
    test::WriteFile(root / "main.cpp", kMain);
  }
  DocumentRecord& Record(const std::string& id) { return *service.documents.FindById(id); }
  bool TickUntil(const std::function<bool()>& done, int seconds = 60) {
    return test::TickUntil(service, done, seconds);
  }
  // main.cpp open and analysed over a finished index, the caret on a call of add.
  std::string OpenMain() {
    service.SetWorkspaceFolders({root.str()});
    const std::string id = service.OpenDocument(Path("main.cpp"), false);
    EXPECT_TRUE(TickUntil([&] {
      return service.workspaceIndex->Status().ready && service.workspaceIndex->Snapshot()->files.size() == 3 &&
             service.DocumentAnalysisStatus(id).ready;
    }));
    Record(id).editor->SetCursor(kAtAdd);
    return id;
  }
  bool ListArrives(std::size_t count) {
    return TickUntil([&] { return ready.size() >= count; });
  }
  std::string Path(const std::string& name) const { return (root / name).string(); }
  std::vector<std::string> Places() const {
    std::vector<std::string> out;
    for (const ReferenceEntry& e : service.references->entries)
      out.push_back(std::filesystem::path(e.file).filename().string() + ":" + std::to_string(e.line));
    return out;
  }

  test::TempDir root;
  LanguageRegistry registry;
  EventBus bus;
  EditorService service;
  std::vector<nlohmann::json> ready;
  std::vector<nlohmann::json> navigated;
  const EventBus::Subscription readySubscription =
      bus.Subscribe("editor.references_ready", [this](const nlohmann::json& payload) { ready.push_back(payload); });
  const EventBus::Subscription navigatedSubscription =
      bus.Subscribe("editor.navigated", [this](const nlohmann::json& payload) { navigated.push_back(payload); });
};

TEST_F(LanguageServicesReferencesTest, BasicListOverTheIndexOpensEntriesOfUnopenedFiles) {
  const std::string main = OpenMain();
  EXPECT_EQ(service.FindReferences(), 1u);
  EXPECT_FALSE(service.references);
  EXPECT_TRUE(service.LanguageWorkPending());  // the loop keeps waking until the list is in
  ASSERT_TRUE(ListArrives(1));
  ASSERT_TRUE(service.references);
  EXPECT_EQ(Places(), (std::vector<std::string>{"main.cpp:2", "main.cpp:2", "math.cpp:2", "math.h:1"}));
  EXPECT_FALSE(service.references->cancelled);
  EXPECT_FALSE(service.references->limited);
  EXPECT_EQ(service.references->clangdReply, nullptr);

  // The basic announcement carries neither "error" nor "show".
  const nlohmann::json& payload = ready[0];
  std::set<std::string> keys;
  for (const auto& item : payload.items()) keys.insert(item.key());
  EXPECT_EQ(keys, (std::set<std::string>{"cancelled", "limited", "references", "request_id"}));
  EXPECT_EQ(payload["request_id"], 1u);
  EXPECT_EQ(payload["cancelled"], false);
  ASSERT_EQ(payload["references"].size(), 4u);
  EXPECT_EQ(payload["references"][0],
            nlohmann::json({{"file", Path("main.cpp")},
                            {"begin", 40},
                            {"end", 43},
                            {"line", 2},
                            {"line_text", "  return add(1, 2) + add(3, 4);"}}));

  // Refusals: another id, an entry past the end (the scripting API's 10001st is 10000).
  EXPECT_FALSE(service.OpenReference(2, 0));
  EXPECT_FALSE(service.OpenReference(1, 4));
  EXPECT_FALSE(service.OpenReference(1, 10000));
  EXPECT_EQ(service.documents.FindByPath(Path("math.h")), nullptr);

  // The header is not open: it opens as text, caret at the start of the name, nothing selected.
  ASSERT_TRUE(service.OpenReference(1, 3));
  DocumentRecord* header = service.documents.FindByPath(Path("math.h"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(service.documents.ActiveId(), header->id);
  EXPECT_EQ(header->editor->CursorPos().line, 1);
  EXPECT_EQ(header->editor->CursorPos().column, 4);
  EXPECT_FALSE(header->editor->HasSelection());
  EXPECT_TRUE(header->focusPending);
  ASSERT_EQ(navigated.size(), 1u);

  // The second call in the source document itself.
  ASSERT_TRUE(service.OpenReference(1, 1));
  EXPECT_EQ(service.documents.ActiveId(), main);
  EXPECT_EQ(Record(main).editor->CursorPos().line, 2);
  EXPECT_EQ(Record(main).editor->CursorPos().column, 21);

  // The source document is edited: at the next frame the held list is void.
  test::TypeAtEnd(service, Record(main), "\n");
  service.TickLanguageServices();
  ASSERT_TRUE(service.references);
  EXPECT_TRUE(service.references->cancelled);
  EXPECT_TRUE(service.references->entries.empty());
  EXPECT_FALSE(service.OpenReference(1, 0));
  EXPECT_EQ(ready.size(), 1u);  // voiding a held list announces nothing
}

TEST_F(LanguageServicesReferencesTest, TypingMidSearchGivesACancelledList) {
  const std::string main = OpenMain();
  const uint64_t id = service.FindReferences();
  ASSERT_EQ(id, 1u);
  test::TypeAtEnd(service, Record(main), " ");  // before any frame takes the result in
  ASSERT_TRUE(ListArrives(1));
  EXPECT_EQ(ready[0]["request_id"], id);
  EXPECT_EQ(ready[0]["cancelled"], true);
  EXPECT_TRUE(ready[0]["references"].empty());
  ASSERT_TRUE(service.references);
  EXPECT_TRUE(service.references->entries.empty());
  EXPECT_FALSE(service.OpenReference(id, 0));
  EXPECT_FALSE(service.referenceSearchRunning);
}

TEST_F(LanguageServicesReferencesTest, TwoQuickRequestsAnnounceOnlyTheSecond) {
  OpenMain();
  EXPECT_EQ(service.FindReferences(), 1u);
  EXPECT_EQ(service.FindReferences(), 2u);
  ASSERT_TRUE(ListArrives(1));
  for (int i = 0; i < 10; ++i) {
    service.TickLanguageServices();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0]["request_id"], 2u);
  EXPECT_EQ(ready[0]["references"].size(), 4u);
}

TEST_F(LanguageServicesReferencesTest, AHeldListIsVoidOnceTheIndexMovesOn) {
  OpenMain();
  ASSERT_EQ(service.FindReferences(), 1u);
  ASSERT_TRUE(ListArrives(1));
  ASSERT_FALSE(service.references->cancelled);
  const auto before = service.workspaceIndex->Snapshot();
  test::WriteFile(root / "more.cpp", "int more() { return 1; }\n");
  service.OnFilesWritten();
  ASSERT_TRUE(TickUntil([&] { return service.workspaceIndex->Snapshot() != before; }));
  EXPECT_TRUE(service.references->cancelled);
  EXPECT_TRUE(service.references->entries.empty());
  EXPECT_FALSE(service.OpenReference(1, 0));
}

TEST_F(LanguageServicesReferencesTest, EditedFilesAndChangedFoldersNarrowOrEndTheSearch) {
  const std::string main = OpenMain();
  // The declaring header has unsaved edits: other files are not matched without the name's
  // qualification, so the list holds the document's own uses and says it is incomplete.
  const std::string header = service.OpenDocument(Path("math.h"), false);
  test::TypeAtEnd(service, Record(header), "// edited\n");
  ASSERT_TRUE(Record(header).dirty);
  service.ActivateDocument(main);
  Record(main).editor->SetCursor(kAtAdd);
  ASSERT_TRUE(TickUntil([&] { return service.DocumentAnalysisStatus(main).ready; }));
  Record(main).editor->SetCursor(kAtAdd);
  ASSERT_EQ(service.FindReferences(), 1u);
  ASSERT_TRUE(ListArrives(1));
  EXPECT_EQ(Places(), (std::vector<std::string>{"main.cpp:2", "main.cpp:2"}));
  EXPECT_TRUE(service.references->limited);
  EXPECT_FALSE(service.references->cancelled);
  EXPECT_EQ(service.references->dirtyPaths, (std::set<std::string>{Path("math.h")}));
  EXPECT_EQ(service.references->symbol.qualified_name, "");

  // A folder change before the result is taken: the search ends and nothing is announced.
  ASSERT_EQ(service.FindReferences(), 2u);
  service.SetWorkspaceFolders({root.str()});
  EXPECT_FALSE(service.references);
  EXPECT_FALSE(service.referenceSearchRunning);
  for (int i = 0; i < 20; ++i) {
    service.TickLanguageServices();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ready.size(), 1u);
  EXPECT_FALSE(service.references);

  // Nothing at the caret: no request, and the counter does not move.
  ASSERT_TRUE(TickUntil([&] { return service.DocumentAnalysisStatus(main).ready; }));
  Record(main).editor->SetCursor({1, 11});
  EXPECT_EQ(service.FindReferences(), 0u);
  Record(main).editor->SetCursor(kAtAdd);
  EXPECT_EQ(service.FindReferences(), 3u);
}

// One counter names the lists of both backends and of go-to: a basic document's list, a clangd
// document's, a basic one again, then a go-to with two destinations.
TEST_F(LanguageServicesReferencesTest, BasicAndClangdListsShareOneIdCounter) {
  test::AddCppLanguage(registry, ".inl");  // C++ the basic analysis serves: no clangd candidate
  test::WriteFile(root / "util.inl", "int twice(int v) { return v + v; }\nint four = twice(2);\n");
  test::WriteCompileCommands(root.path(), {"main.cpp"});
  service.SetCompilerConfiguration({"/usr/bin/clangd", "", root.str(), {}}, true);
  service.SetWorkspaceFolders({root.str()});
  const std::string main = service.OpenDocument(Path("main.cpp"), false);
  const std::string util = service.OpenDocument(Path("util.inl"), false);
  ASSERT_TRUE(TickUntil([&] {
    return test::AnalysedByClangd(Record(main)) &&
           service.DocumentAnalysisStatus(util).ready && service.workspaceIndex->Status().ready;
  })) << service.clangd.statusText;
  EXPECT_FALSE(Record(util).language.clangdManaged);

  Record(util).editor->SetCursor({1, 12});
  ASSERT_EQ(service.FindReferences(), 1u);
  ASSERT_TRUE(ListArrives(1));
  EXPECT_EQ(service.references->entries.size(), 2u);

  service.ActivateDocument(main);
  Record(main).editor->SetCursor(kAtAdd);
  ASSERT_EQ(service.FindReferences(), 2u);
  ASSERT_TRUE(ListArrives(2));
  EXPECT_EQ(ready[1]["request_id"], 2u);
  EXPECT_EQ(ready[1]["show"], false);
  ASSERT_NE(service.references->clangdReply, nullptr);
  ASSERT_FALSE(service.references->entries.empty());
  // A clangd list is void as soon as its document changes.
  test::TypeAtEnd(service, Record(main), "\n");
  service.TickLanguageServices();
  EXPECT_TRUE(service.references->cancelled);
  EXPECT_TRUE(service.references->entries.empty());

  service.ActivateDocument(util);
  Record(util).editor->SetCursor({1, 12});
  ASSERT_EQ(service.FindReferences(), 3u);
  ASSERT_TRUE(ListArrives(3));
  EXPECT_EQ(ready[2]["request_id"], 3u);
  EXPECT_FALSE(ready[2].contains("show"));

  // A go-to with several destinations (a using-declaration naming two overloads) becomes a
  // list to choose from, named from the same counter.
  test::WriteFile(root / "multi.cpp",
                  "namespace ns {\nint f(int) { return 1; }\nint f(double) { return 2; }\n}\nusing ns::f;\n");
  const std::string multi = service.OpenDocument(Path("multi.cpp"), false);
  ASSERT_TRUE(TickUntil([&] { return test::AnalysedByClangd(Record(multi)); }));
  Record(multi).editor->SetCursor({4, 10});
  ASSERT_TRUE(service.GoToDefinition()) << service.lastError;
  ASSERT_TRUE(ListArrives(4)) << service.clangdNavigationStatus;
  EXPECT_EQ(ready[3]["request_id"], 4u);
  EXPECT_EQ(ready[3]["show"], true);
  EXPECT_EQ(ready[3]["references"].size(), 2u);
  EXPECT_EQ(service.clangdNavigationStatus, "");
  EXPECT_TRUE(service.OpenReference(4, 1));
  EXPECT_EQ(Record(multi).editor->SelectedText(), "f");
  EXPECT_EQ(Record(multi).editor->CursorPos().line, ready[3]["references"][1]["line"].get<int>());
}

}  // namespace
}  // namespace drelk
