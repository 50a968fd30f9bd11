// drelk.native: a plug-in loads a shared object by absolute path while it is being activated,
// declares its C functions and structures in closed tables (checked at once, every export
// looked up at once) and gets a library object of plain functions that closes with the
// plug-in. Every entry answers `value, nil` or `nil, "native: " .. message`.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include <lua.hpp>

#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "lua/LuaState.h"
#include "lua/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/native/NativeCall.h"
#include "lua/native/NativeRuntime.h"
#include "lua/native/NativeTypes.h"

namespace drelk {
namespace {

using namespace native;

using Reply = std::tuple<sol::object, sol::object>;
using Entry = std::function<Reply(sol::this_state, sol::variadic_args)>;

constexpr std::size_t kMaxFunctionBindings = 256;

// Runs one entry: the first failed check becomes `nil, "native: " .. message`.
Reply Guarded(lua_State* L, const std::function<sol::object()>& body) {
  const int top = lua_gettop(L);
  std::string message;
  try {
    sol::object result = body();
    return {std::move(result), sol::make_object(L, sol::lua_nil)};
  } catch (const std::exception& ex) {
    message = ex.what();
  } catch (...) {
  }
  lua_settop(L, top);
  if (message.empty()) message = "native operation failed";
  return {sol::make_object(L, sol::lua_nil), sol::make_object(L, "native: " + message)};
}

// The argument `i` of a call as an absolute stack index; 0 when left out.
int ArgIndex(const sol::variadic_args& args, int i) { return i < static_cast<int>(args.size()) ? args.stack_index() + i : 0; }

// The Lua function of a checked declaration; it holds the binding and, through it, the session.
sol::object BindFunction(lua_State* L, const std::shared_ptr<Session>& session, int declaration) {
  std::shared_ptr<FunctionBinding> binding = ParseFunction(session, L, declaration);
  Entry call = [binding](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object {
      CallBinding(*binding, state, args.stack_index(), static_cast<int>(args.size()));
      return sol::stack::pop<sol::object>(state);
    });
  };
  return sol::make_object(L, call);
}

sol::table Library(ApiContext& context, const std::shared_ptr<Session>& session, const std::string& owner) {
  sol::table table = context.MakeDisposableFor(owner, [session] { Close(*session); });
  table["bind"] = Entry([session](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object {
      const int declaration = ArgIndex(args, 0);
      RequireTable(state, declaration);
      return BindFunction(state, session, declaration);
    });
  });
  table["own"] = Entry([session](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object {
      RequireUsable(*session);
      PointerHandle* handle = ToPointerHandle(state, ArgIndex(args, 0));
      Require(handle != nullptr && handle->record != nullptr, "expected a pointer handle");
      const std::shared_ptr<Session> owner = LockOwner(*handle->record);
      Require(handle->record->alive && owner == session, "invalid pointer owner or disposed pointer");
      const int options = ArgIndex(args, 1);
      RequireTable(state, options);
      RequireNamedFields(state, options, {"symbol", "abi"});
      lua_getfield(state, options, "symbol");
      void* release = LookupExport(*session->module, ReadStringArgument(state, lua_gettop(state), "release symbol"));
      lua_getfield(state, options, "abi");
      if (!lua_isnil(state, -1)) {
        const std::string abi = ReadStringArgument(state, lua_gettop(state), "abi");
        Require(abi == "cdecl" || abi == "stdcall", "abi must be cdecl or stdcall");
      }
      lua_pop(state, 2);
      AdoptPointer(state, *session, handle->record->address, release, 0);
      return sol::stack::pop<sol::object>(state);
    });
  });
  table["on_close"] = Entry([session](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object {
      RequireUsable(*session);
      Require(!session->closing, "cleanup registration during close");
      const int handler = ArgIndex(args, 0);
      Require(handler != 0 && lua_type(state, handler) == LUA_TFUNCTION, "expected cleanup function");
      Require(session->cleanup_handlers.size() < Session::kMaxCleanupHandlers, "too many cleanup handlers");
      session->cleanup_handlers.push_back(LuaRef::FromStack(state, handler));
      return sol::make_object(state, true);
    });
  });
  return table;
}

sol::object Load(ApiContext& context, const std::shared_ptr<Runtime>& runtime, lua_State* L,
                 const sol::variadic_args& args) {
  const std::string owner = context.activating_plugin();
  Require(!owner.empty(), "load libraries during plugin activation so lifetime is tracked");
  const std::string path = ReadStringArgument(L, ArgIndex(args, 0), "library path");
  const int declarations = ArgIndex(args, 1);
  RequireTable(L, declarations);
  RequireNamedFields(L, declarations, {"functions", "structs"});
  Require(!path.empty() && path.front() == '/', "library path must be absolute");
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) throw std::filesystem::filesystem_error("canonical", std::filesystem::path(path), ec);
  const std::string key = canonical.string();

  std::shared_ptr<Module> module;
  auto found = runtime->modules.find(key);
  if (found != runtime->modules.end()) {
    module = found->second;
  } else {
    Require(runtime->modules.size() < Runtime::kMaxModules, "too many loaded libraries");
    module = std::make_shared<Module>(key);
    runtime->modules.emplace(key, module);
  }
  auto session = std::make_shared<Session>(L, runtime, module);
  session->scheduler = context.services().scheduler;

  if (!lua_checkstack(L, 6)) throw NativeError("native operation failed");
  lua_getfield(L, declarations, "structs");
  ParseStructs(*session, L, lua_gettop(L));
  lua_pop(L, 1);

  sol::table library = Library(context, session, owner);
  lua_getfield(L, declarations, "functions");
  const int functions = lua_gettop(L);
  RequireTable(L, functions);
  std::size_t count = 0;
  lua_pushnil(L);
  while (lua_next(L, functions) != 0) {
    const int value = lua_gettop(L);
    Require(++count <= kMaxFunctionBindings, "too many function bindings");
    const std::string name = ReadStringArgument(L, value - 1, "Lua function name");
    library.push(L);
    lua_getfield(L, -1, name.c_str());
    const bool taken = !lua_isnil(L, -1);
    lua_settop(L, value);
    Require(!name.empty() && !taken, "empty or reserved Lua function name");
    RequireTable(L, value);
    library[name] = BindFunction(L, session, value);
    lua_settop(L, value - 1);
  }
  lua_settop(L, functions - 1);
  return library;
}

}  // namespace

void InstallNative(ApiRegistrar& registrar, sol::table& drelk) {
  sol::state_view lua = registrar.lua().view();
  auto runtime = std::make_shared<Runtime>();
  ApiContext& context = registrar;
  lua.new_usertype<PointerHandle>(
      "drelk_native_pointer", sol::no_constructor, "dispose",
      Entry([](sol::this_state state, sol::variadic_args args) {
        return Guarded(state, [&]() -> sol::object {
          PointerHandle* handle = ToPointerHandle(state, ArgIndex(args, 0));
          Require(handle != nullptr && handle->record != nullptr, "expected a pointer handle");
          const std::shared_ptr<Session> owner = LockOwner(*handle->record);
          ReleasePointer(*handle->record);
          return sol::make_object(state, true);
        });
      }));
  sol::table table = lua.create_table();
  table["suffix"] = ".so";
  table["load"] = Entry([&context, runtime](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object { return Load(context, runtime, state, args); });
  });
  drelk["native"] = table;
}

}  // namespace drelk
