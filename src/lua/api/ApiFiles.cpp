// drelk.files: viewers that plug-ins contribute for kinds of files, and opening a file exactly
// as the workbench does. Handlers live in the editor service's registry, so every open of the
// editor passes them; a plug-in's handlers go with its deactivation. Wrong argument types are
// answered with results here, never with Lua errors.
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

extern "C" {
#include <lua.h>
}

#include "base/FrameScheduler.h"
#include "editor/EditorService.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/api/LuaArgs.h"

namespace drelk {
namespace {

constexpr const char* kOutsideActivation = "Register file handlers during plugin activation with a definition table.";
constexpr const char* kUnknownField = "Unknown file handler field.";
constexpr const char* kIncomplete = "File handler needs id, extensions and open callback.";
constexpr const char* kBadId = "Invalid file handler ID.";
constexpr const char* kBadLabel = "Invalid file handler label.";
constexpr const char* kBadPriority = "Invalid file handler priority.";
constexpr const char* kNotArray = "File extensions must be an array.";
constexpr const char* kNotStrings = "File extensions must be strings.";
constexpr std::size_t kMaxLabelBytes = 256;

// What the family's handlers share with their adapters. The plug-ins' `open` functions are
// held here, not in the registry, so that whichever of the interpreter and the editor service
// goes first, no reference into a closed interpreter is left: the guard, collected when the
// interpreter closes, drops them and the adapters then decline.
struct FamilyState {
  FileHandlerRegistry* registry = nullptr;
  LuaState* lua = nullptr;
  std::map<uint64_t, LuaRef> functions;
  uint64_t nextToken = 1;
};

struct FamilyGuard {
  std::shared_ptr<FamilyState> family;
  ~FamilyGuard() {
    if (family == nullptr) return;
    family->functions.clear();
    family->registry = nullptr;
    family->lua = nullptr;
  }
};

bool IsIdByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

bool IsTableLike(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TTABLE || lua_type(L, index) == LUA_TUSERDATA;
}

std::string StringAt(lua_State* L, int index) {
  std::size_t size = 0;
  const char* text = lua_tolstring(L, index, &size);
  return std::string(text, size);
}

// The definition at `index` (a table) into `handler`; the empty string on success.
std::string ReadDefinition(lua_State* L, int index, const std::string& owner, FileHandler& handler, int& openIndex) {
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TSTRING) {
      lua_pop(L, 1);
      return kUnknownField;
    }
    const std::string key = StringAt(L, -1);
    if (key != "id" && key != "label" && key != "extensions" && key != "priority" && key != "open") {
      lua_pop(L, 1);
      return kUnknownField;
    }
  }
  lua_args::ProtectedGetField(L, index, "id");
  const int idIndex = lua_gettop(L);
  lua_args::ProtectedGetField(L, index, "extensions");
  const int extensionsIndex = lua_gettop(L);
  lua_args::ProtectedGetField(L, index, "open");
  openIndex = lua_gettop(L);
  if (lua_type(L, idIndex) != LUA_TSTRING || !IsTableLike(L, extensionsIndex) || !lua_args::IsCallable(L, openIndex))
    return kIncomplete;
  const std::string local = StringAt(L, idIndex);
  if (local.empty()) return kBadId;
  for (char c : local)
    if (!IsIdByte(c)) return kBadId;

  handler.owner = owner;
  handler.id = owner + "." + local;
  handler.label = owner;
  handler.priority = 100;

  lua_args::ProtectedGetField(L, index, "label");
  if (!lua_isnil(L, -1)) {
    if (lua_type(L, -1) != LUA_TSTRING || lua_objlen(L, -1) > kMaxLabelBytes) return kBadLabel;
    handler.label = StringAt(L, -1);
  }
  lua_pop(L, 1);

  lua_args::ProtectedGetField(L, index, "priority");
  if (!lua_isnil(L, -1)) {
    if (lua_type(L, -1) != LUA_TNUMBER) return kBadPriority;
    const double priority = lua_tonumber(L, -1);
    if (!std::isfinite(priority) || std::floor(priority) != priority || std::fabs(priority) > 1000) return kBadPriority;
    handler.priority = static_cast<int32_t>(priority);
  }
  lua_pop(L, 1);

