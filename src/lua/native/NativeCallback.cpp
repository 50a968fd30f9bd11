/*
 * Turns a Lua function into a C function pointer and carries native calls to it back into Lua.
 * CreateCallback checks the declaration and builds a libffi closure whose user data is the
 * Callback record; InvokeCallback is its handler and reads the raw arguments into NativeValue
 * form. A main callback then runs Lua at once and writes its result, while a queued one stores the
 * arguments under the record's mutex for PollCallbacks. Failures are kept as text on the record,
 * since an exception must not cross native frames. DisableCallbacks frees no closure, so a pointer
 * kept by native code still answers zero.
 */
#include "lua/native/NativeCallback.h"

#include <cstring>
#include <type_traits>

#include <lua.hpp>

#include "base/FrameScheduler.h"
#include "script/LuaState.h"
#include "script/Sol.h"

namespace drelk::native {
namespace {

// Keeps one text per callback: a second failure before the next poll replaces the first. The
// caller must not hold the record's mutex, which is taken here.
void RecordCallbackError(Callback& callback, const std::string& text) {
  std::lock_guard<std::mutex> guard(callback.lock);
  callback.last_error = text;
}

template <typename T>
void Put(NativeValue& value, const void* from) {
  T scalar{};
  std::memcpy(&scalar, from, sizeof(T));
  std::memcpy(value.bits, &scalar, sizeof(T));
}

NativeValue ReadArgument(char code, const void* from) {
  NativeValue value;
  switch (code) {
    case 'B': {
      // A bool arrives as one byte but is held as an int32 of 0 or 1, the width WriteResult reads
      // back for this code; a byte of 2 becomes 1.
      const int32_t flag = *static_cast<const unsigned char*>(from) != 0 ? 1 : 0;
      std::memcpy(value.bits, &flag, sizeof flag);
      break;
    }
    case 'c': Put<int8_t>(value, from); break;
    case 'C': Put<uint8_t>(value, from); break;
    case 's': Put<int16_t>(value, from); break;
    case 'S': Put<uint16_t>(value, from); break;
    case 'i': Put<int32_t>(value, from); break;
    case 'I': Put<uint32_t>(value, from); break;
    case 'f': Put<float>(value, from); break;
    default: Put<uint64_t>(value, from); break;  // l L d
  }
  return value;
}

// Signed types pass through int64_t so that the sign fills the whole register: an int8 of -1
// becomes an ffi_arg of all one bits, while a uint8 of 255 stays 255.
template <typename T>
ffi_arg Widen(const NativeValue& value) {
  T scalar{};
  std::memcpy(&scalar, value.bits, sizeof(T));
  if constexpr (std::is_signed_v<T>) {
    return static_cast<ffi_arg>(static_cast<int64_t>(scalar));
  } else {
    return static_cast<ffi_arg>(scalar);
  }
}

// Integer results narrower than a register go back widened in an ffi_arg, as libffi expects.
void WriteResult(void* slot, char code, const NativeValue& value) {
  ffi_arg widened = 0;
  switch (code) {
    case 'B': widened = Widen<int32_t>(value) != 0 ? 1 : 0; break;
    case 'c': widened = Widen<int8_t>(value); break;
    case 'C': widened = Widen<uint8_t>(value); break;
    case 's': widened = Widen<int16_t>(value); break;
    case 'S': widened = Widen<uint16_t>(value); break;
    case 'i': widened = Widen<int32_t>(value); break;
    case 'I': widened = Widen<uint32_t>(value); break;
    case 'f': std::memcpy(slot, value.bits, sizeof(float)); return;
    default: std::memcpy(slot, value.bits, 8); return;  // l L d
  }
  std::memcpy(slot, &widened, sizeof widened);
}

// Pushes the function and the values, then calls it protected; the handler's text on failure.
bool Deliver(Callback& callback, lua_State* L, const std::vector<NativeValue>& values, int results, std::string& error) {
  if (!lua_checkstack(L, static_cast<int>(values.size()) + 4)) {
    error = "native operation failed";
    return false;
  }
  callback.function.Push(L);
  for (std::size_t i = 0; i < values.size(); ++i) PushNativeValue(L, callback.args[i].code, values[i]);
  // On success the results stay on the stack for the caller to count and remove. On failure the
  // error value is popped, and a non-string or empty one gets a fixed text, because PollCallbacks
  // takes an empty last_error to mean no error.
  if (ProtectedCallWithDefaultHandler(L, static_cast<int>(values.size()), results) == 0) return true;
  error = lua_type(L, -1) == LUA_TSTRING ? LuaErrorText(L, -1) : std::string();
  if (error.empty()) error = "Unknown exception";
  lua_pop(L, 1);
  return false;
}

void RunOnMainThread(Callback& callback, void* result, std::vector<NativeValue>& values) {
  const std::shared_ptr<Session> session = callback.owner.lock();
  Require(session != nullptr, "library is disposed");
  RequireUsable(*session);
  lua_State* L = session->state;
  const int top = lua_gettop(L);
  // Puts the stack back to its starting height on every way out, since this runs in the middle of
  // a native call whose own stack slots must survive.
  struct Restore {
    lua_State* L;
    int top;
    ~Restore() { lua_settop(L, top); }
  } restore{L, top};
  std::string error;
  if (!Deliver(callback, L, values, LUA_MULTRET, error)) throw NativeError(error);
  if (callback.returns.code == 'v') return;
  // Results start at top + 1, so a function that returns 7, 8 answers with 7 and the rest is
  // dropped. A failed conversion throws, and InvokeCallback then answers zero.
  Require(lua_gettop(L) > top, "callback must return a value");
  const NativeValue value = ToNative(L, top + 1, callback.returns, *session);
  WriteResult(result, callback.returns.code, value);
}

// The closure's handler. No failure leaves it: each is kept for the next poll.
void InvokeCallback(ffi_cif*, void* result, void** avalue, void* data) {
  auto& callback = *static_cast<Callback*>(data);
  // Zeroed first so that each early return below already answers zero.
  std::memset(result, 0, sizeof(ffi_arg));
  if (!callback.alive.load()) return;
  if (!callback.queued && std::this_thread::get_id() != callback.main_thread) {
    RecordCallbackError(callback, "main callback arrived on a worker thread; returned zero");
    return;
  }
  try {
    std::vector<NativeValue> values;
    values.reserve(callback.args.size());
    for (std::size_t i = 0; i < callback.args.size(); ++i) values.push_back(ReadArgument(callback.args[i].code, avalue[i]));
    if (callback.queued) {
      std::lock_guard<std::mutex> guard(callback.lock);
      // Checked again under the mutex: DisableCallbacks clears alive before it locks and empties
      // the queue, so a call that passed the first check cannot add an entry after that clearing.
      if (!callback.alive.load()) return;
      // When the queue is full the newest call is the one lost: 300 calls between two polls leave
      // 256 to deliver and 44 counted as dropped.
      if (callback.pending.size() >= Callback::kMaxPending) {
        ++callback.dropped;
      } else {
        callback.pending.push_back(std::move(values));
      }
      if (callback.scheduler != nullptr) callback.scheduler->RequestWake();
      return;
    }
    RunOnMainThread(callback, result, values);
  } catch (const std::exception& ex) {
    std::memset(result, 0, sizeof(ffi_arg));
    RecordCallbackError(callback, *ex.what() != '\0' ? ex.what() : "callback failed");
  } catch (...) {
    std::memset(result, 0, sizeof(ffi_arg));
    RecordCallbackError(callback, "callback failed");
  }
}

}  // namespace

Callback::~Callback() {
  if (closure != nullptr) ffi_closure_free(closure);
}

CallbackHandle* ToCallbackHandle(lua_State* L, int index) {
  if (index == 0 || lua_type(L, index) != LUA_TUSERDATA) return nullptr;
  sol::object value(L, index);
  return value.is<CallbackHandle>() ? &value.as<CallbackHandle&>() : nullptr;
}

std::shared_ptr<Session> LockOwner(const Callback& record) {
  std::shared_ptr<Session> owner = record.owner.lock();
  Require(owner != nullptr, "library is disposed");
  RequireUsable(*owner);
  return owner;
}

std::shared_ptr<Callback> CreateCallback(Session& session, lua_State* L, int spec, int fn) {
  RequireUsable(session);
  Require(!session.releases_module, "callbacks require an activation-lifetime library");
  RequireTable(L, spec);
  RequireNamedFields(L, spec, {"returns", "args", "abi", "delivery"});
  Signature signature = ParseSignature(session, L, spec);
  Require(fn != 0 && lua_type(L, fn) == LUA_TFUNCTION, "expected callback function");
  if (!lua_checkstack(L, 2)) throw NativeError("native operation failed");
  lua_getfield(L, spec, "delivery");
  const std::string delivery = ReadStringArgument(L, lua_gettop(L), "callback delivery");
  lua_pop(L, 1);
  Require(delivery == "main" || delivery == "queue", "delivery must be main or queue");
  const bool queued = delivery == "queue";
  Require(signature.returns.code != 'Z' && signature.returns.code != 'p', "callback result must be scalar");
  // A queued call returns to native code before any Lua has run, so it has no value to hand back.
  Require(!queued || signature.returns.code == 'v', "queued callbacks must return void");
  for (const NativeType& type : signature.args) {
    Require(type.code != 'Z' && type.code != 'p',
            "callbacks accept numeric/bool values only; poll a DLL-owned queue for pointer payloads");
  }
  Runtime& runtime = *session.runtime;
  // Closing a library gives none of these slots back, because DisableCallbacks leaves the records
  // in the runtime's list.
  Require(runtime.callbacks.size() < Runtime::kMaxCallbacks, "callback lifetime limit reached; restart drelk");

  auto callback = std::make_shared<Callback>();
  callback->owner = session.weak_from_this();
  callback->function = LuaRef::FromStack(L, fn);
  callback->returns = signature.returns;
  callback->args = signature.args;
  callback->mode = signature.mode;
  callback->main_thread = session.owner_thread;
  callback->queued = queued;
  callback->scheduler = session.scheduler;
  for (const NativeType& type : callback->args) callback->ffi_args.push_back(FfiTypeOf(type.code));
  // The cif keeps the address of the ffi_args elements and the closure that of the cif, so neither
  // may move or be resized afterwards. The list is therefore filled first, and the record stays on
  // the heap.
  Require(ffi_prep_cif(&callback->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(callback->ffi_args.size()),
                       FfiTypeOf(callback->returns.code), callback->ffi_args.data()) == FFI_OK,
          "cannot allocate callback trampoline");
  callback->closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &callback->trampoline));
  Require(callback->closure != nullptr, "cannot allocate callback trampoline");
  // The closure gets a bare pointer to the record; the entry added to runtime.callbacks below
  // keeps it valid after the session and the handles are gone.
  Require(ffi_prep_closure_loc(callback->closure, &callback->cif, InvokeCallback, callback.get(), callback->trampoline) ==
              FFI_OK,
          "cannot allocate callback trampoline");
  session.callbacks.push_back(callback);
  runtime.callbacks.push_back(callback);
  return callback;
}

