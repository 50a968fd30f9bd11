/*
 * Carries Lua calls into native functions and brings their results back, while a session tracks
 * the buffers, pointers and callbacks a library hands out. A call checks and converts its
 * arguments, runs through libffi, then turns the raw result into one Lua value. Handles in Lua
 * refer to records that point back weakly at their session, so each use first locks the owner and
 * confirms it is usable. A busy count on the session joins the parts: while it is above zero a
 * close is only noted, and the end of the outermost activity carries it out.
 */
#include "lua/native/NativeCall.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <lua.hpp>

#include "base/Logger.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/native/NativeCallback.h"
#include "ui/images/ImageBufferTextures.h"

namespace drelk::native {
namespace {

// Above this, neighbouring integers share a double: 2^53 + 1 reads back as 2^53, so a Lua number
// no longer names one exact 64-bit value.
constexpr double kMaxExact = 9007199254740991.0;  // 2^53 - 1

// Writes only the first sizeof(T) bytes of `bits`; the copy avoids reading one type through
// another's pointer.
template <typename T>
void Store(NativeValue& value, T scalar) {
  static_assert(sizeof(T) <= sizeof(value.bits));
  std::memcpy(value.bits, &scalar, sizeof(T));
}

// T must be the type that was stored: a value stored as int8_t and loaded as int32_t would take in
// three bytes the store did not write.
template <typename T>
T Load(const NativeValue& value) {
  T scalar{};
  std::memcpy(&scalar, value.bits, sizeof(T));
  return scalar;
}

// The type itself is tested, so a numeric string such as "5" is refused instead of being converted
// as Lua would do.
double NumberRule(lua_State* L, int index) {
  Require(lua_type(L, index) == LUA_TNUMBER, "expected a number");
  const double number = lua_tonumber(L, index);
  Require(std::isfinite(number), "expected a finite number");
  return number;
}

// Both bounds are inclusive and tested on the double, because casting an out-of-range double to an
// integer type is undefined. For 0..255, 255 passes while 255.5 and 256 fail.
double SmallInteger(lua_State* L, int index, double low, double high) {
  const double number = NumberRule(L, index);
  Require(std::floor(number) == number && number >= low && number <= high, "integer out of range");
  return number;
}

// The 64-bit rule: exact decimal text, or a number within Lua's exact range.
void SixtyFour(lua_State* L, int index, bool isSigned, NativeValue& value) {
  // Both accepted forms become text and share one parser below. The number -0.0 turns into "0" and
  // suits an unsigned type, while the string "-0" is refused there for its sign.
  std::string text;
  if (lua_type(L, index) == LUA_TSTRING) {
    std::size_t size = 0;
    const char* bytes = lua_tolstring(L, index, &size);
    text.assign(bytes, size);
  } else {
    Require(lua_type(L, index) == LUA_TNUMBER, "expected an exact decimal integer string");
    const double number = lua_tonumber(L, index);
    Require(std::isfinite(number) && std::floor(number) == number && std::fabs(number) <= kMaxExact,
            "use a decimal string for 64-bit integers outside Lua's exact range");
    text = std::to_string(static_cast<int64_t>(number));
  }
  // Twenty characters fit both extremes, 18446744073709551615 and -9223372036854775808. Leading
  // zeros count towards the limit.
  Require(!text.empty() && text.size() <= 20, "invalid 64-bit integer");
  const bool negative = text[0] == '-';
  const std::size_t start = negative ? 1 : 0;
  // A lone "-" has no characters after `start` and fails here; a plus sign, a space or a decimal
  // point fails in the digit loop.
  bool ok = text.size() > start && (isSigned || !negative);
  for (std::size_t i = start; ok && i < text.size(); ++i) ok = text[i] >= '0' && text[i] <= '9';
  Require(ok, "64-bit integer out of range");
  // Magnitude as unsigned, then the type's range.
  uint64_t magnitude = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, so the product cannot wrap. With magnitude 1844674407370955161,
    // digit 5 still passes and gives the largest uint64_t; digit 6 lowers the quotient by one and
    // fails.
    Require(magnitude <= (std::numeric_limits<uint64_t>::max() - digit) / 10, "64-bit integer out of range");
    magnitude = magnitude * 10 + digit;
  }
  if (!isSigned) {
    Store(value, magnitude);
    return;
  }
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  Require(magnitude <= limit, "64-bit integer out of range");
  // The negation is done unsigned, since 2^63 has no positive int64_t to negate. 0 - 2^63 wraps to
  // 2^63, which converts to the lowest int64_t.
  const int64_t signedValue = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  Store(value, signedValue);
}

// Pairs with each `++busy`. With nested calls the count goes from 2 to 1 and nothing closes; only
// the step to 0 runs a close that was asked for meanwhile.
void EndActivity(Session& session) {
  if (--session.busy == 0 && session.close_pending) Close(session);
}

}  // namespace

