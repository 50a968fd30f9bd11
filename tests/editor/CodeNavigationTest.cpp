// Go to definition through a real clangd and through the basic analysis with the workspace
// index, the waiting request's cancel and time-out, opening search matches, and the
// symbol-navigation log record with the identifier it finds at the caret.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "LanguageFixtures.h"
#include "base/EventBus.h"
#include "base/Logger.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

// Each test writes its sources into a temporary folder and drives one EditorService by ticking it
// until an awaited state appears. C++ is registered for .h as well, so that a header reached by
// navigation has a language too.
class CodeNavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::AddCppLanguage(registry);
    test::AddCppLanguage(registry, ".h");
    service.languages = &registry;
  }
  // Writes the file before opening it, so disk and editor start with the same text, and returns
  // the document id used by the other helpers.
  std::string Open(const std::string& name, const std::string& text) {
    test::WriteFile(root / name, text);
    return service.OpenDocument((root / name).string(), false);
  }
  // Dereferences the lookup unchecked, so the id must belong to an open document.
  DocumentRecord& Record(const std::string& id) { return *service.documents.FindById(id); }
  bool TickUntil(const std::function<bool()>& done, int seconds = 60) {
    return test::TickUntil(service, done, seconds);
  }
  bool IndexReady() {
    return TickUntil([&] { return service.workspaceIndex->Status().ready; });
  }

  // Members are destroyed in reverse order: the service goes first, then the registry it points
  // to, and the folder last.
  test::TempDir root;
  LanguageRegistry registry;
  EditorService service;
};

TEST(PositionOfOffset, TabsCarriageReturnsAndMultiByteCharacters) {
  // Offsets count bytes, columns count characters with tabs expanded. In "a\tb" with tab width 4,
  // "a" ends at column 1, the tab moves to 4 and "b" ends at 5; widths 1 and 0 both give 3. The
  // two-byte character counts as one column, and offset 99 is clamped to the end of the text.
  struct Case {
    std::string text;
    uint64_t offset;
    int32_t tab;
    TextPos pos;
  } cases[] = {
      {"a\tb", 3, 4, {0, 5}},   {"a\tb", 3, 1, {0, 3}},     {"a\tb", 3, 0, {0, 3}},
      {"x\r\nyz", 5, 4, {1, 2}}, {"\xc3\xa9z", 3, 4, {0, 2}}, {"\xc3\xa9z", 2, 4, {0, 1}}, {"ab", 99, 4, {0, 2}},
  };
  for (const Case& c : cases) {
    const TextPos pos = PositionOfOffset(c.text, c.offset, c.tab);
    EXPECT_EQ(pos.line, c.pos.line) << c.text;
    EXPECT_EQ(pos.column, c.pos.column) << c.text;
  }
}

TEST(ReadFileForCompare, OnlyRegularFilesUpToOneMebibyte) {
  test::TempDir dir;
  test::WriteFile(dir / "f.txt", "a\r\nb");
  // One byte above 1048576, the smallest size that must be refused.
  test::WriteFile(dir / "big.txt", std::string(1048577, 'x'));
  // The link points to a file that is readable by its own path, so its refusal can only come from
  // being a link.
  std::filesystem::create_symlink(dir / "f.txt", dir / "link.txt");
  // The CR is kept: the content comes back byte for byte, without newline conversion.
  EXPECT_EQ(ReadFileForCompare((dir / "f.txt").string()), "a\r\nb");
  EXPECT_EQ(ReadFileForCompare((dir / "link.txt").string()), std::nullopt);
  EXPECT_EQ(ReadFileForCompare(dir.str()), std::nullopt);
  EXPECT_EQ(ReadFileForCompare((dir / "big.txt").string()), std::nullopt);
  EXPECT_EQ(ReadFileForCompare((dir / "none").string()), std::nullopt);
}

