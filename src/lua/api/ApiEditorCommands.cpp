// The editing commands of drelk.editor: clipboard and undo on the active editor, what of them
// is possible, folding, focus and the find-next/find-previous search with its counter.
#include <optional>
#include <string>

#include "editor/EditorService.h"
#include "script/Sol.h"
#include "lua/api/EditorFamily.h"

namespace drelk {
namespace {

// Failed searches go through here too, so a script finds both counts in each result, whatever the
// outcome.
sol::table SearchTable(sol::state_view lua, const FindResult& result) {
  return lua.create_table_with("current", result.current, "total", result.total);
}

// The buffer is resolved on each call: an omitted one means whichever document is active at that
// moment, while an empty string given explicitly is passed on as it is.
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
    // A wrong mode is reported in the result, not raised as a Lua error. The service is not
    // called, so the counts are those of a default FindResult.
    sol::table table = SearchTable(lua, {});
    table["error"] = "cursorMode must be reveal or preserve";
    return table;
  }
  return SearchTable(lua, service.Search(query, direction, caseSensitive, mode == "preserve"));
}

}  // namespace

void InstallEditorCommands(sol::table& editor, EditorService& service, FrameScheduler* scheduler) {
  // The closures hold a reference to the service and a bare scheduler pointer, so both must
  // outlive the Lua functions installed here.
  EditorService& s = service;
  FrameScheduler* f = scheduler;
  editor["undo"] = [&s, f] { s.EditUndo(); RequestEditorFrame(f); };
  editor["redo"] = [&s, f] { s.EditRedo(); RequestEditorFrame(f); };
  editor["cut"] = [&s, f] { s.EditCut(); RequestEditorFrame(f); };
  editor["copy"] = [&s] { s.EditCopy(); };
  editor["paste"] = [&s, f] { s.EditPaste(); RequestEditorFrame(f); };
  editor["select_all"] = [&s, f] { s.EditSelectAll(); RequestEditorFrame(f); };
  editor["edit_state"] = [&s](sol::this_state state, sol::object buffer) {
    return EditStateTable(state, s, OptionalStringArgument(buffer, 1, "edit_state"));
  };
  // Only the sign of the direction counts; read wide, so that 2^32 is no 0.
  editor["search"] = [&s, f](sol::this_state state, const std::string& query, int64_t direction, bool caseSensitive,
                             sol::object cursorMode) {
    // 5 becomes 1, -5 becomes -1 and 0 stays 0, so the narrowing to 32 bits cannot change the
    // sign.
    const int32_t step = direction > 0 ? 1 : direction < 0 ? -1 : 0;
    // The 4 is the position as the script counts it: query, direction, caseSensitive, cursorMode.
    // The sol::this_state parameter takes up no Lua argument.
    sol::table result = Search(state, s, query, step, caseSensitive, OptionalStringArgument(cursorMode, 4, "search"));
    RequestEditorFrame(f);
    return result;
  };
  editor["search_status"] = [&s](sol::this_state state) {
    return SearchTable(state, s.SearchStatus(s.documents.ActiveId()));
  };
  // The action text is handed over unchecked, and the service's answer goes back to the script. A
  // frame is requested whether or not anything folded.
  editor["fold"] = [&s, f](const std::string& action) {
    const bool done = s.Fold(s.documents.ActiveId(), action);
    RequestEditorFrame(f);
    return done;
  };
  editor["focus"] = [&s, f] {
    // This only leaves a flag on the record; the frame requested next gives the editor a chance to
    // act on it. Without an active document no flag is set.
    if (DocumentRecord* record = s.ActiveDocument()) record->focusPending = true;
    RequestEditorFrame(f);
  };
}

}  // namespace drelk