// The returned pointer must be held while the session is used, because the record's own reference
// does not keep it alive.
std::shared_ptr<Session> LockOwner(const Pointer& record) {
  std::shared_ptr<Session> owner = record.owner.lock();
  Require(owner != nullptr, "library is disposed");
  RequireUsable(*owner);
  return owner;
}

std::shared_ptr<Session> LockOwner(const Buffer& record) {
  std::shared_ptr<Session> owner = record.owner.lock();
  Require(owner != nullptr, "library is disposed");
  RequireUsable(*owner);
  return owner;
}

// Gives null for index 0 and for any other kind of value, so callers can try one handle type after
// another. The result points into the userdata and is valid only while Lua keeps that value.
BufferHandle* ToBufferHandle(lua_State* L, int index) {
  if (index == 0 || lua_type(L, index) != LUA_TUSERDATA) return nullptr;
  sol::object value(L, index);
  return value.is<BufferHandle>() ? &value.as<BufferHandle&>() : nullptr;
}

// Answers nothing instead of failing when the value does not qualify. Only single-byte,
// non-structure elements are accepted, and only on the session's own thread. The view borrows the
// buffer's storage, which Close frees.
std::optional<BufferBytesView> BufferBytes(lua_State* L, int index) {
  const BufferHandle* handle = ToBufferHandle(L, index);
  if (handle == nullptr || !handle->record) return std::nullopt;
  Buffer& buffer = *handle->record;
  if (!buffer.alive || buffer.structure || buffer.element_size != 1) return std::nullopt;
  const std::shared_ptr<Session> owner = buffer.owner.lock();
  if (!owner || !owner->open || owner->owner_thread != std::this_thread::get_id()) return std::nullopt;
  return BufferBytesView{buffer.serial, buffer.data(), buffer.byte_size};
}

// Every check comes before the session's byte total and buffer list change, so a refused request
// leaves both as they were.
std::shared_ptr<Buffer> CreateBuffer(Session& session, const std::string& type, uint64_t count) {
  RequireUsable(session);
  Require(session.buffers.size() < Session::kMaxBuffers, "too many buffers");
  auto buffer = std::make_shared<Buffer>();
  // Structures are looked up first, so a structure named like a built-in type wins over it.
  auto structure = session.structures.find(type);
  if (structure != session.structures.end()) {
    buffer->structure = structure->second;
    buffer->element_code = 'A';
    buffer->element_size = structure->second->size;
  } else {
    const NativeType builtin = LookupBuiltinType(type);
    // A callback is excluded by name because its code is 'p', the same as a plain pointer's.
    Require(builtin.name != "callback" && builtin.code != 'v' && builtin.code != 'Z',
            "buffers require numeric, pointer or structure elements");
    buffer->element_code = builtin.code;
    buffer->element_size = builtin.size;
  }
  buffer->element_name = type;
  const uint64_t size = buffer->element_size;
  // Dividing the limit avoids a product that could wrap: with 8-byte elements and a limit of
  // 67108864 bytes, the count may be at most 8388608.
  Require(size <= Session::kMaxBufferBytes && count <= Session::kMaxBufferBytes / size, "buffer size out of range");
  buffer->count = count;
  buffer->byte_size = count * size;
  Require(session.buffer_bytes + buffer->byte_size <= Session::kMaxBufferBytes,
          "library buffer budget exceeded (64 MiB)");
  // Storage is counted in 8-byte words, rounded up, so 10 bytes take 2 words. This keeps elements
  // aligned and lets ReleasePointer scan pointer elements as words.
  buffer->storage.assign((buffer->byte_size + 7) / 8, 0);
  buffer->owner = session.weak_from_this();
  buffer->serial = NextImageBufferIdentity();
  session.buffer_bytes += buffer->byte_size;
  // The session shares ownership while the buffer refers back weakly, so the two do not keep each
  // other alive.
  session.buffers.push_back(buffer);
  return buffer;
}