TEST_F(CodeNavigationTest, RealClangdGoesToAHeaderAndRefusesMovedCaretsAndEditedSources) {
  test::WriteFile(root / "math.h", "#pragma once\ninline int add(int a, int b) { return a + b; }\n");
  const std::string source = "#include \"math.h\"\nint main() { return add(1, 2); }\n";
  test::WriteCompileCommands(root.path(), {"main.cpp"});
  service.SetCompilerConfiguration({"/usr/bin/clangd", "", root.str(), {}}, true);
  service.SetWorkspaceFolders({root.str()});
  const std::string main = Open("main.cpp", source);
  ASSERT_TRUE(TickUntil([&] { return test::AnalysedByClangd(Record(main)); })) << service.clangd.statusText;
  // Zero-based. In the second line "add" covers columns 20 to 22, so 21 lies inside the call's
  // name.
  const TextPos atAdd{1, 21};

  Record(main).editor->SetCursor(atAdd);
  ASSERT_TRUE(service.GoToDefinition()) << service.lastError;
  EXPECT_EQ(service.clangdNavigationStatus, "clangd: requesting definition");
  // definitionRequest is non-zero while an answer is awaited and returns to 0 when the request
  // ends, whether or not it led anywhere.
  ASSERT_TRUE(TickUntil([&] { return service.definitionRequest == 0; }));
  EXPECT_EQ(service.clangdNavigationStatus, "");
  DocumentRecord* header = service.documents.FindByPath((root / "math.h").string());
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(service.documents.ActiveId(), header->id);
  EXPECT_EQ(header->editor->SelectedText(), "add");
  EXPECT_EQ(header->editor->CursorPos().line, 1);
  EXPECT_EQ(header->editor->CursorPos().column, 14);  // the caret at the end of the range

  // The caret moves before the answer.
  service.ActivateDocument(main);
  Record(main).editor->SetCursor(atAdd);
  ASSERT_TRUE(service.GoToDefinition());
  // The source text is unchanged and only the caret has left the place that was asked about. The
  // answer is then dropped, and the first document stays as it is.
  Record(main).editor->SetCursor({1, 0});
  ASSERT_TRUE(TickUntil([&] { return service.definitionRequest == 0; }));
  EXPECT_EQ(service.clangdNavigationStatus, "clangd: no destination found");

  // Typing before the answer.
  Record(main).editor->SetCursor(atAdd);
  ASSERT_TRUE(service.GoToDeclaration());
  test::TypeAtEnd(service, Record(main), "\n");
  // Puts the caret back where the request was made, so that the changed text alone is what cancels
  // it. The message differs from the one for a moved caret.
  Record(main).editor->SetCursor(atAdd);
  ASSERT_TRUE(TickUntil([&] { return service.definitionRequest == 0; }));
  EXPECT_EQ(service.clangdNavigationStatus, "clangd: navigation cancelled; source changed");
}

// Adds nothing to the fixture; it gives the references test a suite name of its own.
class ReferencesTest : public CodeNavigationTest {};

