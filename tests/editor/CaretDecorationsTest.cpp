// What the caret decorates, through the basic analysis of real documents and settings files:
// references and text occurrences, bracket pairs, diagnostics; the include settings; and the
// index-update events.
#include <gtest/gtest.h>

#include "LanguageFixtures.h"
#include "base/EventBus.h"
#include "services/SettingsStore.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

// The members are wired together by raw pointers in SetUp. The service is declared last, so it is
// destroyed first, while the registry, the settings store and the temporary folder it works with
// still exist.
class CaretDecorationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::AddCppLanguage(registry);
    service.languages = &registry;
    service.settings = &settings;
    Settings(nlohmann::json::object());
  }
  // Replaces the whole user file, so keys of an earlier call are gone unless they are repeated.
  // The new values are loaded into the store here, but nothing is redrawn or re-applied: a test
  // must call UpdateCaretHighlights or tick the service to see the effect there.
  void Settings(const nlohmann::json& editor) {
    test::WriteFile(dir / "user.json", nlohmann::json{{"editor", editor}}.dump());
    settings.Load((dir / "user.json").string(), (dir / "workspace.json").string());
  }
  // Ticks the service inside the wait, so that the analysis can move on to ready. A timeout is an
  // EXPECT because ASSERT macros cannot be used in a function that returns a value; the test then
  // goes on with the id.
  std::string OpenAnalysed(const std::string& name, const std::string& text) {
    test::WriteFile(dir / name, text);
    const std::string id = service.OpenDocument((dir / name).string(), false);
    EXPECT_TRUE(test::WaitFor([&] {
      service.TickLanguageServices();
      return service.DocumentAnalysisStatus(id).ready;
    }));
    return id;
  }
  // Caret at (line, column), then one draw's decorations; the runs of one palette index.
  std::vector<std::tuple<int32_t, int32_t, int32_t>> Runs(const std::string& id, TextPos caret, int32_t index) {
    // The id must belong to an open document, since the lookup result is dereferenced at once.
    DocumentRecord& record = *service.documents.FindById(id);
    record.editor->SetCursor(caret);
    service.UpdateCaretHighlights(record);
    std::vector<std::tuple<int32_t, int32_t, int32_t>> out;
    for (const OverlayRange& run : record.editor->BackgroundRuns(index)) out.emplace_back(run.line, run.start, run.end);
    return out;
  }
  using Runs3 = std::vector<std::tuple<int32_t, int32_t, int32_t>>;

  test::TempDir dir;
  LanguageRegistry registry;
  SettingsStore settings;
  EditorService service;
};

TEST_F(CaretDecorationsTest, ReferencesFollowTheCaretAndBracketsOnlyBeforeThem) {
  const std::string id = OpenAnalysed("a.cpp", "int f(int value) {\n  return value + 1;\n}");
  // In "int f(int value) {" the parameter fills columns 10 to 14, and after "  return " its use
  // fills 9 to 13. Index 26 carries semantic references, 27 text occurrences and 28 bracket pairs.
  const Runs3 both = {{0, 10, 15}, {1, 9, 14}};
  EXPECT_EQ(Runs(id, {0, 15}, 26), both);  // right after the identifier: closed at both ends
  EXPECT_EQ(Runs(id, {1, 9}, 26), both);
  EXPECT_EQ(Runs(id, {0, 5}, 28), (Runs3{{0, 5, 6}, {0, 15, 16}}));  // before "("
  EXPECT_TRUE(Runs(id, {0, 16}, 28).empty());                        // after ")"
  EXPECT_TRUE(Runs(id, {1, 2}, 26).empty());                         // on a keyword

  Settings({{"referenceHighlight", "off"}, {"bracketMatch", "ON"}});  // capitals turn brackets off
  EXPECT_TRUE(Runs(id, {0, 15}, 26).empty());
  EXPECT_TRUE(Runs(id, {0, 5}, 28).empty());
  Settings({{"referenceHighlight", "Semantic"}});  // no known value: semantic
  EXPECT_EQ(Runs(id, {0, 15}, 26), both);
}