// Copies bytes, so `address` need not be aligned for the element type. A code without a scalar
// form, such as 'A' for structures, leaves the value as constructed.
NativeValue LoadScalar(const unsigned char* address, char code) {
  NativeValue value;
  switch (code) {
    // A byte of 2 therefore reads as false and 3 as true.
    case 'B': Store<int32_t>(value, (address[0] & 1) != 0 ? 1 : 0); break;  // bit 0 only
    case 'c': case 'C': std::memcpy(value.bits, address, 1); break;
    case 's': case 'S': std::memcpy(value.bits, address, 2); break;
    case 'i': case 'I': case 'f': std::memcpy(value.bits, address, 4); break;
    case 'l': case 'L': case 'd': case 'p': std::memcpy(value.bits, address, 8); break;
    default: break;
  }
  return value;
}

// The value must have been made for the same code, since the bytes are copied without conversion
// or range check. Codes without a scalar form write nothing.
void StoreScalar(unsigned char* address, char code, const NativeValue& value) {
  switch (code) {
    case 'B': address[0] = Load<int32_t>(value) != 0 ? 1 : 0; break;
    case 'c': case 'C': std::memcpy(address, value.bits, 1); break;
    case 's': case 'S': std::memcpy(address, value.bits, 2); break;
    case 'i': case 'I': case 'f': std::memcpy(address, value.bits, 4); break;
    case 'l': case 'L': case 'd': case 'p': std::memcpy(address, value.bits, 8); break;
    default: break;
  }
}

PointerHandle* ToPointerHandle(lua_State* L, int index) {
  if (index == 0 || lua_type(L, index) != LUA_TUSERDATA) return nullptr;
  sol::object value(L, index);
  return value.is<PointerHandle>() ? &value.as<PointerHandle&>() : nullptr;
}

// Pushes exactly one value, nil for a null address. A live record for the same address is reused,
// so all handles to it share one state and disposing of one disposes of them all.
void AdoptPointer(lua_State* L, Session& session, uint64_t address, void* release, uint32_t mode) {
  if (address == 0) {
    lua_pushnil(L);
    return;
  }
  // Only an address that comes with a release function is tested: that function would free memory
  // the buffer's own storage still owns.
  if (release != nullptr) {
    for (const std::shared_ptr<Buffer>& buffer : session.buffers) {
      Require(!buffer->Holds(address), "cannot adopt bridge-managed buffer memory");
    }
  }
  std::shared_ptr<Pointer> record;
  for (const std::shared_ptr<Pointer>& candidate : session.pointers) {
    if (candidate->alive && candidate->address == address) {
      record = candidate;
      break;
    }
  }
  if (record) {
    // A release function can turn a borrowed record into an owned one. Repeating the same function
    // and mode is accepted; a different pair is refused, because the address can be released only
    // one way.
    if (release != nullptr) {
      Require(record->release == nullptr || (record->release == release && record->release_mode == mode),
              "conflicting ownership for returned pointer");
      record->release = release;
      record->release_mode = mode;
    }
  } else {
    record = std::make_shared<Pointer>();
    record->owner = session.weak_from_this();
    record->address = address;
    record->release = release;
    record->release_mode = mode;
    session.pointers.push_back(record);
  }
  sol::stack::push(L, PointerHandle{record});
}

// A second call finds address 0 and does nothing.
void ReleasePointer(Pointer& record) {
  if (record.address == 0) return;
  std::shared_ptr<Session> owner = record.owner.lock();
  // A running native call may still be using the address.
  Require(owner == nullptr || owner->busy == 0, "dispose pointers after the native call returns");
  const uint64_t address = record.address;
  // Cleared before the release function runs, so a disposal that re-enters from it returns at the
  // top instead of releasing twice.
  record.alive = false;
  record.address = 0;
  if (owner) {
    // Pointer elements equal to the released address become null, so a later call given such a
    // buffer does not pass on a dangling address.
    for (const std::shared_ptr<Buffer>& buffer : owner->buffers) {
      if (!buffer->alive || buffer->element_code != 'p') continue;
      auto* words = buffer->storage.data();
      for (uint64_t i = 0; i < buffer->count; ++i) {
        if (words[i] == address) words[i] = 0;
      }
    }
  }
  if (record.release == nullptr) return;
  // Counts the release as activity: if it calls back into Lua and the script closes the library,
  // the close waits until the function has returned.
  if (owner) ++owner->busy;
  using Release = void (*)(void*);
  reinterpret_cast<Release>(record.release)(reinterpret_cast<void*>(address));
  if (owner) EndActivity(*owner);
}

