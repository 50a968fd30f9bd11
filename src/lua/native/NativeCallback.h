#pragma once
// C function pointers that run a Lua function of the plug-in: libffi closures over a declared
// scalar signature. `main` callbacks run inside the native call on the Lua thread; `queue`
// callbacks only record their arguments (from any thread) until lib.poll delivers them.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lua/native/NativeCall.h"

namespace drelk::native {

struct Callback {
  static constexpr std::size_t kMaxPending = 256;

  Callback() = default;
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;
  ~Callback();

  std::weak_ptr<Session> owner;
  LuaRef function;
  NativeType returns;
  std::vector<NativeType> args;
  uint32_t mode = 0;
  std::thread::id main_thread;
  bool queued = false;
  FrameScheduler* scheduler = nullptr;
  std::atomic<bool> alive{true};

  std::mutex lock;  // guards pending, last_error and dropped; never held while Lua runs
  std::deque<std::vector<NativeValue>> pending;
  std::string last_error;
  uint64_t dropped = 0;

  std::vector<ffi_type*> ffi_args;
  ffi_cif cif{};
  ffi_closure* closure = nullptr;
  void* trampoline = nullptr;  // what native code calls
};

// What a callback handle (the usertype drelk_native_callback) holds.
struct CallbackHandle {
  std::shared_ptr<Callback> record;
};

CallbackHandle* ToCallbackHandle(lua_State* L, int index);
std::shared_ptr<Session> LockOwner(const Callback& record);

// lib.callback: the table describing the callback at stack index `spec`, the function at `fn`.
std::shared_ptr<Callback> CreateCallback(Session& session, lua_State* L, int spec, int fn);
// lib.poll: pushes {delivered, dropped, errors}.
void PollCallbacks(Session& session, lua_State* L);
// At the library's close: every callback answers zero from now on and lets go of Lua.
void DisableCallbacks(Session& session);

}  // namespace drelk::native
