#pragma once
// A bound function's call: Lua arguments checked and converted by the declared types, the
// export called through the prepared libffi frame, the result turned back into a Lua value.
// Scalars and strings cross here; native addresses cross only as nil (a null pointer).
#include <string>

#include "lua/native/NativeTypes.h"

namespace drelk::native {

// One value in native form: the scalar in its type's width from the first byte, or for a
// string the bridge's own NUL-terminated copy.
struct NativeValue {
  alignas(8) unsigned char bits[8] = {};
  std::string text;
  const char* text_address = nullptr;  // what a string argument passes
};

NativeValue ToNative(lua_State* L, int index, const NativeType& type);
// Pushes the Lua form of a scalar result: a boolean, a number, a decimal string for the 64-bit
// types, true for "void".
void PushNativeValue(lua_State* L, char code, const NativeValue& value);

// Runs `Close` when the session's last call returns with a close pending.
using CloseFunction = void (*)(Session& session);

// Calls the binding with the `count` Lua arguments from stack index `first`; pushes one result.
void CallBinding(FunctionBinding& binding, lua_State* L, int first, int count, CloseFunction close);

}  // namespace drelk::native
