// The widget's keyboard: the frame's presses and typed characters in the order they came; for
// each press the fixed chords are tested in order, the first match running.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/codeedit/CodeEditor.h"
#include "ui/InputQueue.h"
#include "imgui.h"
#include "imgui_internal.h"

namespace drelk {

int32_t CodeEditor::PageRows() const {
  const float lineHeight = char_advance[1];
  if (lineHeight <= 0.0f) return 0;
  return static_cast<int32_t>(std::floor((ImGui::GetWindowHeight() - 20.0f) / lineHeight));
}

void CodeEditor::ProcessKeys() {
  if (!ImGui::IsWindowFocused()) return;
  // The caret keys are the widget's: unowned, they also reach the GUI's keyboard navigation,
  // which scrolls a window without items on its own (End to the bottom, Down by a step), and the
  // view jumps away from the caret. Owned from frame to frame, as long as the focus stays.
  const ImGuiID owner = ImGui::GetCurrentWindow()->ID;
  for (const ImGuiKey key : {ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow, ImGuiKey_RightArrow,
                             ImGuiKey_PageUp, ImGuiKey_PageDown, ImGuiKey_Home, ImGuiKey_End})
    ImGui::SetKeyOwner(key, owner);
  if (ImGui::IsWindowHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  ImGui::SetNextFrameWantCaptureKeyboard(true);
  ImGuiIO& io = ImGui::GetIO();
  io.WantTextInput = true;
  // Every key and character of the frame in the order they came: a burst of presses (a held
  // arrow key, fast typing) moves the caret in the frame that takes it.
  TakeEveryQueuedKey();
  const bool mac = io.ConfigMacOSXBehaviors;
  std::vector<ImGuiKey> seen;
  for (const StreamedKey& e : FrameKeyStream()) {
    if (e.kind == StreamedKey::Text) {
      if (!read_only && e.character != 0 && (e.character == '\n' || e.character >= 32))
        TypeChar(static_cast<ImWchar>(e.character), io.KeyShift);
      continue;
    }
    seen.push_back(e.key);
    if (!ime_composing) RunKey(e.key, mac ? e.super : e.ctrl, e.shift, mac ? e.ctrl : e.alt);
  }
  // The repeats of held keys, which ImGui times.
  for (ImGuiKey key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; key = static_cast<ImGuiKey>(key + 1)) {
    if (ime_composing || ImGui::IsMouseKey(key) || ImGui::GetKeyData(key)->DownDuration <= 0 ||
        std::find(seen.begin(), seen.end(), key) != seen.end() || !ImGui::IsKeyPressed(key, true))
      continue;
    RunKey(key, mac ? io.KeySuper : io.KeyCtrl, io.KeyShift, mac ? io.KeyCtrl : io.KeyAlt);
  }
  if (read_only) return;  // the typed characters stay queued for someone else
  io.InputQueueCharacters.resize(0);
}

void CodeEditor::RunKey(int key, bool ctrl, bool shift, bool alt) {
  const bool none = !ctrl && !shift && !alt;
  const bool ctrlOnly = ctrl && !shift && !alt;
  const bool writable = !read_only;
  auto pressed = [key](ImGuiKey k) { return static_cast<int>(k) == key; };
  // Paging moves at least one row: in a window of about 100 pixels or less the page would
  // otherwise be empty or point backwards.
  const int32_t page = std::max(1, PageRows() - 4);
  if (writable && ctrlOnly && pressed(ImGuiKey_Z)) {
    Undo(1);
  } else if (writable && alt && !ctrl && !shift && pressed(ImGuiKey_Backspace)) {
    Undo(1);
  } else if (writable && ctrlOnly && pressed(ImGuiKey_Y)) {
    Redo(1);
  } else if (!ctrl && !alt && pressed(ImGuiKey_UpArrow)) {
    CursorUp(1, shift);
  } else if (!ctrl && !alt && pressed(ImGuiKey_DownArrow)) {
    CursorDown(1, shift);
  } else if (!alt && pressed(ImGuiKey_LeftArrow)) {
    CursorLeft(1, shift, ctrl);
  } else if (!alt && pressed(ImGuiKey_RightArrow)) {
    CursorRight(1, shift, ctrl);
  } else if (!alt && pressed(ImGuiKey_PageUp)) {
    CursorUp(page, shift);
  } else if (!alt && pressed(ImGuiKey_PageDown)) {
    CursorDown(page, shift);
  } else if (ctrl && !alt && pressed(ImGuiKey_Home)) {
    CursorToTextStart(shift);
  } else if (ctrl && !alt && pressed(ImGuiKey_End)) {
    CursorToTextEnd(shift);
  } else if (!ctrl && !alt && pressed(ImGuiKey_Home)) {
    CursorToLineStart(shift);
  } else if (!ctrl && !alt && pressed(ImGuiKey_End)) {
    CursorToLineEnd(shift);
  } else if (writable && none && pressed(ImGuiKey_Delete)) {
    DeleteForward();
  } else if (writable && none && pressed(ImGuiKey_Backspace)) {
    DeleteBackward();
  } else if (none && pressed(ImGuiKey_Insert)) {
    overwrite = !overwrite;
  } else if (ctrlOnly && (pressed(ImGuiKey_Insert) || pressed(ImGuiKey_C))) {
    CopySelection();
  } else if (writable && shift && !ctrl && !alt && pressed(ImGuiKey_Insert)) {
    PasteClipboard();
  } else if (writable && ctrlOnly && pressed(ImGuiKey_V)) {
    PasteClipboard();
  } else if ((ctrlOnly && pressed(ImGuiKey_X)) || (shift && !ctrl && !alt && pressed(ImGuiKey_Delete))) {
    CutSelection();
  } else if (ctrlOnly && pressed(ImGuiKey_A)) {
    SelectAll();
  } else if (writable && none && pressed(ImGuiKey_Enter)) {
    TypeChar('\n', false);
  } else if (writable && !ctrl && !alt && pressed(ImGuiKey_Tab)) {
    TypeChar('\t', shift);
  }
}

}  // namespace drelk