// The order matters. Cleanup handlers run while the session is still open, pointers are released
// while their functions are still loaded, and the module goes last. Closing twice, or from inside
// a close, does nothing.
void Close(Session& session) {
  if (!session.open || session.closing) return;
  if (session.busy > 0) {
    session.close_pending = true;
    return;
  }
  session.closing = true;
  session.close_pending = false;
  lua_State* L = session.state;
  // Handlers run last registered first. One that fails is logged and the rest still run; restoring
  // the stack height drops its error message.
  for (auto it = session.cleanup_handlers.rbegin(); it != session.cleanup_handlers.rend(); ++it) {
    const int top = lua_gettop(L);
    it->Push(L);
    if (ProtectedCallWithDefaultHandler(L, 0, 0) != 0) LogError("native cleanup: " + LuaErrorText(L, -1));
    lua_settop(L, top);
  }
  session.cleanup_handlers.clear();
  DisableCallbacks(session);
  // Newest first, as later native objects often depend on earlier ones. A failed release is logged
  // so that the others still happen.
  for (auto it = session.pointers.rbegin(); it != session.pointers.rend(); ++it) {
    try {
      ReleasePointer(**it);
    } catch (const std::exception& ex) {
      LogError(std::string("native release: ") + ex.what());
    }
  }
  for (const std::shared_ptr<Buffer>& buffer : session.buffers) {
    buffer->alive = false;
    // Swapping with an empty vector gives the memory back, which clear() need not do. The record
    // itself stays for handles that outlive the session and now find it not alive.
    std::vector<uint64_t>().swap(buffer->storage);
  }
  session.open = false;
  session.closing = false;
  if (session.releases_module) session.module.reset();
}

// Fills the value according to the type's code, or fails before anything native has run. The Lua
// value stays on the stack.
NativeValue ToNative(lua_State* L, int index, const NativeType& type, Session& session) {
  NativeValue value;
  switch (type.code) {
    case 'B':
      Require(lua_type(L, index) == LUA_TBOOLEAN, "expected boolean");
      Store<int32_t>(value, lua_toboolean(L, index) ? 1 : 0);
      break;
    case 'c': Store(value, static_cast<int8_t>(SmallInteger(L, index, -128, 127))); break;
    case 'C': Store(value, static_cast<uint8_t>(SmallInteger(L, index, 0, 255))); break;
    case 's': Store(value, static_cast<int16_t>(SmallInteger(L, index, -32768, 32767))); break;
    case 'S': Store(value, static_cast<uint16_t>(SmallInteger(L, index, 0, 65535))); break;
    case 'i': Store(value, static_cast<int32_t>(SmallInteger(L, index, -2147483648.0, 2147483647.0))); break;
    case 'I': Store(value, static_cast<uint32_t>(SmallInteger(L, index, 0, 4294967295.0))); break;
    case 'f': {
      const double number = NumberRule(L, index);
      // A finite double can still exceed a float: 1e39 is refused here, since casting it would be
      // undefined.
      Require(std::fabs(number) <= static_cast<double>(std::numeric_limits<float>::max()), "float out of range");
      Store(value, static_cast<float>(number));
      break;
    }
    case 'd': Store(value, NumberRule(L, index)); break;
    case 'l': SixtyFour(L, index, true, value); break;
    case 'L': SixtyFour(L, index, false, value); break;
    // The value owns a copy of the text; CallBinding takes its address later, once the values have
    // stopped moving.
    case 'Z':
      value.text = ReadStringArgument(L, index, "argument");
      break;
    case 'p': {
      // Only handles or nil stand for an address; nil is the null address.
      if (lua_isnil(L, index)) {
        Store<void*>(value, nullptr);
        break;
      }
      if (BufferHandle* buffer = ToBufferHandle(L, index); buffer != nullptr && buffer->record) {
        Buffer& record = *buffer->record;
        Require(record.alive, "buffer is disposed");
        const std::shared_ptr<Session> owner = LockOwner(record);
        Require(owner.get() == &session, "buffer belongs to another library");
        // A parameter of type "pointer" takes a buffer of any element type; a typed one must match
        // by name, element name plus "*".
        Require(type.name == "pointer" || type.name == record.element_name + "*", "buffer type does not match " + type.name);
        Store<uint64_t>(value, reinterpret_cast<uint64_t>(record.data()));
        break;
      }
      if (PointerHandle* handle = ToPointerHandle(L, index); handle != nullptr) {
        Require(handle->record && handle->record->alive, "pointer is disposed");
        const std::shared_ptr<Session> owner = LockOwner(*handle->record);
        // A returned address carries no element type, so its handle fits only the untyped
        // "pointer".
        Require(owner.get() == &session && type.name == "pointer", "opaque pointer type/owner mismatch");
        Store<uint64_t>(value, handle->record->address);
        break;
      }
      CallbackHandle* callback = ToCallbackHandle(L, index);
      Require(callback != nullptr, "expected an opaque native handle, never an address or cdata");
      Require(callback->record && callback->record->alive.load(), "callback is disposed");
      const std::shared_ptr<Session> owner = LockOwner(*callback->record);
      Require(owner.get() == &session && type.name == "callback", "callback type/owner mismatch");
      // Native code receives the trampoline's address, so the callback must stay alive for as long
      // as that code may call it.
      Store<uint64_t>(value, reinterpret_cast<uint64_t>(callback->record->trampoline));
      break;
    }
    default:
      throw NativeError("unsupported type: " + type.name);
  }
  return value;
}

