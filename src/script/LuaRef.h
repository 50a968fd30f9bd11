#pragma once
// A strong reference to one Lua value, kept in the registry of the interpreter. Host objects
// that outlive a Lua call (commands, screens, event handlers) hold their callbacks this way,
// without depending on the binding's headers. The reference is anchored on the main thread
// of the interpreter, so a value taken inside a coroutine stays usable after the coroutine
// is gone. Main thread only; must be released before the interpreter is closed.
struct lua_State;

namespace drelk {

class LuaRef {
 public:
  LuaRef() = default;
  LuaRef(const LuaRef& other);
  LuaRef(LuaRef&& other) noexcept;
  LuaRef& operator=(const LuaRef& other);
  LuaRef& operator=(LuaRef&& other) noexcept;
  ~LuaRef();

  // References the value at `index` of `L` (which stays on the stack).
  static LuaRef FromStack(lua_State* L, int index);
  // References the value on top of `L` and pops it.
  static LuaRef Pop(lua_State* L);

  // Pushes the value onto `L`, which must be a thread of the same interpreter; nil when empty.
  void Push(lua_State* L) const;
  // Whether a value other than nil is held.
  bool valid() const;
  // The Lua type (LUA_TNIL when empty).
  int type() const;
  lua_State* state() const { return L_; }
  void Reset();

 private:
  LuaRef(lua_State* L, int ref) : L_(L), ref_(ref) {}

  lua_State* L_ = nullptr;
  int ref_ = -2;  // LUA_NOREF
};

// Records `L` as the main thread of its interpreter; LuaState does this at construction.
void RegisterMainThread(lua_State* L);
// The main thread of the interpreter `L` belongs to, or `L` itself when none was recorded.
lua_State* MainThreadOf(lua_State* L);

}  // namespace drelk
