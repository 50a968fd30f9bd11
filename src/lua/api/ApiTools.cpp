// drelk.tools: the tools registry (list, get, validate, call) and `register`, which only
// works while a plug-in is being activated and ties the tool to that plug-in.
#include <string>

#include <lua.hpp>

#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaState.h"
#include "lua/RemoverDisposable.h"
#include "script/Sol.h"
#include "lua/ToolsRegistry.h"
#include "lua/api/ApiInstallers.h"

namespace drelk {
namespace {

// register(declaration), upvalues: the context and the chunk's add.
int RegisterTool(lua_State* L) {
  auto& context = *static_cast<ApiContext*>(lua_touserdata(L, lua_upvalueindex(1)));
  lua_settop(L, 1);
  if (context.current_plugin().empty()) {
    lua_pushnil(L);
    lua_pushliteral(L, "Tools must be registered during plugin activation.");
    return 2;
  }
  const std::string& owner = context.current_plugin();
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushlstring(L, owner.data(), owner.size());
  lua_pushvalue(L, 1);
  if (lua_pcall(L, 2, 2, 0) != 0) {
    const std::string text = LuaErrorText(L, -1);
    lua_settop(L, 1);
    lua_pushnil(L);
    lua_pushlstring(L, text.data(), text.size());
    return 2;
  }
  if (lua_type(L, 2) != LUA_TFUNCTION) {
    const std::string text = LuaErrorText(L, 3);
    lua_settop(L, 1);
    lua_pushnil(L);
    lua_pushlstring(L, text.data(), text.size());
    return 2;
  }
  PushRemoverDisposable(context, L, 2);
  lua_pushliteral(L, "");
  return 2;
}

}  // namespace

void InstallTools(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  lua_State* L = lua.lua_state();
  LuaRef tools;
  LuaRef add;
  std::string error;
  if (!LoadPluginTools(L, tools, add, error)) {
    LogError(error);
    return;
  }
  tools.Push(L);
  lua_pushlightuserdata(L, &context);
  add.Push(L);
  lua_pushcclosure(L, &RegisterTool, 2);
  lua_setfield(L, -2, "register");
  drelk["tools"] = sol::stack::pop<sol::table>(L);
}

}  // namespace drelk
