#pragma once
// The parts of drelk.editor that InstallEditor adds besides its own: the editing commands with
// folding and search, and drawing in plug-in views.
#include "base/FrameScheduler.h"
#include "imgui.h"
#include "lua/LuaFwd.h"
#include "ui/diff/DiffView.h"

namespace drelk {

class EditorService;

// Asks for a frame after a call that may change what the editors show; null asks nothing.
inline void RequestEditorFrame(FrameScheduler* scheduler) {
  if (scheduler != nullptr) scheduler->RequestRedraw();
}

// undo, redo, cut, copy, paste, select_all, edit_state, search, search_status, fold, focus.
void InstallEditorCommands(sol::table& editor, EditorService& service, FrameScheduler* scheduler);
// render, scroll (asking for a frame after a move) and render_diff.
void InstallEditorDrawing(sol::table& editor, EditorService& service, FrameScheduler* scheduler);

// What render_diff draws with: the options table read over the style's colours and the
// region still available.
struct DiffRequest {
  DiffViewOptions options;
  ImVec2 size{1.0f, 1.0f};
};
DiffRequest ReadDiffOptions(const sol::table& options, const ImGuiStyle& style, ImVec2 available);

}  // namespace drelk
