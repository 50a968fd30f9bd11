#pragma once
// The scripting binding with the program's configuration, and the adapters that let code
// written against it use the host's reference and JSON helpers.
#include "script/SolConfig.h"

#include <sol/sol.hpp>

#include <nlohmann/json.hpp>

#include "script/LuaJson.h"
#include "script/LuaRef.h"

namespace drelk {
// Raises Lua's own argument error, "bad argument #N to 'NAME' (EXPECTED expected, got ACTUAL)",
// with the name the caller used for the running function. When the types agree the value did
// not fit: a fraction for an integer is told as Lua tells it, anything else by `detail`.
// Never returns.
[[noreturn]] void RaiseArgumentTypeError(lua_State* L, int index, const char* expected, const char* actual,
                                         std::string_view detail);
}  // namespace drelk

namespace sol {
// Every function bound through the binding checks its arguments with this handler. The
// binding's own one names the bound C++ signature, which tells a script nothing; the
// constraint makes this one more specialized than it, so it is chosen for every signature.
template <typename R, typename... Args>
  requires true
struct argument_handler<types<R, Args...>> {
  int operator()(lua_State* L, int index, type expected, type actual, string_view message) const noexcept(false) {
    const char* want = expected == type::poly ? "value" : lua_typename(L, static_cast<int>(expected));
    drelk::RaiseArgumentTypeError(L, index, want, lua_typename(L, static_cast<int>(actual)), message);
  }
};
}  // namespace sol

namespace drelk {

// Binding rule: sol2 names the metatable of a bound closure after the closure's type as the
// compiler spells it, and GCC spells every lambda of one function with one signature alike
// ("<lambda()>"). Such closures share a metatable, and the later ones are destroyed with
// the first one's destructor. A closure that owns something (a string, a shared_ptr) is
// therefore bound as a std::function, whose type name is exact; capturing only references,
// pointers and numbers is safe either way.

// A host reference to the same Lua value (anchored on the main thread).
inline LuaRef ToLuaRef(const sol::reference& value) {
  lua_State* L = value.lua_state();
  if (L == nullptr) return {};
  value.push(L);
  return LuaRef::Pop(L);
}

inline sol::object ToSol(sol::state_view lua, const LuaRef& value) {
  value.Push(lua.lua_state());
  return sol::stack::pop<sol::object>(lua.lua_state());
}

inline sol::object JsonToLua(sol::state_view lua, const nlohmann::json& value, int level = 0) {
  PushJsonAsLua(lua.lua_state(), value, level);
  return sol::stack::pop<sol::object>(lua.lua_state());
}

inline nlohmann::json LuaToJson(const sol::object& value) {
  lua_State* L = value.lua_state();
  if (L == nullptr) return nullptr;
  value.push(L);
  nlohmann::json result;
  try {
    result = LuaToJson(L, -1);
  } catch (...) {
    lua_pop(L, 1);
    throw;
  }
  lua_pop(L, 1);
  return result;
}

}  // namespace drelk