TEST_F(ReferencesTest, ClangdListsShareIdsOpenEntriesAndAnEditCancelsTheList) {
  EventBus bus;
  std::vector<nlohmann::json> ready;
  // Collects each published payload, so the test can count the events as well as read them. The
  // subscription object is kept in a variable for as long as events are expected.
  const EventBus::Subscription subscription =
      bus.Subscribe("editor.references_ready", [&](const nlohmann::json& payload) { ready.push_back(payload); });
  service.eventBus = &bus;
  test::WriteFile(root / "math.h", "#pragma once\ninline int add(int a, int b) { return a + b; }\n");
  test::WriteCompileCommands(root.path(), {"main.cpp"});
  service.SetCompilerConfiguration({"/usr/bin/clangd", "", root.str(), {}}, true);
  service.SetWorkspaceFolders({root.str()});
  const std::string main = Open("main.cpp", "#include \"math.h\"\nint main() { return add(1, 2) + add(3, 4); }\n");
  ASSERT_TRUE(TickUntil([&] { return test::AnalysedByClangd(Record(main)); })) << service.clangd.statusText;

  Record(main).editor->SetCursor({1, 21});
  // Request ids start at 1 and rise by one with each search, as the second search below shows.
  EXPECT_EQ(service.FindReferences(), 1u);
  ASSERT_TRUE(TickUntil([&] { return service.referencesRequest == 0; }));
  ASSERT_TRUE(service.references);
  EXPECT_FALSE(service.references->cancelled);
  // A lower bound only: the source calls add twice, and the list may hold the declaration as well.
  EXPECT_GE(service.references->entries.size(), 2u);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0]["request_id"], 1u);
  EXPECT_EQ(ready[0]["show"], false);
  // An index past the end is refused, and so is an id that no search has been given yet.
  EXPECT_FALSE(service.OpenReference(1, 10000));
  EXPECT_FALSE(service.OpenReference(2, 0));
  // Opening an entry selects the reference.
  EXPECT_TRUE(service.OpenReference(1, 1));
  EXPECT_EQ(Record(main).editor->SelectedText(), "add");

  // An edit before the answer: the list arrives cancelled and empty.
  service.ActivateDocument(main);
  Record(main).editor->SetCursor({1, 21});
  // The caret is back inside the first call, so this search would find the same references if the
  // text stayed unchanged.
  EXPECT_EQ(service.FindReferences(), 2u);
  test::TypeAtEnd(service, Record(main), "\n");
  ASSERT_TRUE(TickUntil([&] { return service.referencesRequest == 0; }));
  ASSERT_EQ(ready.size(), 2u);
  // Listeners hear of a cancelled search too, through the same event, so someone waiting for id 2
  // is not left hanging.
  EXPECT_EQ(ready[1]["cancelled"], true);
  EXPECT_TRUE(ready[1]["references"].empty());
  EXPECT_EQ(service.clangdNavigationStatus, "clangd: references cancelled; source changed");
  // Id 2 is now the current list, but it has no entries, so even index 0 opens nothing.
  EXPECT_FALSE(service.OpenReference(2, 0));
}

TEST_F(CodeNavigationTest, BasicNavigationFindsTheIndexedDefinitionOnItsCrlfColumn) {
  // The definition sits on the second line after a tab and the file uses CRLF, so both the tab's
  // width and the CR enter into the position: the tab ends at column 4, "int " at 8.
  test::WriteFile(root / "other.cpp", "// x\r\n\tint add(int a, int b) { return a + b; }\r\n");
  service.SetWorkspaceFolders({root.str()});
  const std::string main = Open("main.cpp", "int add(int a, int b);\nint main() { return add(1, 2); }");
  ASSERT_TRUE(IndexReady());
  // Both the index and the document's analysis are awaited first. GoToDefinition can then finish
  // within the call, which is why no ticking follows it.
  ASSERT_TRUE(TickUntil([&] { return service.DocumentAnalysisStatus(main).ready; }));
  // Inside "add" in the declaration on the first line. The jump must leave this file for the body
  // in the other one.
  Record(main).editor->SetCursor({0, 5});
  ASSERT_TRUE(service.GoToDefinition()) << service.lastError;
  DocumentRecord* other = service.documents.FindByPath((root / "other.cpp").string());
  ASSERT_NE(other, nullptr) << service.lastError;
  EXPECT_EQ(service.documents.ActiveId(), other->id);
  EXPECT_EQ(other->editor->CursorPos().line, 1);
  EXPECT_EQ(other->editor->CursorPos().column, 8);  // after the tab and "int ", no selection
  EXPECT_FALSE(other->editor->HasSelection());
  EXPECT_EQ(service.navigationStatus, "");

}

