#pragma once
// Argument readers shared by the two storage families (drelk.lmdb, drelk.database): both take
// byte strings only (numbers are not converted), dense arrays and closed option tables, and
// answer `value, nil` or `nil, message`.
#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <tuple>

#include <lua.hpp>

#include "script/Sol.h"
#include "lua/api/LuaArgs.h"

namespace drelk::storage {

using Reply = std::tuple<sol::object, sol::object>;

inline Reply Failure(lua_State* L, const std::string& message) {
  return {sol::make_object(L, sol::lua_nil), sol::make_object(L, message)};
}

inline Reply Success(lua_State* L, sol::object value) { return {std::move(value), sol::make_object(L, sol::lua_nil)}; }

// The arguments of one call: absolute stack indices, 0 for an argument left out.
class Args {
 public:
  explicit Args(const sol::variadic_args& args) : L_(args.lua_state()), base_(args.stack_index()), count_(args.size()) {}
  lua_State* L() const { return L_; }
  int Index(int i) const { return i < count_ ? base_ + i : 0; }
  int Type(int i) const { return i < count_ ? lua_type(L_, base_ + i) : LUA_TNONE; }
  bool IsNil(int i) const { return Type(i) == LUA_TNONE || Type(i) == LUA_TNIL; }

 private:
  lua_State* L_;
  int base_;
  int count_;
};

// The bytes of the string at `index` (a string, never a number).
inline bool ReadString(lua_State* L, int index, std::string& out) {
  return index != 0 && lua_args::StringAt(L, index, out);
}

inline bool IsWholeNumber(double value, double low, double high) {
  return std::isfinite(value) && std::floor(value) == value && value >= low && value <= high;
}

// Whether every key of the table at `index` is a whole number from 1 to its length and there
// are as many keys as that; the first offending key in traversal order ends the check.
inline bool IsDenseArray(lua_State* L, int index, std::size_t length) {
  if (!lua_checkstack(L, 3)) return false;
  std::size_t keys = 0;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TNUMBER || !IsWholeNumber(lua_tonumber(L, -1), 1, static_cast<double>(length))) {
      lua_pop(L, 1);
      return false;
    }
    ++keys;
  }
  return keys == length;
}

// Restores the stack height when it goes, so a failure thrown half-way leaves nothing behind.
class StackGuard {
 public:
  explicit StackGuard(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  ~StackGuard() { lua_settop(L_, top_); }
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;

 private:
  lua_State* L_;
  int top_;
};

// Runs one handle function: every failure, the store's and the libraries' included, becomes
// `nil, message`, with the stack as it was.
inline Reply Guarded(lua_State* L, const std::function<Reply()>& body) {
  StackGuard guard(L);
  try {
    return body();
  } catch (const std::exception& ex) {
    return Failure(L, ex.what());
  }
}

}  // namespace drelk::storage
