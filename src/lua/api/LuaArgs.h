#pragma once
// Argument readers the families built on the plain Lua C API share.
#include <cstddef>
#include <string>

#include "script/Sol.h"

namespace drelk::lua_args {

// The Lua string at `index`, bytes exactly; false for any other type (a number included).
inline bool StringAt(lua_State* L, int index, std::string& out) {
  if (lua_type(L, index) != LUA_TSTRING) return false;
  std::size_t size = 0;
  const char* chars = lua_tolstring(L, index, &size);
  out.assign(chars, size);
  return true;
}

// A function, or a table or userdata whose metatable has __call.
inline bool IsCallable(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type == LUA_TFUNCTION) return true;
  if (type != LUA_TTABLE && type != LUA_TUSERDATA) return false;
  if (!luaL_getmetafield(L, index, "__call")) return false;
  lua_pop(L, 1);
  return true;
}

// The length operator with a __len metamethod honoured (LuaJIT's own # ignores it on
// tables). False when the metamethod raised or gave no number: the value has no usable length.
inline bool ProtectedLengthOf(lua_State* L, int index, double& length) {
  if (luaL_getmetafield(L, index, "__len")) {
    lua_pushvalue(L, index);
    if (lua_pcall(L, 1, 1, 0) != 0) {
      lua_pop(L, 1);
      return false;
    }
    const bool ok = lua_type(L, -1) == LUA_TNUMBER;
    length = ok ? lua_tonumber(L, -1) : 0;
    lua_pop(L, 1);
    return ok;
  }
  length = static_cast<double>(lua_objlen(L, index));
  return true;
}

}  // namespace drelk::lua_args