void PollCallbacks(Session& session, lua_State* L) {
  RequireUsable(session);
  if (!lua_checkstack(L, 4)) throw NativeError("native operation failed");
  lua_createtable(L, 0, 3);
  const int result = lua_gettop(L);
  lua_createtable(L, 0, 0);
  const int errors = lua_gettop(L);
  int errorCount = 0;
  uint64_t delivered = 0;
  uint64_t dropped = 0;
  auto addError = [&](const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    lua_rawseti(L, errors, ++errorCount);
  };
  // By index: a delivered function may create callbacks of this library.
  for (std::size_t i = 0; i < session.callbacks.size(); ++i) {
    const std::shared_ptr<Callback> callback = session.callbacks[i];
    std::deque<std::vector<NativeValue>> taken;
    std::string lastError;
    {
      std::lock_guard<std::mutex> guard(callback->lock);
      // Swapping empties the queue in one short step and frees the mutex before Lua runs. A
      // delivered function that sets off the same callback would otherwise block on it; its new
      // entry waits for the next poll.
      taken.swap(callback->pending);
      lastError.swap(callback->last_error);
      dropped += callback->dropped;
      callback->dropped = 0;
    }
    if (!lastError.empty()) addError(lastError);
    for (const std::vector<NativeValue>& values : taken) {
      // A delivered function may close the library; the calls already taken are then discarded.
      if (!session.open) break;
      std::string error;
      // A call whose function fails still counts as delivered and also adds its text to errors.
      const bool ok = Deliver(*callback, L, values, 0, error);
      ++delivered;
      if (!ok) addError(error);
    }
  }
  if ((delivered > 0 || errorCount > 0) && session.scheduler != nullptr) session.scheduler->RequestRedraw();
  lua_pushnumber(L, static_cast<double>(delivered));
  lua_setfield(L, result, "delivered");
  lua_pushnumber(L, static_cast<double>(dropped));
  lua_setfield(L, result, "dropped");
  lua_pushvalue(L, errors);
  lua_setfield(L, result, "errors");
  lua_settop(L, result);
}

void DisableCallbacks(Session& session) {
  for (const std::shared_ptr<Callback>& callback : session.callbacks) {
    callback->alive.exchange(false);
    std::lock_guard<std::mutex> guard(callback->lock);
    callback->pending.clear();
    callback->function.Reset();
  }
}

}  // namespace drelk::native