TEST_F(CaretDecorationsTest, TextModeFindsOccurrencesOfTheWordInsideLongerWords) {
  Settings({{"referenceHighlight", "text"}});
  const std::string id = OpenAnalysed("b.cpp", "int id = width;\nint abc123 = abc;");
  // "width" starts at column 9, so its "id" is the run from 10 to 12.
  EXPECT_EQ(Runs(id, {0, 4}, 27), (Runs3{{0, 4, 6}, {0, 10, 12}}));  // "id" and the id of "width"
  EXPECT_TRUE(Runs(id, {1, 8}, 27).empty());                         // on the digits: no word
  EXPECT_EQ(Runs(id, {1, 4}, 27), (Runs3{{1, 4, 7}, {1, 13, 16}}));  // the letters only
}

TEST_F(CaretDecorationsTest, DiagnosticsFollowTheSettingAndLargeOrUntitledDocumentsShowNothing) {
  const std::string id = OpenAnalysed("c.cpp", "int f(int value) {\n  return value;\n}");
  DocumentRecord& record = *service.documents.FindById(id);
  // Planted by hand, so the test does not depend on the basic analysis finding a fault in this
  // valid code.
  record.language.analysis.diagnostics.push_back({2, 5, "something odd"});
  service.UpdateCaretHighlights(record);
  EXPECT_EQ(record.editor->UnderlineAt(0, 3), 34);
  // Compared with the record's own list rather than with 1, so diagnostics from the analysis
  // itself would not matter.
  EXPECT_EQ(service.DocumentDiagnostics(id).size(), record.language.analysis.diagnostics.size());
  // The underline stays until the next highlight update takes it away, whereas DocumentDiagnostics
  // is checked through its own call.
  Settings({{"diagnostics", "off"}});
  service.UpdateCaretHighlights(record);  // the next draw
  EXPECT_EQ(record.editor->UnderlineAt(0, 3), kNoPaletteIndex);
  EXPECT_TRUE(service.DocumentDiagnostics(id).empty());
  Settings(nlohmann::json::object());

  // The first line has 11 characters with its line break, so the file is 4194315 bytes, just over
  // 4 MiB.
  test::WriteFile(dir / "big.cpp", "int value;\n" + std::string(4194304, ' '));
  const std::string big = service.OpenDocument((dir / "big.cpp").string(), false);
  service.TickLanguageServices();
  DocumentRecord& large = *service.documents.FindById(big);
  // A highlight is set on "value" first, so the empty result below shows that the update clears
  // old decorations and does not merely add none.
  large.editor->SetBackgroundHighlights({{0, 4, 9, 26}});
  EXPECT_TRUE(Runs(big, {0, 6}, 26).empty());

  const std::string untitled = service.NewUntitledBuffer();
  EXPECT_FALSE(service.DiagnosticsEnabled(*service.documents.FindById(untitled)));
}

TEST_F(CaretDecorationsTest, IncludeSettingsTable) {
  // A list with one entry that is not a string is dropped whole: ["inc", 3] gives no folders, not
  // just "inc". A bare string or null gives none either. Discovery is switched off by the exact
  // lower-case "explicit"; "Explicit" and 0 leave it automatic.
  struct Case {
    nlohmann::json editor;
    std::vector<std::string> directories;
    bool automatic;
  } cases[] = {
      {nlohmann::json::object(), {}, true},
      {{{"extraIncludeDirectories", {"inc", "/opt/x"}}}, {"inc", "/opt/x"}, true},
      {{{"extraIncludeDirectories", nlohmann::json::array({"inc", 3})}}, {}, true},
      {{{"extraIncludeDirectories", "inc"}}, {}, true},
      {{{"extraIncludeDirectories", nullptr}}, {}, true},
      {{{"includeDiscovery", "explicit"}}, {}, false},
      {{{"includeDiscovery", "Explicit"}}, {}, true},
      {{{"includeDiscovery", 0}}, {}, true},
  };
  for (const Case& c : cases) {
    Settings(c.editor);
    const IncludeSettings read = service.ReadIncludeSettings();
    EXPECT_EQ(read.extra_directories, c.directories) << c.editor.dump();
    EXPECT_EQ(read.automatic_discovery, c.automatic) << c.editor.dump();
  }
  // Without a settings store the read falls back to automatic discovery.
  service.settings = nullptr;
  EXPECT_TRUE(service.ReadIncludeSettings().automatic_discovery);
}

