/*
 * Keeps Lua values alive for C++ code by parking them in registry slots whose numbers luaL_ref
 * hands out. New references, copies included, go through Pop, which ties them to the thread
 * recorded by RegisterMainThread; that call has to come first, or a reference taken in a coroutine
 * stays tied to that coroutine. Moving hands the slot over, and Reset gives it back.
 */
#include "script/LuaRef.h"

#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace drelk {
namespace {

// The address is the registry key under which the main thread is stored.
const char kMainThreadKey = 0;

}  // namespace

void RegisterMainThread(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kMainThreadKey));
  lua_pushthread(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

lua_State* MainThreadOf(lua_State* L) {
  if (L == nullptr) return nullptr;
  lua_pushlightuserdata(L, const_cast<char*>(&kMainThreadKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_State* main = lua_tothread(L, -1);
  lua_pop(L, 1);
  return main ? main : L;
}

LuaRef LuaRef::FromStack(lua_State* L, int index) {
  lua_pushvalue(L, index);
  return Pop(L);
}

LuaRef LuaRef::Pop(lua_State* L) {
  lua_State* main = MainThreadOf(L);
  // For nil, luaL_ref takes no slot and returns LUA_REFNIL (-1), so the result fails the ref_ >= 0
  // tests and counts as empty.
  int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  return LuaRef(main, ref);
}

LuaRef::LuaRef(const LuaRef& other) {
  if (other.L_ && other.ref_ >= 0) {
    lua_rawgeti(other.L_, LUA_REGISTRYINDEX, other.ref_);
    *this = Pop(other.L_);
  } else {
    L_ = other.L_;
    ref_ = other.ref_;
  }
}

LuaRef::LuaRef(LuaRef&& other) noexcept : L_(other.L_), ref_(other.ref_) {
  other.L_ = nullptr;
  other.ref_ = LUA_NOREF;
}

LuaRef& LuaRef::operator=(const LuaRef& other) {
  // The copy gets its own slot first; the old one is released only in the move that follows.
  if (this != &other) *this = LuaRef(other);
  return *this;
}

LuaRef& LuaRef::operator=(LuaRef&& other) noexcept {
  if (this != &other) {
    Reset();
    L_ = std::exchange(other.L_, nullptr);
    ref_ = std::exchange(other.ref_, LUA_NOREF);
  }
  return *this;
}

LuaRef::~LuaRef() { Reset(); }

void LuaRef::Reset() {
  if (L_ && ref_ >= 0) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
  L_ = nullptr;
  ref_ = LUA_NOREF;
}

void LuaRef::Push(lua_State* L) const {
  if (L_ && ref_ >= 0) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  } else {
    lua_pushnil(L);
  }
}

bool LuaRef::valid() const { return L_ && ref_ >= 0; }

int LuaRef::type() const {
  if (!valid()) return LUA_TNIL;
  lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
  int t = lua_type(L_, -1);
  lua_pop(L_, 1);
  return t;
}

}  // namespace drelk
