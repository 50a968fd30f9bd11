// The editing commands of drelk.editor: clipboard and undo on the active editor, what of them
// is possible, folding, focus and the find-next/find-previous search with its counter.
#include <optional>
#include <string>

#include "editor/EditorService.h"
#include "lua/Sol.h"
#include "lua/api/EditorFamily.h"

namespace drelk {
namespace {

sol::table SearchTable(sol::state_view lua, const FindResult& result) {
  return lua.create_table_with("current", result.current, "total", result.total);
}

sol::table EditStateTable(sol::this_state state, EditorService& service, const std::optional<std::string>& buffer) {
  sol::state_view lua(state);
  const EditState edit = service.QueryEditState(buffer ? *buffer : service.documents.ActiveId());
  sol::table table = lua.create_table(0, 7);
  table["available"] = edit.available;
  table["selection"] = edit.selection;
  table["can_undo"] = edit.can_undo;
  table["can_redo"] = edit.can_redo;
  table["can_cut"] = edit.can_cut;
  table["can_copy"] = edit.can_copy;
  table["can_paste"] = edit.can_paste;
  return table;
}

sol::table Search(sol::this_state state, EditorService& service, const std::string& query, int32_t direction,
                  bool caseSensitive, const std::optional<std::string>& cursorMode) {
  sol::state_view lua(state);
  const std::string mode = cursorMode.value_or("reveal");
  if (mode != "reveal" && mode != "preserve") {
    sol::table table = SearchTable(lua, {});
    table["error"] = "cursorMode must be reveal or preserve";
    return table;
  }
  return SearchTable(lua, service.Search(query, direction, caseSensitive, mode == "preserve"));
}

}  // namespace

void InstallEditorCommands(sol::table& editor, EditorService& service) {
  EditorService& s = service;
  editor["undo"] = [&s] { s.EditUndo(); };
  editor["redo"] = [&s] { s.EditRedo(); };
  editor["cut"] = [&s] { s.EditCut(); };
  editor["copy"] = [&s] { s.EditCopy(); };
  editor["paste"] = [&s] { s.EditPaste(); };
  editor["select_all"] = [&s] { s.EditSelectAll(); };
  editor["edit_state"] = [&s](sol::this_state state, sol::optional<std::string> buffer) {
    return EditStateTable(state, s, buffer ? std::optional<std::string>(*buffer) : std::nullopt);
  };
  editor["search"] = [&s](sol::this_state state, const std::string& query, int32_t direction, bool caseSensitive,
                          sol::optional<std::string> cursorMode) {
    return Search(state, s, query, direction, caseSensitive,
                  cursorMode ? std::optional<std::string>(*cursorMode) : std::nullopt);
  };
  editor["search_status"] = [&s](sol::this_state state) {
    return SearchTable(state, s.SearchStatus(s.documents.ActiveId()));
  };
  editor["fold"] = [&s](const std::string& action) { return s.Fold(s.documents.ActiveId(), action); };
  editor["focus"] = [&s] {
    if (DocumentRecord* record = s.ActiveDocument()) record->focusPending = true;
  };
}

}  // namespace drelk
