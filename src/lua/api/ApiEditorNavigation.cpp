// Symbol navigation of drelk.editor: the symbol under the caret, go to definition or
// declaration, a reference search read and followed entry by entry, and the rename of its
// symbol across the workspace. Bad ids and indexes are answered with false, nil or a refused
// rename, never raised: scripts keep ids across frames.
#include <cmath>
#include <optional>
#include <string>
#include <tuple>

#include "code/Lexer.h"
#include "editor/EditorService.h"
#include "script/Sol.h"
#include "lua/api/EditorFamily.h"

namespace drelk {
namespace {

// The largest integer a Lua number holds exactly.
constexpr double kMaxRequestId = 9007199254740991.0;
// Upper bound of the one-based entry index that scripts pass to goto_reference; 10001 is refused
// before the service is asked.
constexpr double kMaxReferenceIndex = 10000.0;

// Both ends are inclusive. NaN and the infinities fail the first test, and 2.5 fails because its
// floor is 2, so with a low end of 1 whatever passes can be cast to uint64_t without undefined
// behaviour.
bool WholeNumberIn(double value, double low, double high) {
  return std::isfinite(value) && std::floor(value) == value && value >= low && value <= high;
}

// Answers nil when the caret is on no symbol. The file in the table is the symbol's own, not the
// id that was passed in.
sol::object SymbolAt(sol::this_state state, EditorService& service, const sol::object& id) {
  sol::state_view lua(state);
  const std::optional<Symbol> symbol = service.SymbolAtCaret(DocumentIdArgument(service, id));
  if (!symbol) return sol::make_object(lua, sol::lua_nil);
  return SymbolTable(lua, *symbol, symbol->file);
}

// lastError is read only after a failed jump. Success answers with an empty message, so an error
// left by an earlier call cannot show up beside true.
std::tuple<bool, std::string> Navigate(EditorService& service, bool declaration) {
  if (service.GoToSymbol(declaration)) return {true, std::string()};
  return {false, service.lastError};
}

// `{ file, begin, end, line, line_text }` per entry, in order.
sol::table EntryList(sol::state_view lua, const std::vector<ReferenceEntry>& entries) {
  sol::table list = lua.create_table(static_cast<int>(entries.size()), 0);
  // Lua lists start at 1, so entries[0] becomes list[1]. GoToReference takes that position back
  // and undoes the shift.
  int position = 1;
  for (const ReferenceEntry& entry : entries) {
    sol::table item = lua.create_table(0, 5);
    item["file"] = entry.file;
    item["begin"] = entry.begin;
    item["end"] = entry.end;
    item["line"] = entry.line;
    item["line_text"] = entry.lineText;
    list[position++] = item;
  }
  return list;
}

sol::table StringList(sol::state_view lua, const std::vector<std::string>& strings) {
  sol::table list = lua.create_table(static_cast<int>(strings.size()), 0);
  int position = 1;
  for (const std::string& text : strings) list[position++] = text;
  return list;
}

sol::object References(sol::this_state state, const EditorService& service) {
  sol::state_view lua(state);
  // nil means that the service holds no result set. A set without entries still gives a table,
  // with an empty references list.
  if (!service.references) return sol::make_object(lua, sol::lua_nil);
  const ReferenceResults& result = *service.references;
  sol::table list = EntryList(lua, result.entries);
  sol::table table = lua.create_table(0, 4);
  table["request_id"] = result.requestId;
  table["cancelled"] = result.cancelled;
  table["limited"] = result.limited;
  table["references"] = list;
  return table;
}

bool GoToReference(EditorService& service, double requestId, double index) {
  // The range test has to come before the casts, since converting a negative, huge or NaN double
  // to uint64_t is undefined. It also keeps the subtraction below from wrapping: index 1 becomes
  // 0, and index 0 never gets there. Request 7 with index 3 calls OpenReference(7, 2).
  if (!WholeNumberIn(requestId, 1, kMaxRequestId) || !WholeNumberIn(index, 1, kMaxReferenceIndex)) return false;
  return service.OpenReference(static_cast<uint64_t>(requestId), static_cast<uint64_t>(index) - 1);
}

// The options of an apply: nil, or a table whose only key is `allow_unrenamed`, a boolean.
// Empty when they are fine; otherwise the refusal.
std::string ReadRenameOptions(const sol::object& options, bool& allowUnrenamed) {
  // Set before the first return, so a refusal or missing options leave the caller with false.
  allowUnrenamed = false;
  if (!options.valid() || options.get_type() == sol::type::lua_nil) return {};
  if (options.get_type() != sol::type::table) return "Rename options must be a table.";
  // Each pair is checked, so one foreign key refuses the whole table. A list such as { true } is
  // refused too, because its key is the number 1.
  for (const auto& [key, value] : options.as<sol::table>()) {
    if (key.get_type() != sol::type::string || key.as<std::string>() != "allow_unrenamed")
      return "Unknown rename option; only allow_unrenamed is taken.";
    // Lua counts 0 and "false" as true. Insisting on a boolean keeps such values from switching
    // the option on.
    if (value.get_type() != sol::type::boolean) return "allow_unrenamed must be a boolean.";
    allowUnrenamed = value.as<bool>();
  }
  return {};
}

// The rename table of a preview or an apply; an id no search can have is refused before the
// editor service is asked.
sol::table Rename(sol::this_state state, EditorService& service, double requestId, const std::string& newName,
                  bool apply, const sol::object& options) {
  sol::state_view lua(state);
  EditorService::RenameResult result;
  bool allowUnrenamed = false;
  // The id is judged before the options, so when both are bad the message names the id. In both
  // refusals the service is not called and result stays as it was built, apart from its message.
  if (!WholeNumberIn(requestId, 1, kMaxRequestId))
    result.message = "Invalid reference request.";
  else if (std::string refused = ReadRenameOptions(options, allowUnrenamed); !refused.empty())
    result.message = std::move(refused);
  else
    result = service.Rename(static_cast<uint64_t>(requestId), newName, apply, allowUnrenamed);
  // Filled the same way for a refusal, a preview and an apply, so scripts can read all eight
  // fields without testing ok first.
  sol::table table = lua.create_table(0, 8);
  table["ok"] = result.ok;
  table["pending"] = result.pending;
  table["message"] = result.message;
  table["occurrences"] = result.occurrences;
  table["files"] = StringList(lua, result.files);
  table["backup"] = result.backup;
  table["unrenamed"] = EntryList(lua, result.unrenamed);
  table["unsaved"] = StringList(lua, result.unsaved);
  return table;
}

}  // namespace

// Only a real string counts as an id. nil, a missing argument or a number such as 12 selects the
// active document instead, while an empty string is passed on as it is.
std::string DocumentIdArgument(const EditorService& service, const sol::object& id) {
  if (id.get_type() == sol::type::string) return id.as<std::string>();
  return service.documents.ActiveId();
}

// The file is a parameter of its own, so a caller can report another one than symbol.file.
sol::table SymbolTable(sol::state_view lua, const Symbol& symbol, const std::string& file) {
  sol::table table = lua.create_table(0, 7);
  table["name"] = symbol.name;
  table["kind"] = std::string(TokenKindName(symbol.kind));
  table["file"] = file;
  table["begin"] = symbol.begin;
  table["end"] = symbol.end;
  table["container"] = symbol.container;
  table["qualified_name"] = symbol.qualified_name;
  return table;
}

// The lambdas stored in the table hold the service by reference and the scheduler by pointer. Both
// must outlive every Lua function installed here.
void InstallEditorNavigation(sol::table& editor, EditorService& service, FrameScheduler* scheduler) {
  EditorService& s = service;
  FrameScheduler* f = scheduler;
  editor["symbol_at"] = [&s](sol::this_state state, sol::object id) { return SymbolAt(state, s, id); };
  editor["goto_definition"] = [&s, f] {
    auto result = Navigate(s, false);
    // Requested after the jump and whether or not it worked, so the frame follows any change the
    // service has made. symbol_at and references request none.
    RequestEditorFrame(f);
    return result;
  };
  editor["goto_declaration"] = [&s, f] {
    auto result = Navigate(s, true);
    RequestEditorFrame(f);
    return result;
  };
  editor["find_references"] = [&s, f] {
    // Scripts compare this id with request_id in the table from references to tell whether the
    // entries belong to their search.
    const uint64_t id = s.FindReferences();
    RequestEditorFrame(f);
    return id;
  };
  editor["references"] = [&s](sol::this_state state) { return References(state, s); };
  editor["goto_reference"] = [&s, f](double requestId, double index) {
    const bool done = GoToReference(s, requestId, index);
    RequestEditorFrame(f);
    return done;
  };
  editor["preview_rename"] = [&s, f](sol::this_state state, double requestId, const std::string& newName) {
    // With nil options ReadRenameOptions leaves allowUnrenamed false, so a preview always runs
    // without that allowance; only apply_rename can pass it.
    sol::table result = Rename(state, s, requestId, newName, false, sol::lua_nil);
    RequestEditorFrame(f);
    return result;
  };
  editor["apply_rename"] = [&s, f](sol::this_state state, double requestId, const std::string& newName,
                                   sol::object options) {
    sol::table result = Rename(state, s, requestId, newName, true, options);
    RequestEditorFrame(f);
    return result;
  };
}

}  // namespace drelk
