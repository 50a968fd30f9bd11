// drelk.services: the plug-in service registry (available, list) and the host functions
// provide and on, which only work while a plug-in is being activated and tie the provider
// or watcher to that plug-in, and use.
#include <string>

#include <lua.hpp>

#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaState.h"
#include "lua/PluginServices.h"
#include "lua/RemoverDisposable.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"

namespace drelk {
namespace {

ApiRegistrar& RegistrarOf(lua_State* L) {
  return *static_cast<ApiRegistrar*>(lua_touserdata(L, lua_upvalueindex(1)));
}

int ReplyFailure(lua_State* L, int base, const std::string& text) {
  lua_settop(L, base);
  lua_pushnil(L);
  lua_pushlstring(L, text.data(), text.size());
  return 2;
}

// run_as(owner, fn, ...): runs fn with the owner as the current plug-in, then puts the
// previous one back. Watchers therefore register in their own plug-in's name.
int RunAs(lua_State* L) {
  ApiRegistrar& registrar = RegistrarOf(L);
  const std::string owner = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : std::string();
  const std::string saved = registrar.current_plugin();
  registrar.BeginPlugin(owner);
  const int nargs = lua_gettop(L) - 2;
  const int status = nargs >= 0 ? lua_pcall(L, nargs, 0, 0) : 0;
  if (!saved.empty()) {
    registrar.BeginPlugin(saved);
  } else {
    registrar.EndPlugin();
  }
  if (status != 0) LogWarn("service watcher (" + owner + "): " + LuaErrorText(L, -1));
  return 0;
}

// The chunk's provide or watch for the current plug-in: (name, ...) with `nargs` arguments.
int RegisterForPlugin(lua_State* L, int nargs, const char* outsideActivation) {
  ApiRegistrar& registrar = RegistrarOf(L);
  lua_settop(L, nargs);
  if (registrar.current_plugin().empty()) return ReplyFailure(L, nargs, outsideActivation);
  const std::string& owner = registrar.current_plugin();
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushlstring(L, owner.data(), owner.size());
  for (int i = 1; i <= nargs; ++i) lua_pushvalue(L, i);
  if (lua_pcall(L, nargs + 1, 2, 0) != 0) return ReplyFailure(L, nargs, LuaErrorText(L, -1));
  if (lua_type(L, nargs + 1) != LUA_TFUNCTION) return 2;
  PushRemoverDisposable(registrar, L, nargs + 1);
  lua_pushnil(L);
  return 2;
}

int Provide(lua_State* L) {
  return RegisterForPlugin(L, 2, "Services must be provided during plugin activation.");
}

int Watch(lua_State* L) {
  return RegisterForPlugin(L, 3, "Service watchers must be registered during plugin activation.");
}

// use(name, options): needs no activation.
int Use(lua_State* L) {
  lua_settop(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  if (lua_pcall(L, 2, 2, 0) != 0) return ReplyFailure(L, 2, LuaErrorText(L, -1));
  return 2;
}

void SetClosure(lua_State* L, const char* name, lua_CFunction fn, ApiRegistrar* registrar, const LuaRef& chunkFn) {
  int upvalues = 0;
  if (registrar) {
    lua_pushlightuserdata(L, registrar);
    ++upvalues;
  }
  chunkFn.Push(L);
  lua_pushcclosure(L, fn, upvalues + 1);
  lua_setfield(L, -2, name);
}

}  // namespace

void InstallPluginServices(sol::state_view lua, ApiRegistrar& registrar, sol::table& drelk) {
  lua_State* L = lua.lua_state();
  lua_pushlightuserdata(L, &registrar);
  lua_pushcclosure(L, &RunAs, 1);
  PluginServicesChunkResults chunk;
  std::string error;
  if (!LoadPluginServices(L, chunk, error)) {
    LogError(error);
    return;
  }
  chunk.publicTable.Push(L);
  SetClosure(L, "provide", &Provide, &registrar, chunk.provide);
  SetClosure(L, "use", &Use, nullptr, chunk.use);
  SetClosure(L, "on", &Watch, &registrar, chunk.watch);
  drelk["services"] = sol::stack::pop<sol::table>(L);
}

}  // namespace drelk
