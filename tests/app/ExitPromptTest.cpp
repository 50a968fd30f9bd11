// The exit prompt's text: it names the documents with unsaved changes, as their tabs do, and
// counts those beyond the first ten.
#include "app/ExitPrompt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "editor/EditorService.h"
#include "support/TestSupport.h"
#include "ui/WorkbenchTestSupport.h"

namespace drelk {
namespace {

// The text the prompt draws in its second frame (the first only opens it).
std::string PromptText(EditorService& editor) {
  test::HeadlessImGui imgui;
  bool open = true, confirmed = false, failed = false;
  ExitPromptState state{open, confirmed, failed};
  std::string text;
  for (int frame = 0; frame < 2; ++frame) {
    imgui.Frame([&] {
      // Logging starts in the second frame only, so the buffer holds what the drawn prompt prints
      // and nothing from the opening frame.
      if (frame == 1) ImGui::LogToBuffer();
      ExitPrompt::Render(state, editor, true, nullptr);
      if (frame == 1) {
        // The buffer is copied out before LogFinish, which clears it; the other way round the
        // returned text would be empty.
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
      }
    });
  }
  return text;
}

TEST(ExitPrompt, NamesTheDocumentsWithUnsavedChanges) {
  test::TempDir dir;
  EditorService editor;
  test::WriteFile(dir / "kept.c", "int kept;\n");
  test::WriteFile(dir / "changed.c", "int changed;\n");
  editor.OpenDocument((dir / "kept.c").string(), false, "text");
  const std::string changed = editor.OpenDocument((dir / "changed.c").string(), false, "text");
  // The new text differs from the file on disk, which makes this document unsaved, while kept.c
  // stays as it was opened and must not be named.
  ASSERT_TRUE(editor.ReplaceDocumentText(changed, "int changed = 1;\n"));
  const std::string draft = editor.NewUntitledBuffer();
  ASSERT_TRUE(editor.ReplaceDocumentText(draft, "draft"));

  const std::string text = PromptText(editor);
  EXPECT_NE(text.find("Save your changes before exiting?"), std::string::npos) << text;
  EXPECT_NE(text.find("changed.c"), std::string::npos) << text;
  EXPECT_NE(text.find("Untitled-1"), std::string::npos) << text;
  EXPECT_EQ(text.find("kept.c"), std::string::npos) << text;
  EXPECT_EQ(text.find("(+"), std::string::npos) << text;

  // Ten more drafts make twelve unsaved documents: changed.c and Untitled-1 to Untitled-11. The
  // ten named are changed.c and Untitled-1 to Untitled-9, so Untitled-10 and Untitled-11 are left
  // to the count, "(+2)".
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(editor.ReplaceDocumentText(editor.NewUntitledBuffer(), "more"));
  const std::string many = PromptText(editor);
  EXPECT_NE(many.find("Untitled-9"), std::string::npos) << many;
  EXPECT_EQ(many.find("Untitled-10"), std::string::npos) << many;
  EXPECT_NE(many.find("(+2)"), std::string::npos) << many;
}

}  // namespace
}  // namespace drelk
