/*
 * Runs a Lua function under a protected call and turns a failure into a CallbackResult or a logged
 * record. The form without arguments pushes the callback itself; the one-argument form pushes a C
 * function that builds the call inside the protection. Both then meet in FinishCall, which adds
 * the traceback. Exceptions derived from std::exception end up as failed results too.
 */
#include "script/LuaCallbackRunner.h"

#include <exception>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "base/Logger.h"
#include "script/LuaState.h"

namespace drelk {
namespace {

constexpr const char* kNoStack = "stack overflow (not enough Lua stack space for a callback)";

struct PendingCall {
  const LuaRef* fn;
  const LuaArgumentPusher* pushArgument;
};

// Runs inside the protected call so that both the argument's conversion and the callback
// raise into the same message handler.
int CallWithOneArgument(lua_State* L) {
  // The pointer is read out before the stack is cleared. It refers to a local of the
  // InvokeLuaCallback frame, which is still waiting for this call to return.
  auto* call = static_cast<PendingCall*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  call->fn->Push(L);
  (*call->pushArgument)(L);
  lua_call(L, 1, 0);
  return 0;
}

// Pushed: the function and `nargs` arguments. Returns the failure, if any, with its
// traceback appended; the stack is back where it was before the pushes.
CallbackResult FinishCall(lua_State* L, int nargs, const LuaRef& traceback) {
  CallbackResult result;
  int status = ProtectedCallWithTraceback(L, nargs, 0);
  if (status == 0 || status == LUA_YIELD) return result;
  std::string message = LuaErrorText(L, -1);
  lua_pop(L, 1);
  result.ok = false;
  result.error = AppendTraceback(message, traceback);
  return result;
}

}  // namespace

std::string AppendTraceback(const std::string& message, const LuaRef& traceback) {
  lua_State* L = traceback.state();
  // Validity is tested first, so the state is not touched for an empty reference.
  if (!traceback.valid() || !lua_checkstack(L, 3)) return message;
  traceback.Push(L);
  lua_pushlstring(L, message.data(), message.size());
  std::string result = message;
  if (lua_pcall(L, 1, 1, 0) == 0 && lua_type(L, -1) == LUA_TSTRING) {
    std::size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    result += "\n";
    result.append(text, size);
  }
  // The call leaves one value whether it succeeded or failed, the text or an error object, so a
  // single pop restores the stack in both cases.
  lua_pop(L, 1);
  return result;
}

void LogCallbackFailure(const std::string& label, const std::string& error) {
  LogError("lua callback failed [" + label + "]: " + error);
}

CallbackResult InvokeLuaCallback(const LuaRef& callback, const LuaRef& traceback) {
  // A callback without a state borrows the traceback's; with neither there is no stack to run on.
  lua_State* L = callback.state() ? callback.state() : traceback.state();
  if (L == nullptr) return {false, "Unknown exception"};
  try {
    if (!lua_checkstack(L, 4)) return {false, kNoStack};
    callback.Push(L);
    return FinishCall(L, 0, traceback);
  } catch (const std::exception& ex) {
    return {false, ex.what()};
  }
}

bool RunLuaCallback(LuaState& lua, const LuaRef& fn, const std::string& label) {
  CallbackResult result = InvokeLuaCallback(fn, lua.traceback());
  if (result.ok) return true;
  LogCallbackFailure(label, result.error);
  return false;
}

bool InvokeLuaCallback(LuaState& lua, const LuaRef& fn, const std::string& label,
                       const LuaArgumentPusher& pushArgument) {
  lua_State* L = lua.raw();
  CallbackResult result;
  try {
    if (!lua_checkstack(L, 4)) {
      result = {false, kNoStack};
    } else {
      PendingCall call{&fn, &pushArgument};
      lua_pushcfunction(L, &CallWithOneArgument);
      lua_pushlightuserdata(L, &call);
      result = FinishCall(L, 1, lua.traceback());
    }
  } catch (const std::exception& ex) {
    result = {false, ex.what()};
  }
  if (result.ok) return true;
  LogCallbackFailure(label, result.error);
  return false;
}

bool InvokeLuaCallback(LuaState& lua, const LuaRef& fn, const std::string& label, const LuaRef& argument) {
  // Capturing by reference is enough, because the lambda runs before this call returns.
  return InvokeLuaCallback(lua, fn, label, [&argument](lua_State* L) { argument.Push(L); });
}

}  // namespace drelk