// Strings and pointers are absent here because CallBinding handles them itself. A void result
// gives true.
void PushNativeValue(lua_State* L, char code, const NativeValue& value) {
  switch (code) {
    case 'v': lua_pushboolean(L, 1); break;
    case 'B': lua_pushboolean(L, Load<int32_t>(value) != 0); break;
    case 'c': lua_pushnumber(L, Load<int8_t>(value)); break;
    case 'C': lua_pushnumber(L, Load<uint8_t>(value)); break;
    case 's': lua_pushnumber(L, Load<int16_t>(value)); break;
    case 'S': lua_pushnumber(L, Load<uint16_t>(value)); break;
    case 'i': lua_pushnumber(L, Load<int32_t>(value)); break;
    case 'I': lua_pushnumber(L, Load<uint32_t>(value)); break;
    case 'f': lua_pushnumber(L, static_cast<double>(Load<float>(value))); break;
    case 'd': lua_pushnumber(L, Load<double>(value)); break;
    // Even small values go out as text, so 5 becomes "5" and a script sees one type for the whole
    // range. SixtyFour accepts the same text back.
    case 'l': {
      const std::string text = std::to_string(Load<int64_t>(value));
      lua_pushlstring(L, text.data(), text.size());
      break;
    }
    case 'L': {
      const std::string text = std::to_string(Load<uint64_t>(value));
      lua_pushlstring(L, text.data(), text.size());
      break;
    }
    default: throw NativeError("unsupported value conversion");
  }
}

