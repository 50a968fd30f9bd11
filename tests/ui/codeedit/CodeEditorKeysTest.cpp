// Key chords through ImGui's input events in real frames of a headless context: one table of
// chord and starting state to resulting state, paging by window height, composing and a
// read-only widget.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ui/codeedit/CodeEditor.h"
#include "imgui.h"

namespace drelk {
namespace {

class CodeEditorKeys : public ::testing::Test {
 protected:
  CodeEditorKeys() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~CodeEditorKeys() override { ImGui::DestroyContext(context_); }

  // One frame with the keys held down (modifiers included), the widget's keys handled in a
  // window of `height` pixels; then a frame with everything released.
  void Press(CodeEditor& editor, const std::vector<ImGuiKey>& keys, float height = 420.0f, const char* typed = "") {
    ImGuiIO& io = ImGui::GetIO();
    for (ImGuiKey key : keys) io.AddKeyEvent(key, true);
    io.AddInputCharactersUTF8(typed);
    Frame(editor, height, true);
    for (ImGuiKey key : keys) io.AddKeyEvent(key, false);
    Frame(editor, height, false);
  }
  void Frame(CodeEditor& editor, float height, bool handle) {
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(400, height));
    ImGui::Begin("editor");
    if (handle) editor.ProcessKeys();
    ImGui::End();
    ImGui::EndFrame();
  }

 private:
  ImGuiContext* context_;
};

TEST_F(CodeEditorKeys, ChordsTable) {
  struct Case {
    const char* name;
    std::string text;
    TextPos cursor;
    std::vector<ImGuiKey> keys;
    std::function<void(CodeEditor&)> check;
  };
  const std::vector<Case> cases = {
      {"Ctrl+End", "ab\ncd", {0, 1}, {ImGuiMod_Ctrl, ImGuiKey_End},
       [](CodeEditor& e) { EXPECT_EQ(e.cursor, (TextPos{1, 2})); }},
      {"Shift+Ctrl+Home", "ab\ncd", {1, 1}, {ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiKey_Home},
       [](CodeEditor& e) { EXPECT_EQ(e.SelectedText(), "ab\nc"); }},
      {"Home", "    foo", {0, 6}, {ImGuiKey_Home}, [](CodeEditor& e) { EXPECT_EQ(e.cursor, (TextPos{0, 0})); }},
      {"Alt+Backspace", "ab", {0, 2}, {ImGuiMod_Alt, ImGuiKey_Backspace},
       [](CodeEditor& e) { EXPECT_EQ(e.GetText(), "ab\n"); }},  // undoes the typed x
      {"Shift+Delete", "abc", {0, 0}, {ImGuiMod_Shift, ImGuiKey_Delete},
       [](CodeEditor& e) { EXPECT_EQ(e.GetText(), "c\n"); }},
      {"Insert", "abc", {0, 0}, {ImGuiKey_Insert}, [](CodeEditor& e) { EXPECT_TRUE(e.overwrite); }},
      {"Page Down", std::string(40, '\n'), {0, 0}, {ImGuiKey_PageDown},
       [](CodeEditor& e) { EXPECT_EQ(e.cursor.line, 16); }},  // floor(400 / 20) - 4
      {"Ctrl+A", "ab\nc", {0, 0}, {ImGuiMod_Ctrl, ImGuiKey_A},
       [](CodeEditor& e) { EXPECT_EQ(e.SelectedText(), "ab\nc"); }},
      {"Enter", "ab", {0, 1}, {ImGuiKey_Enter}, [](CodeEditor& e) { EXPECT_EQ(e.GetText(), "a\nb\n"); }},
      {"Ctrl+Left", "ab cd", {0, 5}, {ImGuiMod_Ctrl, ImGuiKey_LeftArrow},
       [](CodeEditor& e) { EXPECT_EQ(e.cursor, (TextPos{0, 3})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeEditor editor;
    editor.char_advance[1] = 20.0f;
    editor.SetText(c.text);
    editor.SetCursor(c.cursor);
    editor.anchor_start = editor.anchor_end = c.cursor;
    if (std::string(c.name) == "Alt+Backspace") editor.TypeChar('x', false);
    if (std::string(c.name) == "Shift+Delete") editor.SetSelection({0, 0}, {0, 2});
    Press(editor, c.keys);
    c.check(editor);
  }
}

TEST_F(CodeEditorKeys, PagingComposingAndReadOnly) {
  CodeEditor editor;
  editor.char_advance[1] = 20.0f;
  editor.SetText(std::string(10, '\n'));
  editor.SetCursor({5, 0});
  Press(editor, {ImGuiKey_PageUp}, 60.0f);  // the page is at least one row
  EXPECT_EQ(editor.cursor.line, 4);

  editor.ime_composing = true;
  Press(editor, {ImGuiKey_DownArrow}, 420.0f, "q");
  EXPECT_EQ(editor.cursor.line, 4);        // arrows wait while composing
  EXPECT_EQ(editor.lines[4].size(), 1u);   // committed characters are typed
  editor.ime_composing = false;

  editor.read_only = true;
  ImGui::GetIO().AddInputCharactersUTF8("z");
  ImGui::NewFrame();
  ImGui::Begin("editor");
  editor.ProcessKeys();
  EXPECT_EQ(ImGui::GetIO().InputQueueCharacters.Size, 1);  // left for someone else
  ImGui::End();
  ImGui::EndFrame();
  EXPECT_EQ(editor.lines[4].size(), 1u);
}

}  // namespace
}  // namespace drelk
