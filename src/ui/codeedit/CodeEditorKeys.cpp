// The widget's keyboard: fixed chords tested in order, the first match running, then the
// typed characters.
#include <algorithm>
#include <cmath>

#include "ui/codeedit/CodeEditor.h"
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
  const bool mac = io.ConfigMacOSXBehaviors;
  const bool shift = io.KeyShift;
  const bool ctrl = mac ? io.KeySuper : io.KeyCtrl;
  const bool alt = mac ? io.KeyCtrl : io.KeyAlt;
  const bool none = !ctrl && !shift && !alt;
  const bool ctrlOnly = ctrl && !shift && !alt;
  const bool writable = !read_only;
  auto pressed = [](ImGuiKey key) { return ImGui::IsKeyPressed(key, true); };
  // Paging moves at least one row: in a window of about 100 pixels or less the page would
  // otherwise be empty or point backwards.
  const int32_t page = std::max(1, PageRows() - 4);
  if (!ime_composing) {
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
  if (read_only) return;  // the typed characters stay queued for someone else
  for (const ImWchar c : io.InputQueueCharacters) {
    if (c != 0 && (c == '\n' || c >= 32)) TypeChar(c, shift);
  }
  io.InputQueueCharacters.resize(0);
}

}  // namespace drelk