// All arguments are converted and checked before the function runs, so a refused call has no
// native effect. On success exactly one value is pushed.
void CallBinding(FunctionBinding& binding, lua_State* L, int first, int count) {
  Session& session = *binding.session;
  RequireUsable(session);
  const Signature& signature = binding.signature;
  Require(static_cast<std::size_t>(count) == signature.args.size(), "argument count mismatch");
  std::vector<NativeValue> values;
  values.reserve(signature.args.size());
  for (std::size_t i = 0; i < signature.args.size(); ++i) {
    const int index = first + static_cast<int>(i);
    const NativeType& type = signature.args[i];
    if (type.code == 'p' && lua_isnil(L, index)) {
      Require(binding.nullable.count(i) != 0, "null pointer requires an explicit nullable declaration");
    }
    values.push_back(ToNative(L, index, type, session));
  }
  // The dereference below relies on these positions being declared as "callback", for which
  // ToNative has already refused anything but a live callback handle or nil.
  for (const auto& [position, declared] : binding.callbacks) {
    const int index = first + static_cast<int>(position);
    if (lua_isnil(L, index)) continue;
    const Callback& callback = *ToCallbackHandle(L, index)->record;
    bool same = callback.returns.name == declared.returns.name && callback.mode == declared.mode &&
                callback.args.size() == declared.args.size();
    for (std::size_t i = 0; same && i < declared.args.size(); ++i) same = callback.args[i].name == declared.args[i].name;
    Require(same, "callback signature mismatch");
  }
  // Lengths count elements, not bytes: a buffer of four 4-byte elements allows a length of 4, not
  // 16.
  for (const auto& [buffer, length] : binding.lengths) {
    const NativeValue& lengthValue = values[length];
    int64_t elements = 0;
    switch (signature.args[length].code) {
      case 'c': elements = Load<int8_t>(lengthValue); break;
      case 'C': elements = Load<uint8_t>(lengthValue); break;
      case 's': elements = Load<int16_t>(lengthValue); break;
      case 'S': elements = Load<uint16_t>(lengthValue); break;
      case 'i': elements = Load<int32_t>(lengthValue); break;
      case 'I': elements = Load<uint32_t>(lengthValue); break;
      case 'l': elements = Load<int64_t>(lengthValue); break;
      default: {
        const uint64_t unsignedLength = Load<uint64_t>(lengthValue);
        // Compared while still unsigned, because a huge value could change sign in the cast. The
        // -1 makes the range check below fail.
        elements = unsignedLength > 67108864 ? -1 : static_cast<int64_t>(unsignedLength);
      }
    }
    Require(elements >= 0 && elements <= 67108864, "buffer length out of range");
    const int bufferIndex = first + static_cast<int>(buffer);
    if (lua_isnil(L, bufferIndex)) {
      Require(elements == 0, "null buffer with nonzero length");
    } else {
      BufferHandle* handle = ToBufferHandle(L, bufferIndex);
      Require(handle != nullptr && handle->record, "length-checked argument requires a managed buffer");
      Require(static_cast<uint64_t>(elements) <= handle->record->count, "length exceeds buffer capacity (elements)");
    }
  }

  // libffi takes the address of each argument, so `values` must not grow or move from here until
  // the call is over.
  std::vector<void*> arguments;
  arguments.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    NativeValue& value = values[i];
    if (signature.args[i].code == 'Z') {
      // The argument is itself a pointer, so libffi needs the address of a variable holding it.
      // Taking c_str() earlier could dangle, as moving a short string moves its characters.
      value.text_address = value.text.c_str();
      arguments.push_back(&value.text_address);
    } else {
      arguments.push_back(value.bits);
    }
  }

  // Keeps the session alive even if a callback makes the script drop its last other reference
  // during the call.
  const std::shared_ptr<Session> keep = binding.session;
  alignas(16) unsigned char raw[16] = {};
  ++session.busy;
  ffi_call(&binding.cif, FFI_FN(binding.fn), raw, arguments.data());
  NativeValue result;
  const char code = signature.returns.code;
  // Integer results narrower than a register arrive widened in an ffi_arg.
  ffi_arg widened = 0;
  std::memcpy(&widened, raw, sizeof widened);
  switch (code) {
    case 'B': Store<int32_t>(result, (widened & 0xFF) != 0 ? 1 : 0); break;  // the low byte only
    case 'c': Store(result, static_cast<int8_t>(widened)); break;
    case 'C': Store(result, static_cast<uint8_t>(widened)); break;
    case 's': Store(result, static_cast<int16_t>(widened)); break;
    case 'S': Store(result, static_cast<uint16_t>(widened)); break;
    case 'i': Store(result, static_cast<int32_t>(widened)); break;
    case 'I': Store(result, static_cast<uint32_t>(widened)); break;
    default: std::memcpy(result.bits, raw, sizeof result.bits);
  }

  auto finish = [&] { EndActivity(session); };
  // Any failure must still lower the busy count, or a pending close would never run.
  try {
    if (code == 'Z') {
      const char* address = Load<const char*>(result);
      std::string text;
      bool ok = true;
      // Checked before the text is read or released, as the release function must not get memory
      // that a buffer owns.
      if (address != nullptr && binding.release != nullptr) {
        for (const std::shared_ptr<Buffer>& buffer : session.buffers) {
          Require(!buffer->Holds(reinterpret_cast<uint64_t>(address)), "cannot release bridge-managed buffer memory");
        }
      }
      if (address != nullptr) {
        // Reads at most max_length bytes. With a limit of 8, seven characters and their NUL pass,
        // while eight characters without a NUL among them are refused.
        const std::size_t length = strnlen(address, signature.max_length);
        ok = length < signature.max_length;  // the NUL lies within max_length bytes
        if (ok) text.assign(address, length);
        // Comes after the copy, because the text may be gone afterwards, and before the length
        // failure is raised, so an overlong string is released too.
        if (binding.release != nullptr) {
          using Release = void (*)(const void*);
          reinterpret_cast<Release>(binding.release)(address);
        }
      }
      Require(ok, "native string exceeds declared max_length");
      if (address == nullptr) {
        lua_pushnil(L);
      } else {
        lua_pushlstring(L, text.data(), text.size());
      }
    } else if (code == 'p') {
      AdoptPointer(L, session, Load<uint64_t>(result), binding.release, signature.mode);
    } else {
      PushNativeValue(L, code, result);
    }
  } catch (...) {
    finish();
    throw;
  }
  // May close the session. The result is already on the Lua stack, but a pointer adopted just
  // above is then released along with the others.
  finish();
}

}  // namespace drelk::native
