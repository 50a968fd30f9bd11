/*
 * Converts values between Lua and nlohmann::json in both directions and writes JSON as text. Both
 * conversions recurse and are bounded in depth: LuaToJson carries the list of tables still open,
 * PushJsonAsLua a level counter. What is too deep or has no counterpart becomes null or nil
 * instead of an error, whereas WriteJsonText reports failure through its result.
 */
#include "script/LuaJson.h"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace drelk {
namespace {

constexpr const char* kStackMessage = "not enough Lua stack space to push this reference value";
// A __len metamethod may claim any length; past this many elements a table is not taken as
// an array, so that a claimed length cannot make the host build a huge array of nulls.
constexpr double kMaxArrayLength = 16777216;

void EnsureStack(lua_State* L, int slots) { luaL_checkstack(L, slots, kStackMessage); }

bool IsWholeInt64(double d, int64_t& out) {
  // [-2^63, 2^63): the upper bound itself is not representable as int64.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  if (std::trunc(d) != d) return false;
  out = static_cast<int64_t>(d);
  return static_cast<double>(out) == d;
}

// The length of the table at `index`: its __len metamethod when it has one (a failing or
// non-numeric metamethod counts as no metamethod), else the raw length.
double TableLength(lua_State* L, int index) {
  if (luaL_getmetafield(L, index, "__len")) {
    lua_pushvalue(L, index);
    if (lua_pcall(L, 1, 1, 0) == 0 && lua_type(L, -1) == LUA_TNUMBER) {
      double n = lua_tonumber(L, -1);
      lua_pop(L, 1);
      return n;
    }
    lua_pop(L, 1);
  }
  return static_cast<double>(lua_objlen(L, index));
}

// Whether every key of the table at `index` is a whole number in 1..n.
bool KeysAreSequence(lua_State* L, int index, double n) {
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    // The type is tested because lua_tonumber would also accept the string key "1". Before each
    // early return the key is popped, since the abandoned traversal leaves it on the stack.
    if (lua_type(L, -1) != LUA_TNUMBER) {
      lua_pop(L, 1);
      return false;
    }
    double k = lua_tonumber(L, -1);
    if (!(k >= 1 && k <= n) || std::floor(k) != k) {
      lua_pop(L, 1);
      return false;
    }
  }
  return true;
}

// `index` must be absolute, as the recursion pushes values above it. `path` holds the tables being
// converted from the outermost down to this one.
nlohmann::json Convert(lua_State* L, int index, std::vector<const void*>& path) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      return lua_toboolean(L, index) != 0;
    case LUA_TNUMBER: {
      double d = lua_tonumber(L, index);
      int64_t whole = 0;
      if (IsWholeInt64(d, whole)) return whole;
      return d;
    }
    case LUA_TSTRING: {
      std::size_t size = 0;
      const char* text = lua_tolstring(L, index, &size);
      return std::string(text, size);
    }
    case LUA_TTABLE:
      break;
    default:
      return nullptr;
  }
  if (path.size() >= kLuaToJsonMaxDepth) return nullptr;
  const void* identity = lua_topointer(L, index);
  for (const void* seen : path) {
    // Only a table that contains itself is cut off here. One that two siblings share is converted
    // twice, because its entry is removed when the first conversion ends.
    if (seen == identity) return nullptr;
  }
  EnsureStack(L, 4);
  path.push_back(identity);
  nlohmann::json result;
  double n = TableLength(L, index);
  // Holes are allowed: with length 3 and keys 1 and 3 the result is an array with null in the
  // middle. An empty table has length 0 and becomes an object.
  if (n >= 1 && n <= kMaxArrayLength && KeysAreSequence(L, index, n)) {
    result = nlohmann::json::array();
    auto count = static_cast<int64_t>(n);
    for (int64_t i = 1; i <= count; ++i) {
      lua_rawgeti(L, index, static_cast<int>(i));
      result.push_back(Convert(L, lua_gettop(L), path));
      lua_pop(L, 1);
    }
  } else {
    result = nlohmann::json::object();
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      // Other keys are dropped, so {10, 20, x = 1} becomes {"x": 1}. Calling lua_tolstring on a
      // number key would change it in place and confuse lua_next.
      if (lua_type(L, -2) == LUA_TSTRING) {
        std::size_t size = 0;
        const char* key = lua_tolstring(L, -2, &size);
        result[std::string(key, size)] = Convert(L, lua_gettop(L), path);
      }
      lua_pop(L, 1);
    }
  }
  path.pop_back();
  return result;
}

}  // namespace

// Leaves exactly one value on the stack on every path, which the array and object cases rely on
// when they store an element.
void PushJsonAsLua(lua_State* L, const nlohmann::json& value, int level) {
  EnsureStack(L, 3);
  if (level > kJsonToLuaMaxLevel) {
    lua_pushnil(L);
    return;
  }
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      lua_pushboolean(L, value.get<bool>() ? 1 : 0);
      return;
    case nlohmann::json::value_t::number_integer:
      lua_pushnumber(L, static_cast<lua_Number>(value.get<int64_t>()));
      return;
    case nlohmann::json::value_t::number_unsigned:
      lua_pushnumber(L, static_cast<lua_Number>(value.get<uint64_t>()));
      return;
    case nlohmann::json::value_t::number_float:
      lua_pushnumber(L, value.get<double>());
      return;
    case nlohmann::json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      lua_pushlstring(L, text.data(), text.size());
      return;
    }
    case nlohmann::json::value_t::array: {
      // The size is only a preallocation hint, capped at 1048576 slots; a longer array still gets
      // all its elements.
      lua_createtable(L, static_cast<int>(std::min<std::size_t>(value.size(), 1 << 20)), 0);
      int i = 0;
      for (const auto& element : value) {
        ++i;
        // The index has already advanced, so [1, null, 3] fills slots 1 and 3 and later elements
        // keep their positions.
        if (element.is_null()) continue;
        PushJsonAsLua(L, element, level + 1);
        lua_rawseti(L, -2, i);
      }
      return;
    }
    case nlohmann::json::value_t::object: {
      lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(value.size(), 1 << 20)));
      for (const auto& [key, member] : value.items()) {
        lua_pushlstring(L, key.data(), key.size());
        PushJsonAsLua(L, member, level + 1);
        lua_rawset(L, -3);  // a nil value leaves the key out
      }
      return;
    }
    default:
      lua_pushnil(L);
      return;
  }
}

nlohmann::json LuaToJson(lua_State* L, int index) {
  // With five values on the stack, -1 becomes 5. Pseudo-indices do not depend on the stack top and
  // stay as they are.
  int absolute = index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
  std::vector<const void*> path;
  return Convert(L, absolute, path);
}

bool WriteJsonText(const nlohmann::json& value, std::string& text, std::string& error) {
  try {
    // Strict handling throws on invalid UTF-8, which Lua strings may contain; `text` then keeps
    // its old content.
    text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    return true;
  } catch (const nlohmann::json::exception& ex) {
    error = ex.what();
    return false;
  }
}

}  // namespace drelk
