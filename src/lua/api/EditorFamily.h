#pragma once
// The parts of drelk.editor that InstallEditor adds besides its own: the editing commands with
// folding and search, and drawing in plug-in views.
#include <optional>
#include <string>

#include "base/FrameScheduler.h"
#include "imgui.h"
#include "script/Sol.h"
#include "ui/diff/DiffView.h"

namespace drelk {

class ApiContext;
class EditorService;
struct Symbol;

// Asks for a frame after a call that may change what the editors show; null asks nothing.
inline void RequestEditorFrame(FrameScheduler* scheduler) {
  if (scheduler != nullptr) scheduler->RequestRedraw();
}

// An optional string argument, nil or absent meaning none. Checked here rather than by the
// binding: its optional reader takes a number for a string.
inline std::optional<std::string> OptionalStringArgument(const sol::object& value, int position, const char* function) {
  if (value.get_type() == sol::type::lua_nil || value.get_type() == sol::type::none) return std::nullopt;
  if (value.get_type() != sol::type::string)
    throw sol::error(std::string("bad argument #") + std::to_string(position) + " to '" + function +
                     "' (string expected, got " + sol::type_name(value.lua_state(), value.get_type()) + ")");
  return value.as<std::string>();
}

// The document argument of the reading functions: a string names a document, anything else
// (absent, nil, a number) means the active one.
std::string DocumentIdArgument(const EditorService& service, const sol::object& id);

// A symbol as scripts read it, `file` naming where it is declared.
sol::table SymbolTable(sol::state_view lua, const Symbol& symbol, const std::string& file);

// undo, redo, cut, copy, paste, select_all, edit_state, search, search_status, fold, focus.
void InstallEditorCommands(sol::table& editor, EditorService& service, FrameScheduler* scheduler);
// Documents and files: format, encodings, languages and the format setters; new, create, list
// and the open prompts; save, save_all, prompt_save, request_close(_many), rename_path,
// delete_path.
void InstallEditorDocuments(sol::table& editor, EditorService& service, FrameScheduler* scheduler);
// bind_compiler, analysis_status, progress, cancel_progress, syntax_info and diagnostics.
void InstallEditorLanguage(sol::table& editor, EditorService& service, ApiContext& context, FrameScheduler* scheduler);
// drelk.index beside drelk.editor: status, refresh and symbols of the workspace index.
void InstallIndex(sol::state_view lua, sol::table& drelk, EditorService& service);
// render, scroll (asking for a frame after a move) and render_diff.
void InstallEditorDrawing(sol::table& editor, EditorService& service, FrameScheduler* scheduler);
// symbol_at, goto_definition, goto_declaration, find_references, references, goto_reference,
// preview_rename and apply_rename.
void InstallEditorNavigation(sol::table& editor, EditorService& service, FrameScheduler* scheduler);
// The workspace text search: search_workspace, cancel_workspace_search,
// workspace_search_result, open_workspace_match, and bind_workspace_search for own clients.
void InstallEditorSearch(sol::table& editor, EditorService& service, FrameScheduler* scheduler, ApiContext& context);

// What render_diff draws with: the options table read over the style's colours and the
// region still available.
struct DiffRequest {
  DiffViewOptions options;
  ImVec2 size{1.0f, 1.0f};
};
DiffRequest ReadDiffOptions(const sol::table& options, const ImGuiStyle& style, ImVec2 available);

}  // namespace drelk
