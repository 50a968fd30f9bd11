#pragma once
// Reading and writing the keys of a plug-in's state table (a table, or a userdata indexed
// like one): what the input and choice members keep between frames.
#include <optional>
#include <string>
#include <string_view>

extern "C" {
#include <lua.h>
}

namespace drelk {

// The string at `key`, empty when absent or of another type.
inline std::string StateString(lua_State* L, int state, const char* key) {
  lua_getfield(L, state, key);
  std::string value;
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    value.assign(text, length);
  }
  lua_pop(L, 1);
  return value;
}

// The number at `key` when it is one.
inline std::optional<double> StateNumber(lua_State* L, int state, const char* key) {
  lua_getfield(L, state, key);
  std::optional<double> value;
  if (lua_type(L, -1) == LUA_TNUMBER) value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return value;
}

inline void SetStateString(lua_State* L, int state, const char* key, std::string_view value) {
  lua_pushlstring(L, value.data(), value.size());
  lua_setfield(L, state, key);
}

inline void SetStateBool(lua_State* L, int state, const char* key, bool value) {
  lua_pushboolean(L, value ? 1 : 0);
  lua_setfield(L, state, key);
}

inline void SetStateInteger(lua_State* L, int state, const char* key, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, state, key);
}

inline void SetStateNil(lua_State* L, int state, const char* key) {
  lua_pushnil(L);
  lua_setfield(L, state, key);
}

}  // namespace drelk