TEST_F(CaretDecorationsTest, ExtraIncludeFoldersFromTheWorkspaceFileAreMarkedSo) {
  const nlohmann::json entry = {{"editor", {{"extraIncludeDirectories", {"${HOME}/inc"}}}}};
  test::WriteFile(dir / "user.json", entry.dump());
  test::WriteFile(dir / "workspace.json", "{}");
  settings.Load((dir / "user.json").string(), (dir / "workspace.json").string());
  EXPECT_FALSE(service.ReadIncludeSettings().extra_directories_from_workspace);
  // The user file is emptied before the reload, so the folder can come from the workspace file
  // alone.
  test::WriteFile(dir / "user.json", "{}");
  test::WriteFile(dir / "workspace.json", entry.dump());
  settings.Load((dir / "user.json").string(), (dir / "workspace.json").string());
  const IncludeSettings read = service.ReadIncludeSettings();
  // The variable comes back as written; this read does not expand it.
  EXPECT_EQ(read.extra_directories, std::vector<std::string>{"${HOME}/inc"});
  EXPECT_TRUE(read.extra_directories_from_workspace);
}

TEST_F(CaretDecorationsTest, AChangedIncludeSettingReappliesTheFoldersAtTheNextTickOnly) {
  service.SetWorkspaceFolders({dir.str()});
  service.TickLanguageServices();
  // A tick that re-applies the folders leaves the clangd fingerprint empty for the next one.
  EXPECT_FALSE(service.clangd.fingerprint.empty());
  // Loading the settings does not touch the service; the difference is noticed by the tick that
  // follows.
  Settings({{"includeDiscovery", "explicit"}});
  service.TickLanguageServices();
  EXPECT_TRUE(service.clangd.fingerprint.empty());
  EXPECT_FALSE(service.automaticIncludeDiscovery);
  service.TickLanguageServices();  // the same value again: nothing
  EXPECT_FALSE(service.clangd.fingerprint.empty());
  // The discovery value is repeated because Settings replaces the file. Only the folder list
  // therefore differs from what the last tick saw.
  Settings({{"includeDiscovery", "explicit"}, {"extraIncludeDirectories", {"inc"}}});
  service.TickLanguageServices();
  EXPECT_EQ(service.extraIncludeDirectories, std::vector<std::string>{"inc"});
}

TEST_F(CaretDecorationsTest, OneChangedRecordGivesOneIndexUpdateAndARemovedFileSaysSo) {
  EventBus bus;
  service.eventBus = &bus;
  std::vector<nlohmann::json> events;
  auto subscription = bus.Subscribe("index.shard_updated", [&](const nlohmann::json& payload) { events.push_back(payload); });
  // Each call makes a new record, so two calls with the same path give different objects.
  const auto file = [](const std::string& path) {
    auto record = std::make_shared<IndexFile>();
    record->path = path;
    return std::shared_ptr<const IndexFile>(record);
  };
  auto first = std::make_shared<IndexSnapshot>();
  first->revision = 1;
  first->files = {{"a.cpp", file("a.cpp")}, {"b.h", file("b.h")}};
  EXPECT_TRUE(service.PublishIndexUpdates(first));
  EXPECT_EQ(events.size(), 2u);  // no earlier snapshot: every file
  // Publishing the same snapshot again reports that there was nothing to send.
  EXPECT_FALSE(service.PublishIndexUpdates(first));

  events.clear();
  // Copying the snapshot copies the shared pointers, so both snapshots hold the very same record
  // for "a.cpp".
  auto second = std::make_shared<IndexSnapshot>(*first);
  second->revision = 2;
  // The new record has the same path and no other field set, yet being another object is enough to
  // count as changed. "a.cpp" keeps its pointer and gives no event, although the snapshot's
  // revision rose.
  second->files["b.h"] = file("b.h");
  EXPECT_TRUE(service.PublishIndexUpdates(second));
  EXPECT_EQ(events, (std::vector<nlohmann::json>{{{"file", "b.h"}, {"removed", false}, {"revision", 2}}}));

  events.clear();
  auto third = std::make_shared<IndexSnapshot>(*second);
  third->revision = 3;
  third->files.erase("a.cpp");
  EXPECT_TRUE(service.PublishIndexUpdates(third));
  // A removed file is reported with the revision of the snapshot that no longer has it, here 3.
  EXPECT_EQ(events, (std::vector<nlohmann::json>{{{"file", "a.cpp"}, {"removed", true}, {"revision", 3}}}));
}

}  // namespace
}  // namespace drelk
