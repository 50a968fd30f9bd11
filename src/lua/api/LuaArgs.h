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
// tables). False when the metamethod raised or gave no number, or for a value other than a
// table without one (lua_objlen would give a userdata's byte size): it has no usable length.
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
  if (lua_type(L, index) != LUA_TTABLE) return false;
  length = static_cast<double>(lua_objlen(L, index));
  return true;
}

namespace detail {
inline int GetTableThunk(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}
// t[key] with t at `index` and the key on top of the stack (popped); its __index may raise.
inline bool ProtectedGet(lua_State* L, int index) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index;  // below the key
  lua_pushcfunction(L, &GetTableThunk);
  lua_pushvalue(L, index);
  lua_pushvalue(L, -3);
  lua_remove(L, -4);
  if (lua_pcall(L, 2, 1, 0) == 0) return true;
  lua_pop(L, 1);
  lua_pushnil(L);
  return false;
}
}  // namespace detail

// Pushes t[name] (t at `index`, a table or userdata) without letting a raising __index, or a
// userdata that cannot be indexed, escape: nil is pushed then and the result is false. A host
// call that is not itself inside a protected Lua call would otherwise end the process.
inline bool ProtectedGetField(lua_State* L, int index, const char* name) {
  lua_pushstring(L, name);
  return detail::ProtectedGet(L, index);
}

// Pushes t[i], as ProtectedGetField does for a string key.
inline bool ProtectedGetIndex(lua_State* L, int index, lua_Integer i) {
  lua_pushinteger(L, i);
  return detail::ProtectedGet(L, index);
}

}  // namespace drelk::lua_args
