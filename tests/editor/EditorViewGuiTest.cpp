// The editor view in a real GLFW window: a document drawn through EditorService::Render with
// typing, the first frame's focus hand-over, the scroll query, and real `git diff` output of a
// C file drawn by RenderDiffEditor in the palette's keyword colour.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "../ui/ImGuiTestWindow.h"
#include "code/Lexer.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "imgui_internal.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 400;

class EditorViewGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window) << "no display: " << test::GlTestWindow::LastError();
    ImGui::GetIO().ConfigInputTrickleEventQueue = false;
  }
  void Frame(const std::function<void()>& body) {
    window.Frame(
        [&] {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
          ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
          body();
          ImGui::End();
        },
        [&] { pixels = window.ReadPixels(fb_width, fb_height); });
  }
  int CountColour(uint32_t packed) const {
    const int r = static_cast<int>(packed & 0xFF), g = static_cast<int>((packed >> 8) & 0xFF),
              b = static_cast<int>((packed >> 16) & 0xFF);
    int n = 0;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
      if (pixels[i] == r && pixels[i + 1] == g && pixels[i + 2] == b) ++n;
    return n;
  }

  test::ImGuiTestWindow window{kWidth, kHeight};
  EditorService service;
  std::vector<uint8_t> pixels;
  int fb_width = 0, fb_height = 0;
};

TEST_F(EditorViewGui, RenderTypesFocusesAndReportsScroll) {
  const std::string id = service.NewUntitledBuffer();
  DocumentRecord* record = service.documents.FindById(id);
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(service.Render("buf:none"));
  EXPECT_FALSE(service.ScrollPosition(id).available);  // never drawn

  // The first frame takes the focus and drops its key; the next one types.
  record->focusPending = true;
  ImGui::GetIO().AddInputCharacter('x');
  Frame([&] { service.Render(id); });
  EXPECT_FALSE(record->focusPending);
  EXPECT_EQ(service.DocumentText(id), "");
  ImGui::GetIO().AddInputCharacter('y');
  Frame([&] { service.Render(id); });
  EXPECT_EQ(service.DocumentText(id), "y");
  EXPECT_TRUE(record->dirty);
  EXPECT_EQ(record->language.editTracker.trackedRevision, static_cast<int64_t>(record->editor->text_revision));
  EXPECT_TRUE(record->language.derivedStale);  // the change was noted at the end of the frame
  Frame([&] { service.Render(id); });
  EXPECT_FALSE(record->language.derivedStale);  // no edit, no change noted
  EXPECT_NE(record->scrollWindowId, 0u);

  // Scroll query: no scroll range yet, then a long text.
  ScrollState state;
  Frame([&] {
    service.Render(id);
    state = service.ScrollPosition(id, 0.5f);
  });
  EXPECT_TRUE(state.available);
  EXPECT_EQ(state.fraction, 0.0f);
  std::string longText;
  for (int i = 0; i < 200; ++i) longText += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(service.SetDocumentText(id, longText));
  record->editor->no_scroll_past_end = 1;
  Frame([&] { service.Render(id); });
  Frame([&] {
    service.Render(id);
    state = service.ScrollPosition(id, 1.7f);
  });
  EXPECT_TRUE(state.available);
  EXPECT_GT(state.maximum, 1000.0f);
  EXPECT_EQ(state.fraction, 1.0f);
  Frame([&] {
    service.Render(id);
    state = service.ScrollPosition(id);
  });
  EXPECT_FLOAT_EQ(state.fraction, 1.0f);
  Frame([&] {
    service.Render(id);
    state = service.ScrollPosition(id, -3.0f);
  });
  EXPECT_EQ(state.fraction, 0.0f);
  Frame([&] {});
  EXPECT_FALSE(service.ScrollPosition(id).available);  // not drawn in this frame

  // A right click into the text asks for the context menu in that frame only.
  bool menu = false;
  test::ImGuiTestWindow::MouseMove(300, 100);
  Frame([&] { service.Render(id); });
  test::ImGuiTestWindow::MouseButton(1, true);
  Frame([&] { menu = service.Render(id); });
  EXPECT_TRUE(menu);
  test::ImGuiTestWindow::MouseButton(1, false);
  Frame([&] { menu = service.Render(id); });
  EXPECT_FALSE(menu);
}

// C as the diff tests colour it: the shared lexer with these keywords and // comments.
LanguageRules CRules(std::unordered_set<std::string> keywords) {
  LanguageRules c;
  c.lexer = kLexerCLike;
  c.keywords = std::move(keywords);
  c.line_comment = "//";
  return c;
}

DiffViewOptions DiffColours() {
  DiffViewOptions options;
  options.added = IM_COL32(40, 200, 60, 255);
  options.removed = IM_COL32(220, 50, 50, 255);
  options.added_bg = IM_COL32(20, 60, 30, 255);
  options.removed_bg = IM_COL32(70, 20, 20, 255);
  options.muted = IM_COL32(128, 128, 128, 255);
  options.selection = IM_COL32(40, 70, 140, 255);
  return options;
}