TEST_F(CodeNavigationTest, AWaitingRequestIsCancelledByASwitchAndTimesOutAfterTwoMinutes) {
  // Time now moves only through Advance, so the two-minute limit is tested without waiting.
  service.languageClock = test::FakeClock;
  const std::string a = Open("a.cpp", "int one = 1;");
  const std::string b = Open("b.cpp", "int two = 2;");
  service.ActivateDocument(a);
  // Nothing has ticked the service since the files were opened, so their analysis is not ready and
  // the request is accepted but left waiting.
  ASSERT_TRUE(service.GoToDefinition());
  EXPECT_EQ(service.navigationStatus, "Waiting for symbol analysis...");
  service.ActivateDocument(b);
  // True means the waiting request has ended, here because the active document is no longer the
  // one it was made in.
  EXPECT_TRUE(service.PollBasicNavigation());
  EXPECT_EQ(service.navigationStatus, "Navigation cancelled: document or caret changed.");

  ASSERT_TRUE(service.GoToDefinition());
  // 119000 milliseconds is still inside the limit and the poll reports nothing; the next 2000
  // bring the total to 121000, past 120000.
  test::Advance(119000);
  EXPECT_FALSE(service.PollBasicNavigation());
  test::Advance(2000);
  EXPECT_TRUE(service.PollBasicNavigation());
  EXPECT_EQ(service.navigationStatus, "Symbol analysis is not ready. Retry navigation.");
  // A time-out is reported through navigationStatus alone and leaves lastError empty.
  EXPECT_EQ(service.lastError, "");
}

TEST_F(CodeNavigationTest, OpenSearchMatchRefusesZeroStaleIdsAndEditedFiles) {
  test::WriteFile(root / "s.txt", "one\r\nfind me\r\n");
  service.SetWorkspaceFolders({root.str()});
  const uint64_t id = service.StartWorkspaceSearch("find", true);
  ASSERT_TRUE(test::WaitFor([&] { return service.PollWorkspaceSearch().has_value(); }));
  // Polling again after the wait still returns the finished result; reading it does not use it up.
  ASSERT_EQ(service.PollWorkspaceSearch()->matches.size(), 1u);
  // Matches are numbered from 1, so with one match both 0 and 2 are out of range, and id + 1 names
  // a search that was never started.
  EXPECT_FALSE(service.OpenSearchMatch(id, 0));
  EXPECT_FALSE(service.OpenSearchMatch(id + 1, 1));
  EXPECT_FALSE(service.OpenSearchMatch(id, 2));
  EXPECT_TRUE(service.OpenSearchMatch(id, 1));
  DocumentRecord* record = service.documents.FindByPath((root / "s.txt").string());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->editor->SelectedText(), "find");
  // Closes the document so that the next attempt has to go back to the file on disk.
  service.ForceCloseDocument(record->id);
  // "find" is still at the same place and only the word after it differs, yet the match counts as
  // stale. The refused call must not leave the file open either.
  test::WriteFile(root / "s.txt", "one\r\nfind you\r\n");
  EXPECT_FALSE(service.OpenSearchMatch(id, 1));
  EXPECT_EQ(service.documents.FindByPath((root / "s.txt").string()), nullptr);
}

