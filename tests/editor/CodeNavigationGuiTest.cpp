// Go to definition in a real window over a generated two-file workspace: once through a real
// clangd session and once with clangd off, through the basic analysis and the index. Both
// land on the same name in the header; clangd selects it, the basic backend puts the caret at
// its start.
#include <gtest/gtest.h>

#include <filesystem>

#include "EditorWindowFixture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

class CodeNavigationGui : public test::EditorWindowFixture {
 protected:
  void SetUp() override {
    EditorWindowFixture::SetUp();
    test::WriteCompileCommands(root.path(), {"main.cpp"});
    test::WriteFile(root / "geometry.h",
                    "#pragma once\n\n// Area of a rectangle.\ninline int area(int width, int height) {\n"
                    "  return width * height;\n}\n");
    test::WriteFile(root / "main.cpp", "#include \"geometry.h\"\n\nint main() {\n  return area(3, 4);\n}\n");
  }
  // Opens main.cpp, puts the caret on the call of area and goes to its definition.
  std::string GoFromMain(bool clangd) {
    const std::string main = service.OpenDocument((root / "main.cpp").string(), false);
    EXPECT_TRUE(FrameUntil([&] {
      return Analysed(main) && Record(main).language.clangdManaged == clangd && service.workspaceIndex->Status().ready;
    })) << service.clangd.statusText;
    Record(main).editor->SetCursor({3, 10});
    EXPECT_TRUE(service.GoToDefinition()) << service.lastError;
    return main;
  }
};

TEST_F(CodeNavigationGui, ClangdAndTheBasicBackendLandOnTheSameNameInTheHeader) {
  const std::string headerPath = (root / "geometry.h").string();
  service.SetCompilerConfiguration({"/usr/bin/clangd", "", root.str(), {}}, true);
  service.SetWorkspaceFolders({root.str()});
  const std::string main = GoFromMain(true);
  ASSERT_TRUE(FrameUntil([&] {
    const DocumentRecord* header = service.documents.FindByPath(headerPath);
    return service.definitionRequest == 0 && header && service.documents.ActiveId() == header->id;
  })) << service.clangdNavigationStatus;
  Frame();
  test::SaveTestShot(fs::current_path(), "navigation-clangd", fbWidth, fbHeight, pixels);
  DocumentRecord* header = service.documents.FindByPath(headerPath);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(service.clangdNavigationStatus, "");
  EXPECT_EQ(header->editor->SelectedText(), "area");
  const TextPos clangdStart = header->editor->selection_start;
  const TextPos clangdEnd = header->editor->selection_end;
  EXPECT_EQ(clangdStart.line, 3);
  EXPECT_EQ(clangdStart.column, 11);
  EXPECT_EQ(clangdEnd.column, 15);

  // clangd off: both documents closed, the same request through the basic analysis.
  ASSERT_TRUE(service.CloseDocuments({header->id, main}, true));
  service.SetCompilerConfiguration({"/usr/bin/clangd", "", root.str(), {}}, false);
  GoFromMain(false);
  ASSERT_TRUE(FrameUntil([&] {
    const DocumentRecord* opened = service.documents.FindByPath(headerPath);
    return !service.pendingNavigation && opened && service.documents.ActiveId() == opened->id;
  })) << service.navigationStatus;
  Frame();
  test::SaveTestShot(fs::current_path(), "navigation-basic", fbWidth, fbHeight, pixels);
  header = service.documents.FindByPath(headerPath);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(service.navigationStatus, "");
  EXPECT_FALSE(header->editor->HasSelection());
  EXPECT_EQ(header->editor->CursorPos().line, clangdStart.line);
  EXPECT_EQ(header->editor->CursorPos().column, clangdStart.column);
  EXPECT_EQ(service.DocumentAnalysisStatus(header->id).backend, "basic");
}

}  // namespace
}  // namespace drelk
