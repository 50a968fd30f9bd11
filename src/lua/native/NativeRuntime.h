#pragma once
// The records behind the native-call bridge: a loaded shared object (Module), the state of one
// library object (Session), the Runtime that outlives them, the bridge's check and its two
// argument readers. Main thread only; a session refuses every other thread.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "script/LuaFwd.h"
#include "script/LuaRef.h"

namespace drelk {
class FrameScheduler;
}

namespace drelk::native {

// A failed check of the bridge; its text follows "native: " in the script's answer.
struct NativeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void Require(bool condition, const std::string& message) {
  if (!condition) throw NativeError(message);
}

constexpr std::size_t kMaxStringBytes = 16777216;

// The number at stack `index` (0: none) as an integer within [minimum, maximum]: "expected
// integer: LABEL" unless it is a number, "out of range: LABEL" unless finite, integral and
// within the bounds (compared as doubles).
int64_t ReadIntegerArgument(lua_State* L, int index, const std::string& label, int64_t minimum, int64_t maximum);
// The string at stack `index` (never a number): "expected string: LABEL"; at most 16 MiB and
// without NUL bytes, else "invalid string: LABEL". Bytes are not checked for UTF-8.
std::string ReadStringArgument(lua_State* L, int index, const std::string& label);

// One loaded shared object; dlclose when the last owner lets go.
class Module {
 public:
  // `path` must be absolute (start with "/").
  explicit Module(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// The address of the export `name` (1 to 256 bytes).
void* LookupExport(const Module& module, const std::string& name);

struct Record;
struct Session;
struct Callback;

// A bridge-owned block of `count` elements of one numeric, pointer or structure type (code
// 'A'), zeroed at creation and emptied when its library closes.
struct Buffer {
  std::weak_ptr<Session> owner;
  std::string element_name;
  char element_code = 'C';
  uint64_t element_size = 1;
  std::shared_ptr<Record> structure;
  uint64_t count = 0;
  uint64_t byte_size = 0;
  // Names the buffer for the texture cache for the life of the process; never reused.
  uint64_t serial = 0;
  bool alive = true;
  std::vector<uint64_t> storage;  // 8-byte words: every element type is aligned
  unsigned char* data() { return reinterpret_cast<unsigned char*>(storage.data()); }
  // Whether `address` lies in the memory of this live buffer.
  bool Holds(uint64_t address) const {
    const auto start = reinterpret_cast<uint64_t>(storage.data());
    return alive && address >= start && address < start + byte_size;
  }
};

// One live native address of a library, behind its pointer handles. `release` frees it, at
// most once, at dispose or at the library's close.
struct Pointer {
  std::weak_ptr<Session> owner;
  uint64_t address = 0;  // 0 once released
  void* release = nullptr;
  uint32_t release_mode = 0;
  bool alive = true;
};

// Shared by the family's functions and every session. Entries of `modules` are never removed:
// a library of native.load stays loaded while the runtime lives.
struct Runtime {
  static constexpr std::size_t kMaxModules = 128;
  static constexpr std::size_t kMaxCallbacks = 1024;
  std::map<std::string, std::shared_ptr<Module>> modules;
  // Every callback ever made: native code may keep a trampoline's address for as long as its
  // library stays loaded, which is the runtime's life.
  std::vector<std::shared_ptr<Callback>> callbacks;
};

struct Session : std::enable_shared_from_this<Session> {
  static constexpr std::size_t kMaxCleanupHandlers = 128;
  static constexpr std::size_t kMaxBuffers = 4096;
  static constexpr uint64_t kMaxBufferBytes = 67108864;  // per buffer and per library's life

  Session(lua_State* L, std::shared_ptr<Runtime> runtime, std::shared_ptr<Module> module)
      : state(L), runtime(std::move(runtime)), module(std::move(module)), owner_thread(std::this_thread::get_id()) {}

  lua_State* state;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<Module> module;
  std::thread::id owner_thread;
  FrameScheduler* scheduler = nullptr;
  bool open = true;
  bool closing = false;
  bool close_pending = false;
  bool releases_module = false;
  int32_t busy = 0;
  uint64_t buffer_bytes = 0;
  std::map<std::string, std::shared_ptr<Record>> structures;
  std::vector<LuaRef> cleanup_handlers;  // protected Lua functions, oldest first
  std::vector<std::shared_ptr<Pointer>> pointers;  // every record ever adopted, oldest first
  std::vector<std::shared_ptr<Buffer>> buffers;    // every buffer ever made, oldest first
  std::vector<std::shared_ptr<Callback>> callbacks;  // in creation order
};

// "library is disposed" once closed, "Lua is restricted to the main thread" elsewhere.
void RequireUsable(const Session& session);

}  // namespace drelk::native
