// drelk.editor: the plug-ins' face of the editor service. Arguments of the wrong Lua type are
// the binding's own errors; every failure the functions find themselves is a result. The
// table the panels family made is extended, so its open_view stays.
#include <cmath>
#include <string>
#include <tuple>

#include "base/Logger.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "lua/ApiRegistrar.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/api/EditorFamily.h"

namespace drelk {
namespace {

using Pair = std::tuple<sol::object, sol::object>;

// Documents, text and the caret are reached from Lua through one table of functions over the
// editor service. The free functions check the Lua values, call the service and shape its answer,
// as a value or nil, or as a success flag with a message. The lambdas set at install bind them to
// the service, and those that can change the editor ask for a frame afterwards. Where the service
// refuses, its lastError is read straight after the failed call, before another call could replace
// it.
constexpr std::size_t kMaxLocationBuffer = 32768;
// Small enough for int32_t, so a coordinate that passed the check is cast without overflow.
constexpr double kMaxLocationCoordinate = 10000000.0;

sol::object Nil(sol::state_view lua) { return sol::make_object(lua, sol::lua_nil); }

// Userdata is accepted too, as it can answer field reads like a table.
bool TableLike(const sol::object& value) {
  return value.get_type() == sol::type::table || value.get_type() == sol::type::userdata;
}

Pair Open(sol::this_state state, EditorService& service, const std::string& path) {
  sol::state_view lua(state);
  const std::string id = service.OpenDocument(path, false);
  if (!id.empty()) return {sol::make_object(lua, id), Nil(lua)};
  // Both values nil: no document id came back, yet the service reports the open as handled, so the
  // caller must not take a missing id alone for an error.
  if (service.openHandled) return {Nil(lua), Nil(lua)};
  // The path stands in when the service left no reason of its own.
  const std::string reason = service.lastError.empty() ? "cannot read: " + path : service.lastError;
  return {Nil(lua), sol::make_object(lua, reason)};
}

sol::object LocationTable(sol::this_state state, EditorService& service) {
  sol::state_view lua(state);
  const std::optional<Location> location = service.CaptureLocation();
  if (!location) return Nil(lua);
  return sol::make_object(lua, lua.create_table_with("buffer", location->id, "path", location->path, "line",
                                                     location->caret.line, "column", location->caret.column));
}

// A whole number in the coordinate range; a numeric string is no number here.
bool ReadCoordinate(const sol::object& value, int32_t& out) {
  if (value.get_type() != sol::type::number) return false;
  const double number = value.as<double>();
  // The finite check rejects NaN, which would slip through the two range comparisons. 0 and
  // 10000000 pass; -1 and 3.5 do not, and the output is then left as it was.
  if (!std::isfinite(number) || number < 0 || number > kMaxLocationCoordinate || std::floor(number) != number)
    return false;
  out = static_cast<int32_t>(number);
  return true;
}

// Each check returns before the service is called, so a malformed location moves nothing. On
// success the message is empty, not nil.
std::tuple<bool, std::string> RevealLocation(EditorService& service, const sol::object& value) {
  if (!TableLike(value)) return {false, "Expected a location table."};
  const sol::table location = value.as<sol::table>();
  const sol::object buffer = location["buffer"];
  const sol::object path = location["path"];
  if (buffer.get_type() != sol::type::string || path.get_type() != sol::type::string) return {false, "Invalid location."};
  Location target;
  target.id = buffer.as<std::string>();
  target.path = path.as<std::string>();
  // Lua strings may hold NUL bytes, hence the search in the path. A buffer id of exactly 32768
  // bytes is still accepted.
  if (target.id.size() > kMaxLocationBuffer || target.path.find('\0') != std::string::npos)
    return {false, "Invalid location."};
  const sol::object line = location["line"];
  const sol::object column = location["column"];
  if (!ReadCoordinate(line, target.caret.line) || !ReadCoordinate(column, target.caret.column))
    return {false, "Invalid location."};
  if (!service.RevealLocation(target)) return {false, service.lastError};
  return {true, std::string()};
}

sol::object Snapshot(sol::this_state state, EditorService& service) {
  sol::state_view lua(state);
  // One snapshot fills all the fields, so the text, caret and anchor a plug-in sees belong
  // together; separate queries could straddle a change.
  const std::optional<EditSnapshot> snapshot = service.TakeEditSnapshot();
  if (!snapshot) return Nil(lua);
  sol::table table = lua.create_table(0, 8);
  table["buffer"] = snapshot->buffer;
  table["text"] = snapshot->text;
  table["caret"] = snapshot->caret;
  table["anchor"] = snapshot->anchor;
  table["writable"] = snapshot->writable;
  table["line_comment"] = snapshot->line_comment;
  table["block_start"] = snapshot->block_start;
  table["block_end"] = snapshot->block_end;
  return table;
}

// Offsets are checked against the new text before the document is looked at.
bool ValidEditOffset(double offset, std::size_t length) {
  // The end of the text is a valid position: "abc" takes 0 to 3. Lengths are in bytes, so a
  // two-byte character counts twice.
  return std::isfinite(offset) && offset >= 0 && std::floor(offset) == offset &&
         offset <= static_cast<double>(length);
}

std::tuple<bool, std::string> ApplyTextEdit(EditorService& service, const std::string& buffer,
                                            const std::string& expected, const std::string& text, double anchor,
                                            double caret) {
  // Anchor and caret are checked separately and may come in either order, so a backward selection
  // is allowed. Only then are the casts to unsigned below well defined.
  if (!ValidEditOffset(anchor, text.size()) || !ValidEditOffset(caret, text.size()))
    return {false, "Invalid selection byte offsets."};
  if (!service.ApplyExternalEdit(buffer, expected, text, static_cast<uint64_t>(anchor), static_cast<uint64_t>(caret)))
    return {false, service.lastError};
  return {true, std::string()};
}

sol::object GetText(sol::this_state state, EditorService& service, const std::string& buffer) {
  sol::state_view lua(state);
  // The lookup comes first so that nil means no such document, while an open but empty one gives
  // an empty string.
  if (service.documents.FindById(buffer) == nullptr) return Nil(lua);
  return sol::make_object(lua, service.DocumentText(buffer));
}

std::tuple<bool, std::string> ReplaceText(EditorService& service, const std::string& buffer,
                                          const std::string& expected, const std::string& text) {
  if (service.documents.FindById(buffer) == nullptr) return {false, "Document was closed."};
  // The caller passes the text it worked from; if the document has changed since, the replacement
  // is refused instead of overwriting the newer text.
  if (service.DocumentText(buffer) != expected) return {false, "Document changed; replacement was not applied."};
  // Equal text succeeds without touching the document. This follows the comparison, so a stale
  // caller is still told of the change.
  if (text == expected) return {true, std::string()};
  if (!service.ReplaceDocumentText(buffer, text)) return {false, "Could not replace document text (expected valid UTF-8)."};
  return {true, std::string()};
}

sol::object Active(sol::this_state state, const EditorService& service) {
  sol::state_view lua(state);
  const std::string& id = service.documents.ActiveId();
  // The active id is looked up as well, so a plug-in is not handed an id that no document answers
  // to.
  if (id.empty() || service.documents.FindById(id) == nullptr) return Nil(lua);
  return sol::make_object(lua, id);
}

// Registered for the run, not for the calling plug-in: deactivating it keeps the language.
bool RegisterLanguage(LanguageRegistry* languages, const std::string& id, const sol::table& definition) {
  if (languages == nullptr) return false;
  std::string error;
  // The reason for a refusal goes to the log; the plug-in sees only false.
  if (languages->RegisterLanguage(id, definition, error)) return true;
  LogError("editor.register_language rejected: " + error);
  return false;
}

}  // namespace

// Without an editor service nothing is added, so drelk.editor stays as it was found and
// InstallIndex is not run either.
void InstallEditor(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  EditorService* service = context.services().editor;
  if (service == nullptr) return;
  LanguageRegistry* languages = context.services().languages;
  sol::object existing = drelk["editor"];
  sol::table editor = TableLike(existing) ? existing.as<sol::table>() : lua.create_table();
  // The lambdas capture the service object itself through this reference, not the local name, so
  // they stay valid after this function returns but only as long as the service lives.
  EditorService& s = *service;
  FrameScheduler* f = context.services().scheduler;

  editor["open"] = [&s, f](sol::this_state state, const std::string& path) {
    Pair result = Open(state, s, path);
    // Requested after the work and whatever its outcome, so a refused open asks for a frame too.
    RequestEditorFrame(f);
    return result;
  };
  editor["location"] = [&s](sol::this_state state) { return LocationTable(state, s); };
  editor["reveal_location"] = [&s, f](sol::object location) {
    auto result = RevealLocation(s, location);
    RequestEditorFrame(f);
    return result;
  };
  editor["edit_snapshot"] = [&s](sol::this_state state) { return Snapshot(state, s); };
  editor["apply_text_edit"] = [&s, f](const std::string& buffer, const std::string& expected, const std::string& text,
                                      double anchor, double caret) {
    auto result = ApplyTextEdit(s, buffer, expected, text, anchor, caret);
    RequestEditorFrame(f);
    return result;
  };
  // The helpers receive the same table; an entry set later under the same name replaces the
  // earlier one, so the order of these calls matters if names ever overlap.
  InstallEditorCommands(editor, s, f);
  InstallEditorSearch(editor, s, f, context);
  InstallEditorDrawing(editor, s, f);
  InstallEditorDocuments(editor, s, f);
  editor["get_text"] = [&s](sol::this_state state, const std::string& buffer) { return GetText(state, s, buffer); };
  // Unlike replace_text, this takes no expected text and so does not notice a change made in
  // between.
  editor["set_text"] = [&s, f](const std::string& buffer, const std::string& text) {
    const bool done = s.SetDocumentText(buffer, text);
    RequestEditorFrame(f);
    return done;
  };
  editor["replace_text"] = [&s, f](const std::string& buffer, const std::string& expected, const std::string& text) {
    auto result = ReplaceText(s, buffer, expected, text);
    RequestEditorFrame(f);
    return result;
  };
  editor["active"] = [&s](sol::this_state state) { return Active(state, s); };
  editor["set_active"] = [&s, f](const std::string& id) {
    const bool done = s.ActivateDocument(id);
    RequestEditorFrame(f);
    return done;
  };
  InstallEditorNavigation(editor, s, f);
  // The registry may be null; the function is still there and then returns false.
  editor["register_language"] = [languages, f](const std::string& id, sol::table definition) {
    const bool done = RegisterLanguage(languages, id, definition);
    RequestEditorFrame(f);
    return done;
  };
  InstallEditorLanguage(editor, s, context, f);
  InstallIndex(lua, drelk, s);
  // Needed when the table was created here; one that existed before is simply stored again.
  drelk["editor"] = editor;
}

}  // namespace drelk
