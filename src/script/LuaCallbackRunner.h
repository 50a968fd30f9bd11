#pragma once
// The one way host code calls back into plug-in Lua code: protected, never unwinding into the
// host, and leaving one error record "lua callback failed [<label>]: <error with traceback>"
// when the callback raises. Main thread only.
#include <functional>
#include <string>

#include "script/LuaRef.h"

struct lua_State;

namespace drelk {

class LuaState;

struct CallbackResult {
  bool ok = true;
  std::string error;  // empty when ok
};

// Calls `callback` with no arguments in protected mode. On an error the message (or
// "Unknown exception" for an error without text) is passed through AppendTraceback.
CallbackResult InvokeLuaCallback(const LuaRef& callback, const LuaRef& traceback);
// `message` + "\n" + traceback(message) when the traceback function returns a string; else
// `message` unchanged.
std::string AppendTraceback(const std::string& message, const LuaRef& traceback);
// Logs the error record "lua callback failed [" + label + "]: " + error.
void LogCallbackFailure(const std::string& label, const std::string& error);

// Runs `fn` with no arguments; false (and the error record) when it raised.
bool RunLuaCallback(LuaState& lua, const LuaRef& fn, const std::string& label);

// The one-argument form: `pushArgument` pushes exactly one value; it runs inside the
// protected call, so a conversion that raises is reported like an error of the callback.
using LuaArgumentPusher = std::function<void(lua_State*)>;
bool InvokeLuaCallback(LuaState& lua, const LuaRef& fn, const std::string& label,
                       const LuaArgumentPusher& pushArgument);
bool InvokeLuaCallback(LuaState& lua, const LuaRef& fn, const std::string& label, const LuaRef& argument);

}  // namespace drelk