TEST_F(EditorViewGui, AMacroDefinedInThePatchIsColouredWhereItIsUsed) {
  // The lexer alone sees an identifier; the analysis of the side's lines knows the macro.
  const std::string patch =
      "--- a/m.c\n+++ b/m.c\n@@ -1,2 +1,4 @@\n+#define LIMITED_WIDTH 10\n int a;\n"
      "+int b = LIMITED_WIDTH + LIMITED_WIDTH + LIMITED_WIDTH;\n int c;\n";
  LanguageRegistry registry;
  registry.rules[".c"] = CRules({"int"});
  service.languages = &registry;
  const DiffViewOptions options = DiffColours();
  for (int i = 0; i < 3; ++i) Frame([&] { service.RenderDiffEditor(patch, "m.c", ImVec2(kWidth, kHeight), options); });
  test::SaveTestShot(fs::current_path(), "editor-diff-macro", fb_width, fb_height, pixels);
  const uint32_t macro = service.diffEditor.palette_base[29];
  EXPECT_GT(CountColour(macro), 40);
}

TEST_F(EditorViewGui, ATypeDeclaredInThePatchIsColouredWhereItIsUsed) {
  // The lexer alone sees identifiers; the declaration walk knows the namespace and the struct.
  const std::string patch =
      "--- a/w.cc\n+++ b/w.cc\n@@ -1,2 +1,5 @@\n+namespace geo { struct Widget { int size; }; }\n int a;\n"
      "+geo::Widget first, second;\n+geo::Widget third(geo::Widget other);\n int c;\n";
  LanguageRegistry registry;
  LanguageRules cxx;
  cxx.lexer = kLexerCLike;
  cxx.keywords = {"int", "namespace", "struct"};
  cxx.type_declarations = {"struct"};
  cxx.line_comment = "//";
  registry.rules[".cc"] = cxx;
  service.languages = &registry;
  DiffViewOptions options;
  options.added = IM_COL32(40, 200, 60, 255);
  options.removed = IM_COL32(220, 50, 50, 255);
  options.added_bg = IM_COL32(20, 60, 30, 255);
  options.removed_bg = IM_COL32(70, 20, 20, 255);
  options.muted = IM_COL32(128, 128, 128, 255);
  options.selection = IM_COL32(40, 70, 140, 255);
  for (int i = 0; i < 3; ++i) Frame([&] { service.RenderDiffEditor(patch, "w.cc", ImVec2(kWidth, kHeight), options); });
  test::SaveTestShot(fs::current_path(), "editor-diff-declarations", fb_width, fb_height, pixels);
  const uint32_t type = service.diffEditor.palette_base[21];
  EXPECT_GT(CountColour(type), 200);  // six names of a type or namespace, none of them a keyword
}

TEST_F(EditorViewGui, GitDiffOfACFileInTheKeywordColour) {
  test::TempDir dir;
  {
    std::ofstream(dir.path() / "old.c") << "int main(void) {\n  int a = 1;\n  return a;\n}\n";
    std::ofstream(dir.path() / "new.c") << "int main(void) {\n  int b = 2;\n  return b;\n}\n";
  }
  const test::ProgramResult diff = test::RunProgram(
      {"/usr/bin/git", "diff", "--no-index", "--no-color", "old.c", "new.c"}, {{"HOME", dir.str()}}, dir.str());
  ASSERT_EQ(diff.exitCode, 1) << diff.err;  // 1: the files differ
  ASSERT_NE(diff.out.find("+  int b = 2;"), std::string::npos) << diff.out;

  LanguageRegistry registry;
  registry.rules[".c"] = CRules({"int", "return", "void"});
  service.languages = &registry;
  const DiffViewOptions options = DiffColours();
  for (int i = 0; i < 3; ++i) Frame([&] { service.RenderDiffEditor(diff.out, "new.c", ImVec2(kWidth, kHeight), options); });
  test::SaveTestShot(fs::current_path(), "editor-diff-c", fb_width, fb_height, pixels);
  const uint32_t keyword = service.diffEditor.palette_base[1];
  EXPECT_GT(CountColour(keyword), 40);
  EXPECT_EQ(service.diffViews.size(), 1u);

  // A 3 MiB patch is shown as its first 1 MiB: the lines of exactly that prefix.
  std::string big;
  while (big.size() < 3 * 1048576) big += "+x\n";
  Frame([&] { service.RenderDiffEditor(big, "new.c", ImVec2(kWidth, kHeight), options); });
  const std::size_t shown = service.diffViews.begin()->second.lines().size();
  DiffView prefix;
  prefix.Update(big.substr(0, 1048576), "new.c", nullptr, 0);
  EXPECT_EQ(shown, prefix.lines().size());
  EXPECT_LT(shown, 400000u);

  // Eight scopes keep their views; a ninth empties the cache first.
  Frame([&] {
    for (int scope = 0; scope < 9; ++scope) {
      ImGui::PushID(scope);
      service.RenderDiffEditor(std::string(3 * 1048576, 'x'), "new.c", ImVec2(100, 50), options);
      ImGui::PopID();
    }
  });
  // The unscoped view and scopes 0 to 6 fill the cache; scope 7 empties it.
  EXPECT_EQ(service.diffViews.size(), 2u);
}

}  // namespace
}  // namespace drelk