  if (lua_type(L, extensionsIndex) != LUA_TTABLE) return kNotArray;
  double length = 0;
  if (!lua_args::ProtectedLengthOf(L, extensionsIndex, length) || length < 0) return kNotArray;
  lua_pushnil(L);
  while (lua_next(L, extensionsIndex) != 0) {
    lua_pop(L, 1);
    const bool element = lua_type(L, -1) == LUA_TNUMBER && std::floor(lua_tonumber(L, -1)) == lua_tonumber(L, -1) &&
                         lua_tonumber(L, -1) >= 1 && lua_tonumber(L, -1) <= length;
    if (!element) {
      lua_pop(L, 1);
      return kNotArray;
    }
  }
  for (int i = 1; i <= static_cast<int>(length); ++i) {
    lua_rawgeti(L, extensionsIndex, i);
    if (lua_type(L, -1) != LUA_TSTRING) return kNotStrings;
    handler.extensions.push_back(StringAt(L, -1));
    lua_pop(L, 1);
  }
  return {};
}

// Turns one open request of the editor into a call of the plug-in's `open`.
FileHandlerRegistry::Callback MakeAdapter(const std::shared_ptr<bool>& live, const std::shared_ptr<FamilyState>& family,
                                          uint64_t token, const std::string& id) {
  return [live, family, token, id](const std::string& path, bool preserve) {
    FileHandlerRegistry::Result answer;
    const auto function = family->functions.find(token);
    if (!*live || family->lua == nullptr || function == family->functions.end()) return answer;
    const LuaRef open = function->second;  // the call may dispose the handler
    lua_State* L = family->lua->raw();
    if (!lua_checkstack(L, 8)) {
      answer.handler = id;
      answer.error = "File viewer failed: " + id + ". Check the console.";
      LogCallbackFailure("file-handler:" + id, "stack overflow (not enough Lua stack space)");
      return answer;
    }
    const int top = lua_gettop(L);
    open.Push(L);
    lua_createtable(L, 0, 2);
    lua_pushlstring(L, path.data(), path.size());
    lua_setfield(L, -2, "path");
    lua_pushstring(L, preserve ? "preserve" : "activate");
    lua_setfield(L, -2, "focus");
    if (ProtectedCallWithTraceback(L, 1, LUA_MULTRET) != 0) {
      const std::string message = LuaErrorText(L, -1);
      lua_settop(L, top);
      LogCallbackFailure("file-handler:" + id, message);
      answer.handler = id;
      answer.error = "File viewer failed: " + id + ". Check the console.";
      return answer;
    }
    answer.handled = true;
    answer.handler = id;
    if (lua_gettop(L) > top) {
      const int first = top + 1;
      if (lua_type(L, first) == LUA_TBOOLEAN && !lua_toboolean(L, first)) {
        lua_settop(L, top);
        return FileHandlerRegistry::Result{};
      }
      // The editor may be opening this outside any Lua call (the command line, the control
      // API): a field that cannot be read counts as not pending rather than ending the process.
      if (IsTableLike(L, first)) {
        lua_args::ProtectedGetField(L, first, "pending");
        answer.pending = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
      }
    }
    lua_settop(L, top);
    return answer;
  };
}

using Reply = std::tuple<sol::object, sol::object>;

Reply RegisterHandler(sol::this_state state, ApiContext& context, const std::shared_ptr<FamilyState>& family,
                      const sol::object& definition) {
  lua_State* L = state;
  const sol::object none = sol::make_object(L, sol::lua_nil);
  const std::string owner = context.activating_plugin();
  if (owner.empty() || definition.get_type() != sol::type::table || family->registry == nullptr)
    return {none, sol::make_object(L, kOutsideActivation)};
  if (!lua_checkstack(L, 16)) return {none, sol::make_object(L, "stack overflow (not enough Lua stack space)")};
  const int top = lua_gettop(L);
  definition.push(L);
  FileHandler handler;
  int openIndex = 0;
  std::string error = ReadDefinition(L, top + 1, owner, handler, openIndex);
  LuaRef open = error.empty() ? LuaRef::FromStack(L, openIndex) : LuaRef();
  lua_settop(L, top);
  if (!error.empty()) return {none, sol::make_object(L, error)};
  auto live = std::make_shared<bool>(true);
  const std::string id = handler.id;
  const uint64_t token = family->nextToken++;
  handler.callback = MakeAdapter(live, family, token, id);
  if (!family->registry->Register(std::move(handler), error)) return {none, sol::make_object(L, error)};
  family->functions.emplace(token, std::move(open));
  sol::table handle = context.MakeDisposableFor(owner, [live, id, token, family] {
    *live = false;
    family->functions.erase(token);
    if (family->registry != nullptr) family->registry->Remove(id);
  });
  handle["id"] = id;
  return {sol::make_object(L, handle), none};
}

