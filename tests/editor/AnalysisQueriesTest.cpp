// The read side of a document's analysis through the basic analysis of real files: status,
// the symbol at the caret, hover text, and file version tags of real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "LanguageFixtures.h"
#include "code/ContentHash.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

class AnalysisQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::AddCppLanguage(registry);
    service.languages = &registry;
  }
  std::string OpenAnalysed(const std::string& name, const std::string& text) {
    test::WriteFile(dir / name, text);
    const std::string id = service.OpenDocument((dir / name).string(), false);
    EXPECT_TRUE(test::WaitFor([&] {
      service.TickLanguageServices();
      return service.DocumentAnalysisStatus(id).ready;
    }));
    return id;
  }
  std::string SymbolNameAt(const std::string& id, TextPos caret) {
    service.documents.FindById(id)->editor->SetCursor(caret);
    const std::optional<Symbol> symbol = service.SymbolAtCaret(id);
    return symbol ? symbol->name : "-";
  }

  test::TempDir dir;
  LanguageRegistry registry;
  EditorService service;
};

TEST_F(AnalysisQueriesTest, SymbolAtCaretAtIdentifierEndsAndTheEndOfTheText) {
  const std::string id = OpenAnalysed("a.cpp", "int value = 1;\nint other = value");
  struct Case {
    TextPos caret;
    std::string name;
  } cases[] = {
      {{0, 4}, "value"}, {{0, 9}, "value"},   // inside, and right after it before a blank
      {{1, 17}, "value"},                      // the very end of the text
      {{1, 4}, "other"}, {{0, 0}, "-"},        // a keyword is no symbol
      {{0, 12}, "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(SymbolNameAt(id, c.caret), c.name) << c.caret.line << ":" << c.caret.column;
  const std::optional<Symbol> symbol = service.SymbolAtCaret(id);
  EXPECT_EQ(service.SymbolAtCaret("buf:none"), std::nullopt);

  service.documents.FindById(id)->editor->SetCursor({0, 4});
  ASSERT_TRUE(service.SymbolAtCaret(id));
  EXPECT_EQ(service.SymbolAtCaret(id)->file, (dir / "a.cpp").string());  // declared here

  // After an edit and before its analysis nothing is ready.
  test::TypeAtEnd(service, *service.documents.FindById(id), ";");
  EXPECT_FALSE(service.DocumentAnalysisStatus(id).ready);
  EXPECT_TRUE(service.DocumentAnalysisStatus(id).symbols.empty());
  EXPECT_EQ(service.SymbolAtCaret(id), std::nullopt);
}

TEST_F(AnalysisQueriesTest, HoverTextOfSymbolsDiagnosticsAndLineEnds) {
  const std::string id = OpenAnalysed("h.cpp", "int value = 1;\nint other = value;");
  const std::string hover = service.HoverText(id, 1, 13);
  EXPECT_NE(hover.find("value"), std::string::npos) << hover;
  EXPECT_NE(hover.find((dir / "h.cpp").string() + ":1"), std::string::npos) << hover;
  EXPECT_EQ(service.HoverText(id, 1, 13), hover);  // from the cache
  EXPECT_EQ(service.HoverText(id, 0, 14), "");     // the line feed
  EXPECT_EQ(service.HoverText(id, -1, 0), "");
  service.documents.FindById(id)->language.analysis.diagnostics.push_back({1, 3, "odd"});
  EXPECT_EQ(service.HoverText(id, 0, 1), "odd");  // no symbol there: the diagnostic
}

TEST_F(AnalysisQueriesTest, AHeaderSymbolHoversFromTheIndexedFileButNotWhileTheHeaderHasUnsavedEdits) {
  const std::string header = "int limit = 3;\n";
  test::WriteFile(dir / "util.h", header);
  auto record = std::make_shared<IndexFile>();
  record->path = "util.h";
  record->hash = ContentHashHex(header);
  record->size = header.size();
  const std::shared_ptr<const IndexFile> indexed = record;
  // The same record every pass, so a pass that finds nothing new keeps the snapshot.
  const auto aside = std::make_shared<const SetAsideRecord>(*indexed);
  service.workspaceIndex->SetPassHookForTesting([indexed, aside](IndexPassWork& work) {
    work.snapshot.files["util.h"] = indexed;
    work.records["util.h"] = aside;
  });
  // The source is there before the index starts and the index is idle before it is opened: a
  // snapshot published after the analysis would make that analysis stale, and hover empty.
  const std::string source = "int x = limit;";
  test::WriteFile(dir / "main.cpp", source);
  service.SetWorkspaceFolders({dir.str()});
  ASSERT_TRUE(test::WaitFor([&] {
    const IndexStatus status = service.workspaceIndex->Status();
    return service.workspaceIndex->Snapshot()->files.count("util.h") == 1 && status.ready && !status.scanning;
  }));
  const std::string id = service.OpenDocument((dir / "main.cpp").string(), false);
  ASSERT_TRUE(test::TickUntil(service, [&] { return service.DocumentAnalysisStatus(id).ready; }));
  Symbol limit;
  limit.name = "limit";
  limit.kind = kTokenVariable;
  limit.begin = 4;
  limit.end = 9;
  limit.occurrences = {{8, 13}};
  limit.file = (dir / "util.h").string();
  auto& symbols = service.documents.FindById(id)->language.analysis.symbols;
  symbols.insert(symbols.begin(), limit);

  const std::string hover = service.HoverText(id, 0, 9);
  EXPECT_EQ(hover, "variable  limit\n" + (dir / "util.h").string() + ":1");
  const std::string headerId = service.OpenDocument((dir / "util.h").string(), false);
  EXPECT_EQ(service.HoverText(id, 0, 9), hover);  // open but clean: still the same text
  test::TypeAtEnd(service, *service.documents.FindById(headerId), " ");
  EXPECT_EQ(service.HoverText(id, 0, 9), "");  // the header's tag changed: no cached text
}

TEST_F(AnalysisQueriesTest, FileVersionTagFollowsWritesTouchAndUnsavedEdits) {
  const std::string path = (dir / "t.cpp").string();
  test::WriteFile(path, "int a;");
  const std::string first = service.FileVersionTag(path);
  EXPECT_EQ(first.substr(first.find(':')), ":6:clean");
  test::WriteFile(path, "int ab;");
  const std::string written = service.FileVersionTag(path);
  EXPECT_NE(written, first);
  EXPECT_EQ(written.substr(written.find(':')), ":7:clean");
  ASSERT_EQ(test::RunProgram({"/usr/bin/touch", "-d", "2001-02-03 04:05:06.7 UTC", path}).exitCode, 0);
  // 2001-02-03 04:05:06.7 UTC in 100 ns units since 1601.
  EXPECT_EQ(service.FileVersionTag(path), "126256467067000000:7:clean");
  const std::string id = service.OpenDocument(path, false);
  test::TypeAtEnd(service, *service.documents.FindById(id), " ");
  EXPECT_EQ(service.FileVersionTag(path), "126256467067000000:7:dirty");
  EXPECT_EQ(service.FileVersionTag((dir / "missing").string()), "unavailable");
  EXPECT_EQ(service.FileVersionTag(""), "");
}

}  // namespace
}  // namespace drelk
