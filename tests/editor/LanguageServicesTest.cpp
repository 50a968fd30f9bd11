// The per-frame language side against the system's clangd on a temporary workspace with a
// compilation database: which documents clangd serves, semantic colours, stale results,
// and a restart when the folder order changes. One clangd session serves the cases that
// need one.
#include <gtest/gtest.h>

#include "LanguageFixtures.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

class LanguageServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::AddCppLanguage(registry);
    service.languages = &registry;
  }
  std::string Open(const std::string& name, const std::string& text) {
    test::WriteFile(root / name, text);
    return service.OpenDocument((root / name).string(), false);
  }
  DocumentRecord& Record(const std::string& id) { return *service.documents.FindById(id); }
  int64_t Revision(const std::string& id) { return static_cast<int64_t>(Record(id).editor->text_revision); }
  bool TickUntil(const std::function<bool()>& done, int seconds = 60) {
    return test::TickUntil(service, done, seconds);
  }

  test::TempDir root;
  test::TempDir other;
  LanguageRegistry registry;
  EditorService service;
};

TEST_F(LanguageServicesTest, RealClangdServesCppDocumentsAndRestartsWhenFoldersAreReordered) {
  const std::string source = "int twice(int value) { return value * 2; }\nint main() { return twice(3); }";
  test::WriteCompileCommands(root.path(), {"a.CPP"});
  service.SetCompilerConfiguration({"/usr/bin/clangd", "", root.str(), {}}, true);
  service.SetWorkspaceFolders({root.str(), other.str()});
  const std::string a = Open("a.CPP", source);
  const std::string plain = Open("plain.cpp", "int x;");
  Record(plain).languageMode = "plain";
  const std::string big = Open("big.cpp", "int y;\n" + std::string(4194304, ' '));
  service.ActivateDocument(a);

  ASSERT_TRUE(TickUntil([&] { return Record(a).language.completedRevision == Revision(a); }))
      << service.clangd.statusText;
  EXPECT_TRUE(Record(a).language.clangdManaged);  // the extension is compared in lower case
  EXPECT_EQ(service.DocumentAnalysisStatus(a).backend, "clangd");
  EXPECT_EQ(Record(a).editor->AnalysisIndexAt(0, 4), 22);   // twice: a function
  EXPECT_EQ(Record(a).editor->AnalysisIndexAt(0, 14), 24);  // value: a parameter
  EXPECT_EQ(Record(a).editor->AnalysisIndexAt(0, 0), 1);    // int: a keyword
  EXPECT_FALSE(Record(a).language.analysis.bracket_pairs.empty());  // from the basic analysis
  EXPECT_FALSE(Record(plain).language.clangdManaged);
  EXPECT_TRUE(Record(big).language.analysisLimited);
  EXPECT_FALSE(Record(big).language.clangdManaged);

  // Highlights of the symbol at the caret and hover text come from clangd's answers.
  Record(a).editor->SetCursor({0, 16});
  ASSERT_TRUE(TickUntil([&] {
    service.UpdateCaretHighlights(Record(a));
    return Record(a).editor->BackgroundRuns(26).size() == 2;
  }));
  EXPECT_EQ(Record(a).editor->BackgroundRuns(26)[1].start, 30);
  std::string hover;
  ASSERT_TRUE(TickUntil([&] { return !(hover = service.HoverText(a, 0, 5)).empty(); }));
  EXPECT_NE(hover.find("twice"), std::string::npos) << hover;
  EXPECT_LE(service.clangdRequests.size(), 2u);  // one highlight and one hover at most in flight

  // Two edits between updates: whatever clangd answers for the first is never applied.
  test::TypeAtEnd(service, Record(a), "\n");
  service.TickLanguageServices();
  const int64_t first = Revision(a);
  test::TypeAtEnd(service, Record(a), "int third;");
  ASSERT_TRUE(TickUntil([&] {
    EXPECT_NE(Record(a).language.completedRevision, first);
    return Record(a).language.completedRevision == Revision(a);
  }));
  EXPECT_EQ(Record(a).editor->AnalysisIndexAt(2, 4), 23);  // third: a variable

  // The same folders in another order restart clangd on the new first folder.
  ClangdSession* old = service.clangd.Session();
  const uint64_t generation = service.workspaceGeneration;
  service.SetWorkspaceFolders({other.str(), root.str()});
  EXPECT_EQ(service.workspaceGeneration, generation + 1);
  service.TickLanguageServices();
  EXPECT_NE(service.clangd.Session(), old);
  EXPECT_NE(service.clangd.Session(), nullptr);
  EXPECT_TRUE(Record(a).language.clangdManaged);
  EXPECT_EQ(Record(a).language.clangdSentRevision, Revision(a));  // submitted again at once
}

TEST_F(LanguageServicesTest, WithoutClangdCppDocumentsGetTheBasicAnalysis) {
  service.SetWorkspaceFolders({root.str()});
  const std::string a = Open("a.cpp", "int twice(int value) { return value * 2; }");
  ASSERT_TRUE(TickUntil([&] { return service.DocumentAnalysisStatus(a).ready; }));
  EXPECT_FALSE(Record(a).language.clangdManaged);
  EXPECT_EQ(service.DocumentAnalysisStatus(a).status, "Basic analysis");
  EXPECT_EQ(service.clangd.statusText, "C++: basic analysis (clangd disabled)");
  EXPECT_EQ(Record(a).editor->AnalysisIndexAt(0, 14), 24);  // the basic analysis knows parameters too
}

}  // namespace
}  // namespace drelk