// A path argument read as text: a number is its decimal text, anything else "".
std::string PathText(const sol::object& value) {
  if (value.get_type() == sol::type::string) return value.as<std::string>();
  if (value.get_type() != sol::type::number) return {};
  lua_State* L = value.lua_state();
  value.push(L);
  std::string text = StringAt(L, -1);  // the interpreter's own number formatting
  lua_pop(L, 1);
  return text;
}

sol::table Handlers(sol::this_state state, FamilyState& family, const sol::object& path) {
  sol::state_view lua(state);
  sol::table list = lua.create_table();
  if (family.registry == nullptr) return list;
  int index = 0;
  for (const FileHandler& handler : family.registry->HandlersFor(PathText(path))) {
    sol::table extensions = lua.create_table(static_cast<int>(handler.extensions.size()), 0);
    int n = 0;
    for (const std::string& extension : handler.extensions) extensions[++n] = extension;
    sol::table entry = lua.create_table(0, 5);
    entry["id"] = handler.id;
    entry["owner"] = handler.owner;
    entry["label"] = handler.label;
    entry["priority"] = handler.priority;
    entry["extensions"] = extensions;
    list[++index] = entry;
  }
  return list;
}

sol::table Open(sol::this_state state, EditorService& service, FrameScheduler* scheduler, const sol::object& pathArg,
                const sol::object& handlerArg, const sol::object& focusArg) {
  sol::state_view lua(state);
  const std::string path = PathText(pathArg);
  const std::string handler = handlerArg.get_type() == sol::type::string ? handlerArg.as<std::string>() : "";
  const bool preserve = focusArg.get_type() == sol::type::string && focusArg.as<std::string>() == "preserve";
  const std::string id = service.OpenDocument(path, preserve, handler);
  sol::table result = lua.create_table(0, 7);
  const bool ok = !id.empty() || service.openHandled;
  result["ok"] = ok;
  result["path"] = path;
  result["kind"] = id.empty() ? "viewer" : "text";
  result["handler"] = service.openHandler;
  result["pending"] = service.openPending;
  if (!id.empty()) result["id"] = id;
  if (!ok) result["error"] = service.lastError.empty() ? std::string("Cannot open file.") : service.lastError;
  if (scheduler != nullptr) scheduler->RequestRedraw();
  return result;
}

}  // namespace

void InstallFiles(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  EditorService* service = context.services().editor;
  if (service == nullptr) return;
  auto family = std::make_shared<FamilyState>();
  family->registry = &service->fileHandlers;
  family->lua = &context.lua();

  sol::table files = lua.create_table();
  // A std::function: the binding keys the clean-up of a stored lambda by its printed name,
  // which this lambda would share with the one of `handlers` while holding other captures.
  files["register_handler"] = std::function<Reply(sol::this_state, sol::object)>(
      [&context, family](sol::this_state state, sol::object definition) {
        return RegisterHandler(state, context, family, definition);
      });
  files["handlers"] = [family](sol::this_state state, sol::object path) { return Handlers(state, *family, path); };
  EditorService& s = *service;
  FrameScheduler* f = context.services().scheduler;
  files["open"] = [&s, f](sol::this_state state, sol::object path, sol::object handler, sol::object focus) {
    return Open(state, s, f, path, handler, focus);
  };
  // Collected when the interpreter closes, taking the family's handlers out of the registry.
  auto guard = std::make_shared<FamilyGuard>();
  guard->family = family;
  lua.registry()["drelk.files.guard"] = guard;
  drelk["files"] = files;
}

}  // namespace drelk