TEST_F(CodeNavigationTest, TheNavigationLogRecord) {
  // Compares key names only, as the values depend on the build and the workspace.
  const auto keys = [](const nlohmann::json& record) {
    std::set<std::string> names;
    for (const auto& [key, value] : record.items()) names.insert(key);
    return names;
  };
  // With no document open, a "requested" step carries just the basic keys; the index details are
  // added once a step has failed.
  EXPECT_EQ(keys(service.SymbolNavigationRecord("definition", "requested", "")),
            (std::set<std::string>{"build", "action", "state", "message", "backend", "workspace", "file"}));
  const nlohmann::json failed = service.SymbolNavigationRecord("definition", "failed", "x");
  EXPECT_TRUE(failed.contains("index"));
  EXPECT_EQ(failed["backend"], "basic");

  std::string many;
  // Each line declares sym in a namespace of its own, n0 to n19, which makes twenty separate
  // candidates for one name.
  for (int i = 0; i < 20; ++i) many += "namespace n" + std::to_string(i) + " { int sym(int v" + std::to_string(i) + "); }\n";
  test::WriteFile(root / "many.cpp", many);
  const std::string longName(200, 'q');
  service.SetWorkspaceFolders({root.str()});
  const std::string a = Open("a.cpp", "#include \"many.h\"\nint x = sym(1) + " + longName + ";");
  ASSERT_TRUE(IndexReady());
  Record(a).editor->SetCursor({1, 9});
  nlohmann::json record = service.SymbolNavigationRecord("definition", "failed", "m");
  EXPECT_EQ(record["symbol"], "sym");
  // The count gives the full number of candidates while the list stops at 8, which keeps the
  // record small without hiding how many there were.
  EXPECT_EQ(record["indexed_candidate_count"], 20u);
  EXPECT_EQ(record["indexed_candidates"].size(), 8u);
  EXPECT_EQ(record["lookup_stage"], "indexed_but_not_resolved");
  // Taken from the text of the include line: the test writes many.cpp but no many.h.
  EXPECT_EQ(record["direct_includes"], nlohmann::json::array({"many.h"}));
  EXPECT_EQ(record["line"], 2);
  // The long name starts at column 17, so 20 is inside it. Its 200 letters are cut to 96 in the
  // record, and as nothing by that name is indexed the lookup stage changes.
  Record(a).editor->SetCursor({1, 20});
  record = service.SymbolNavigationRecord("definition", "timeout", "m");
  EXPECT_EQ(record["symbol"], std::string(96, 'q'));
  EXPECT_EQ(record["lookup_stage"], "no_indexed_declaration");

  IndexSnapshot snapshot;
  // These directories are never created, so the first listed one must report that it does not
  // exist. Of the 100, 64 are listed and the count still says 100.
  for (int i = 0; i < 100; ++i) snapshot.include_directories.push_back(root.str() + "/d" + std::to_string(i));
  const nlohmann::json status = IndexStatusJson(IndexStatus{}, snapshot);
  EXPECT_EQ(status["include_directories"].size(), 64u);
  EXPECT_EQ(status["include_directory_count"], 100u);
  EXPECT_EQ(status["include_directories"][0]["exists"], false);
}

TEST_F(CodeNavigationTest, TheNavigationLogRecordsIdentifierAtTheCaret) {
  const std::string a = Open("a.cpp", "int alpha = 1; // beta\nconst char* s = \"gamma\"; /* delta */");
  ASSERT_TRUE(service.ActivateDocument(a));
  const std::pair<TextPos, std::string> cases[] = {
      {{0, 4}, "alpha"}, {{0, 9}, "alpha"},  // on its first letter and directly after its last
      {{0, 19}, ""},      {{1, 29}, ""},      // inside a line and a block comment
      {{1, 18}, ""},                          // inside a string literal
  };
  for (const auto& [caret, symbol] : cases) {
    Record(a).editor->SetCursor(caret);
    const nlohmann::json record = service.SymbolNavigationRecord("definition", "failed", "m");
    EXPECT_EQ(record["symbol"], symbol) << caret.line << ":" << caret.column;
    // No workspace folder is set here, so a found name has no indexed declaration, while an empty
    // symbol is reported as a separate stage.
    EXPECT_EQ(record["lookup_stage"], symbol.empty() ? "no_identifier_at_caret" : "no_indexed_declaration");
  }

  // Above 4 MiB there is no identifier scan, but a failed step still shows the index.
  const std::string big = Open("big.cpp", "int alpha = 1;\n" + std::string(4194304, ' '));
  ASSERT_TRUE(service.ActivateDocument(big));
  ASSERT_TRUE(Record(big).language.analysisLimited);
  // The caret is on "alpha" again, a name that is found at this place in the small file, so the
  // size alone explains the keys missing below. The text is 4 MiB of blanks plus 15 bytes.
  Record(big).editor->SetCursor({0, 4});
  const nlohmann::json record = service.SymbolNavigationRecord("definition", "failed", "m");
  for (const char* absent : {"symbol", "direct_includes", "indexed_candidates", "indexed_candidate_count", "lookup_stage"})
    EXPECT_FALSE(record.contains(absent)) << absent;
  EXPECT_TRUE(record.contains("index"));
  // The line comes from the caret and needs no scan of the text, so it is logged even for a file
  // this large.
  EXPECT_EQ(record["line"], 1);
}

}  // namespace
}  // namespace drelk
