#pragma once
// A bound function's call: Lua arguments checked and converted by the declared types, the
// export called through the prepared libffi frame, the result turned back into a Lua value.
// Native addresses cross only as pointer handles (or nil, a null pointer).
#include <optional>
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

// What a pointer handle (the usertype drelk_native_pointer) holds.
struct PointerHandle {
  std::shared_ptr<Pointer> record;
};

// What a buffer handle (the usertype drelk_native_buffer) holds.
struct BufferHandle {
  std::shared_ptr<Buffer> record;
};

// A strong reference to the record's library: "library is disposed" when it is gone or
// closed, "Lua is restricted to the main thread" elsewhere.
std::shared_ptr<Session> LockOwner(const Pointer& record);
std::shared_ptr<Session> LockOwner(const Buffer& record);
// The handle at `index`, or null.
PointerHandle* ToPointerHandle(lua_State* L, int index);
BufferHandle* ToBufferHandle(lua_State* L, int index);

// The bytes of a live buffer that a view may read as pixels.
struct BufferBytesView {
  uint64_t serial = 0;
  const unsigned char* data = nullptr;
  uint64_t size = 0;
};
// The bytes of the buffer handle at `index` when it is a live buffer of one-byte elements
// without a structure layout, whose library is open and was opened on this thread; nothing
// otherwise. Never raises.
std::optional<BufferBytesView> BufferBytes(lua_State* L, int index);

// A buffer of `count` elements of the built-in type or structure `type`, charged to the
// library's lifetime budget.
std::shared_ptr<Buffer> CreateBuffer(Session& session, const std::string& type, uint64_t count);
// The value of width `code` at `address`, and its store.
NativeValue LoadScalar(const unsigned char* address, char code);
void StoreScalar(unsigned char* address, char code, const NativeValue& value);
// One live record per address and library; `release` makes it owned. Pushes a handle, or nil
// for the null address.
void AdoptPointer(lua_State* L, Session& session, uint64_t address, void* release, uint32_t mode);
// Calls the record's release export once; refused while a call of its library runs.
void ReleasePointer(Pointer& record);
// Closes the library: cleanup handlers newest first, then its pointers released newest first.
// Deferred while a native call of the library runs.
void Close(Session& session);

NativeValue ToNative(lua_State* L, int index, const NativeType& type, Session& session);
// Pushes the Lua form of a scalar result: a boolean, a number, a decimal string for the 64-bit
// types, true for "void".
void PushNativeValue(lua_State* L, char code, const NativeValue& value);

// Calls the binding with the `count` Lua arguments from stack index `first`; pushes one result.
void CallBinding(FunctionBinding& binding, lua_State* L, int first, int count);

}  // namespace drelk::native
