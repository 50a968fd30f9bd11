// drelk.native: a plug-in loads a shared object by absolute path while it is being activated,
// declares its C functions and structures in closed tables (checked at once, every export
// looked up at once) and gets a library object of plain functions that closes with the
// plug-in. Every entry answers `value, nil` or `nil, "native: " .. message`.
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include <lua.hpp>

#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/native/NativeCall.h"
#include "lua/native/NativeCallback.h"
#include "lua/native/NativeRuntime.h"
#include "lua/native/NativeTypes.h"

namespace drelk {
namespace {

using namespace native;

using Reply = std::tuple<sol::object, sol::object>;
using Entry = std::function<Reply(sol::this_state, sol::variadic_args)>;

// Turns a plug-in's declarations into callable native functions, buffers, pointers and callbacks,
// all tied to a session that holds one loaded module. `load` makes a session at once and shares
// modules by path, while `loader` returns an object whose `open` makes a fresh module and session
// each time. Both parse the structures, build the library table and then bind the declared
// functions onto it. Work runs inside Guarded, so a failed check anywhere below is thrown and
// becomes the reply. Closing the library or the loader closes the sessions behind it.
constexpr std::size_t kMaxFunctionBindings = 256;
// Counts the open sessions of one loader, not those of the whole program.
constexpr std::size_t kMaxLoaderSessions = 128;

// Runs one entry: the first failed check becomes `nil, "native: " .. message`.
Reply Guarded(lua_State* L, const std::function<sol::object()>& body) {
  // Remembered for failures, where a check may throw with values still pushed. A body that
  // succeeds must level the stack itself, since nothing is reset on that path.
  const int top = lua_gettop(L);
  std::string message;
  try {
    sol::object result = body();
    return {std::move(result), sol::make_object(L, sol::lua_nil)};
  } catch (const std::exception& ex) {
    message = ex.what();
  } catch (...) {
  }
  lua_settop(L, top);
  // Covers exceptions that carry no text and those not derived from std::exception.
  if (message.empty()) message = "native operation failed";
  return {sol::make_object(L, sol::lua_nil), sol::make_object(L, "native: " + message)};
}

// The argument `i` of a call as an absolute stack index; 0 when left out.
int ArgIndex(const sol::variadic_args& args, int i) { return i < static_cast<int>(args.size()) ? args.stack_index() + i : 0; }

// An optional argument: 0 when left out or nil.
int OptionalIndex(lua_State* L, const sol::variadic_args& args, int i) {
  const int index = ArgIndex(args, i);
  return index != 0 && !lua_isnil(L, index) ? index : 0;
}

// The owner is held here so that the session stays alive while the caller reads or writes through
// the offset.
struct Element {
  NativeType type;
  uint64_t offset = 0;
  std::shared_ptr<Session> owner;
};

// The element or structure field that `key` (and `field`) of a buffer names.
Element LocateElement(lua_State* L, Buffer& buffer, int key, int field) {
  Require(buffer.alive, "buffer is disposed");
  Element element;
  element.owner = LockOwner(buffer);
  if (buffer.structure) {
    // A field name alone can't say which structure of an array is meant, so only single structures
    // are addressed by field.
    Require(buffer.count == 1, "use individual structure buffers");
    const std::string name = ReadStringArgument(L, key, "field");
    const Field* found = nullptr;
    for (const Field& candidate : buffer.structure->fields) {
      if (candidate.name == name) {
        found = &candidate;
        break;
      }
    }
    Require(found != nullptr, "unknown structure field: " + name);
    // The index counts from 1 within an array field and defaults to the first item. With a field
    // at offset 8 and items of 4 bytes, index 3 gives 8 + 2 * 4 = 16.
    const int64_t index = field != 0 ? ReadIntegerArgument(L, field, "field index", 1, static_cast<int64_t>(found->count)) : 1;
    element.type = found->type;
    element.offset = found->offset + static_cast<uint64_t>(index - 1) * found->type.size;
    return element;
  }
  const int64_t index = ReadIntegerArgument(L, key, "buffer index", 1, static_cast<int64_t>(buffer.count));
  element.type = LookupBuiltinType(buffer.element_name);
  // Lua's first element is byte 0: index 3 of 8-byte elements starts at 16. The range check above
  // keeps the subtraction from wrapping.
  element.offset = static_cast<uint64_t>(index - 1) * buffer.element_size;
  return element;
}

// The byte buffer behind `self` of read and write.
Buffer& ByteBuffer(lua_State* L, int self, const char* refusal) {
  BufferHandle* handle = ToBufferHandle(L, self);
  Require(handle != nullptr && handle->record != nullptr, "expected a buffer handle");
  Buffer& buffer = *handle->record;
  Require(buffer.alive, "buffer is disposed");
  LockOwner(buffer);
  Require(!buffer.structure && buffer.element_size == 1, refusal);
  return buffer;
}

// Only proves that `self` is a buffer handle. Whether the buffer is still alive is checked by
// LocateElement, so go through that before touching the data.
BufferHandle& BufferSelf(lua_State* L, int self) {
  BufferHandle* handle = ToBufferHandle(L, self);
  Require(handle != nullptr && handle->record != nullptr, "expected a buffer handle");
  return *handle;
}

// Scripts can't construct the type; its handles come from a library's `buffer` and `struct`. The
// methods are called with a colon, so argument 0 is the buffer itself.
void RegisterBufferType(sol::state_view lua) {
  lua.new_usertype<BufferHandle>(
      "drelk_native_buffer", sol::no_constructor,
      "get", Entry([](sol::this_state state, sol::variadic_args args) {
        return Guarded(state, [&]() -> sol::object {
          Buffer& buffer = *BufferSelf(state, ArgIndex(args, 0)).record;
          const Element element = LocateElement(state, buffer, ArgIndex(args, 1), OptionalIndex(state, args, 2));
          const NativeValue value = LoadScalar(buffer.data() + element.offset, element.type.code);
          // A stored address is handed to Lua as a pointer handle tied to the buffer's session,
          // with no release function, and not as a number. Both branches leave their result on the
          // stack for the pop below.
          if (element.type.code == 'p') {
            uint64_t address = 0;
            std::memcpy(&address, value.bits, sizeof address);
            AdoptPointer(state, *element.owner, address, nullptr, 0);
          } else {
            PushNativeValue(state, element.type.code, value);
          }
          return sol::stack::pop<sol::object>(state);
        });
      }),
      "set", Entry([](sol::this_state state, sol::variadic_args args) {
        return Guarded(state, [&]() -> sol::object {
          Buffer& buffer = *BufferSelf(state, ArgIndex(args, 0)).record;
          // The field index is argument 3 here but argument 2 in `get`, because the new value sits
          // between the key and the index.
          const Element element = LocateElement(state, buffer, ArgIndex(args, 1), OptionalIndex(state, args, 3));
          const NativeValue value = ToNative(state, ArgIndex(args, 2), element.type, *element.owner);
          // Conversion comes first, so a value that can't be converted leaves the buffer
          // untouched.
          StoreScalar(buffer.data() + element.offset, element.type.code, value);
          return sol::make_object(state, true);
        });
      }),
      "read", Entry([](sol::this_state state, sol::variadic_args args) {
        return Guarded(state, [&]() -> sol::object {
          Buffer& buffer = ByteBuffer(state, ArgIndex(args, 0), "read requires a byte buffer");
          const int offsetIndex = OptionalIndex(state, args, 2);
          const auto size = static_cast<int64_t>(buffer.byte_size);
          const int64_t offset = offsetIndex != 0 ? ReadIntegerArgument(state, offsetIndex, "offset", 0, size) : 0;
          // The offset is read first because it sets the longest length allowed. In a 16-byte
          // buffer offset 10 permits up to 6 bytes, and offset 16 permits only a length of 0.
          const int64_t length = ReadIntegerArgument(state, ArgIndex(args, 1), "read length", 0, size - offset);
          return sol::make_object(state, std::string(reinterpret_cast<const char*>(buffer.data()) + offset,
                                                     static_cast<std::size_t>(length)));
        });
      }),
      "write", Entry([](sol::this_state state, sol::variadic_args args) {
        return Guarded(state, [&]() -> sol::object {
          Buffer& buffer = ByteBuffer(state, ArgIndex(args, 0), "write requires a byte buffer");
          const int data = ArgIndex(args, 1);
          // Asks for a real string, so a number isn't quietly written as its decimal text.
          Require(data != 0 && lua_type(state, data) == LUA_TSTRING, "expected bytes");
          std::size_t length = 0;
          const char* bytes = lua_tolstring(state, data, &length);
          const int offsetIndex = OptionalIndex(state, args, 2);
          const auto size = static_cast<int64_t>(buffer.byte_size);
          const int64_t offset = offsetIndex != 0 ? ReadIntegerArgument(state, offsetIndex, "offset", 0, size) : 0;
          // The offset is at most the size, so the difference can't be negative before the cast.
          // With 16 bytes and offset 10, 6 bytes fit and 7 are refused.
          Require(length <= static_cast<uint64_t>(size - offset), "write exceeds buffer capacity");
          std::memcpy(buffer.data() + offset, bytes, length);
          return sol::make_object(state, true);
        });
      }));
}

// The Lua function of a checked declaration; it holds the binding and, through it, the session.
sol::object BindFunction(lua_State* L, const std::shared_ptr<Session>& session, int declaration) {
  // Parsing happens when the function is bound, so a faulty declaration is reported there and not
  // at the first call.
  std::shared_ptr<FunctionBinding> binding = ParseFunction(session, L, declaration);
  Entry call = [binding](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object {
      // Library functions are called with a dot, so the native arguments begin at the very first
      // Lua argument.
      CallBinding(*binding, state, args.stack_index(), static_cast<int>(args.size()));
      return sol::stack::pop<sol::object>(state);
    });
  };
  return sol::make_object(L, call);
}

// The owner decides who disposes the table: `load` passes the plug-in, while a loader's sessions
// pass an empty name and are closed by the loader. The closures share the session, so it outlives
// disposal as an object but is closed by then.
sol::table Library(ApiContext& context, const std::shared_ptr<Session>& session, const std::string& owner) {
  sol::table table = context.MakeDisposableFor(owner, [session] { Close(*session); });
  table["bind"] = Entry([session](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object {
      const int declaration = ArgIndex(args, 0);
      RequireTable(state, declaration);
      return BindFunction(state, session, declaration);
    });
  });
  table["buffer"] = Entry([session](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object {
      const int64_t count = ReadIntegerArgument(state, ArgIndex(args, 1), "buffer count", 1, 67108864);
      const std::string type = ReadStringArgument(state, ArgIndex(args, 0), "buffer type");
      return sol::make_object(state, BufferHandle{CreateBuffer(*session, type, static_cast<uint64_t>(count))});
    });
  });
  table["struct"] = Entry([session](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object {
      const std::string name = ReadStringArgument(state, ArgIndex(args, 0), "structure type");
      // CreateBuffer is also given element type names by `buffer`, so this check limits `struct`
      // to the structures declared for this session.
      Require(session->structures.count(name) != 0, "unknown structure");
      return sol::make_object(state, BufferHandle{CreateBuffer(*session, name, 1)});
    });
  });
  table["own"] = Entry([session](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object {
      RequireUsable(*session);
      PointerHandle* handle = ToPointerHandle(state, ArgIndex(args, 0));
      Require(handle != nullptr && handle->record != nullptr, "expected a pointer handle");
      const std::shared_ptr<Session> owner = LockOwner(*handle->record);
      // A pointer can only be owned through the library it came from, since its release function
      // is looked up in that session's module.
      Require(handle->record->alive && owner == session, "invalid pointer owner or disposed pointer");
      const int options = ArgIndex(args, 1);
      RequireTable(state, options);
      RequireNamedFields(state, options, {"symbol", "abi"});
      lua_getfield(state, options, "symbol");
      // An unknown symbol fails here, before ownership is taken on, so a failed call leaves the
      // pointer as it was.
      void* release = LookupExport(*session->module, ReadStringArgument(state, lua_gettop(state), "release symbol"));
      lua_getfield(state, options, "abi");
      if (!lua_isnil(state, -1)) {
        const std::string abi = ReadStringArgument(state, lua_gettop(state), "abi");
        Require(abi == "cdecl" || abi == "stdcall", "abi must be cdecl or stdcall");
      }
      lua_pop(state, 2);
      // The same address gets a handle that now carries the release function; earlier handles in
      // this file are adopted with none.
      AdoptPointer(state, *session, handle->record->address, release, 0);
      return sol::stack::pop<sol::object>(state);
    });
  });
  table["callback"] = Entry([session](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object {
      std::shared_ptr<Callback> callback = CreateCallback(*session, state, ArgIndex(args, 0), ArgIndex(args, 1));
      return sol::make_object(state, CallbackHandle{std::move(callback)});
    });
  });
  table["poll"] = Entry([session](sol::this_state state, sol::variadic_args) {
    return Guarded(state, [&]() -> sol::object {
      PollCallbacks(*session, state);
      return sol::stack::pop<sol::object>(state);
    });
  });
  table["on_close"] = Entry([session](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object {
      RequireUsable(*session);
      // Once closing has begun the list must not grow.
      Require(!session->closing, "cleanup registration during close");
      const int handler = ArgIndex(args, 0);
      Require(handler != 0 && lua_type(state, handler) == LUA_TFUNCTION, "expected cleanup function");
      Require(session->cleanup_handlers.size() < Session::kMaxCleanupHandlers, "too many cleanup handlers");
      // The reference keeps the function from being collected even if the script drops it.
      session->cleanup_handlers.push_back(LuaRef::FromStack(state, handler));
      return sol::make_object(state, true);
    });
  });
  return table;
}

// Binds every entry of `declarations.functions` onto the library object.
void BindFunctions(lua_State* L, const std::shared_ptr<Session>& session, sol::table& library, int declarations) {
  if (!lua_checkstack(L, 6)) throw NativeError("native operation failed");
  lua_getfield(L, declarations, "functions");
  const int functions = lua_gettop(L);
  RequireTable(L, functions);
  std::size_t count = 0;
  lua_pushnil(L);
  while (lua_next(L, functions) != 0) {
    const int value = lua_gettop(L);
    // The limit is for one `functions` table: entry 257 is refused. Functions added later through
    // `bind` don't count towards it.
    Require(++count <= kMaxFunctionBindings, "too many function bindings");
    const std::string name = ReadStringArgument(L, value - 1, "Lua function name");
    library.push(L);
    lua_getfield(L, -1, name.c_str());
    // Library has already set its own members, so this lookup also protects them: a function named
    // `buffer` or `poll` is refused instead of replacing the built-in one. It only works if the
    // library table is complete before this runs.
    const bool taken = !lua_isnil(L, -1);
    // Drops the library and the looked-up field, which puts the declaration back on top with its
    // key just below.
    lua_settop(L, value);
    Require(!name.empty() && !taken, "empty or reserved Lua function name");
    RequireTable(L, value);
    library[name] = BindFunction(L, session, value);
    // Removes the declaration but leaves the key, which lua_next needs to go on.
    lua_settop(L, value - 1);
  }
  lua_settop(L, functions - 1);
}

// Resolves links and relative parts, so different spellings of one file give the same key. A path
// that doesn't exist throws and so ends as a failed reply.
std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) throw std::filesystem::filesystem_error("canonical", std::filesystem::path(path), ec);
  return canonical.string();
}

sol::object Loader(ApiContext& context, const std::shared_ptr<Runtime>& runtime, lua_State* L,
                   const sol::variadic_args& args) {
  // The name is empty outside an activation, and without it there would be no plug-in whose
  // deactivation closes the loader.
  const std::string owner = context.activating_plugin();
  Require(!owner.empty(), "create native loaders during plugin activation");
  const std::string path = ReadStringArgument(L, ArgIndex(args, 0), "library path");
  Require(!path.empty() && path.front() == '/', "library path must be absolute");
  const int declarations = ArgIndex(args, 1);
  RequireTable(L, declarations);
  RequireNamedFields(L, declarations, {"functions", "structs"});
  auto alive = std::make_shared<bool>(true);
  auto sessions = std::make_shared<std::vector<std::shared_ptr<Session>>>();
  // The flag is cleared before the sessions are closed, so an `open` reached in the meantime is
  // refused and can't change the vector while it is being walked.
  sol::table loader = context.MakeDisposableFor(owner, [alive, sessions] {
    *alive = false;
    for (const std::shared_ptr<Session>& session : *sessions) Close(*session);
    sessions->clear();
  });
  // Keeps the caller's table itself, not a copy. It is parsed again at each `open`, so later
  // changes to it show up in sessions opened after them.
  auto table = std::make_shared<LuaRef>(LuaRef::FromStack(L, declarations));
  loader["open"] = Entry([&context, runtime, path, table, alive, sessions](sol::this_state state, sol::variadic_args) {
    return Guarded(state, [&]() -> sol::object {
      lua_State* S = state;
      Require(*alive, "native loader is disposed");
      // Resolved at each `open`, so a link that has been pointed elsewhere is followed the next
      // time.
      const std::string canonical = CanonicalPath(path);
      // Closed sessions are swept out before the count, so the limit of 128 applies to open ones
      // only.
      std::erase_if(*sessions, [](const std::shared_ptr<Session>& s) { return !s->open; });
      Require(sessions->size() < kMaxLoaderSessions, "too many open native sessions");
      // Each `open` makes its own Module and leaves the runtime's shared map alone, which is why
      // the session may be told to release it.
      auto session = std::make_shared<Session>(S, runtime, std::make_shared<Module>(canonical));
      session->releases_module = true;
      session->scheduler = context.services().scheduler;
      sessions->push_back(session);
      try {
        if (!lua_checkstack(S, 4)) throw NativeError("native operation failed");
        table->Push(S);
        const int declarations = lua_gettop(S);
        lua_getfield(S, declarations, "structs");
        // Structures are parsed before any function, so they are already in the session when the
        // function declarations are read.
        ParseStructs(*session, S, lua_gettop(S));
        lua_pop(S, 1);
        sol::table library = Library(context, session, std::string());
        BindFunctions(S, session, library, declarations);
        lua_settop(S, declarations - 1);
        return library;
      } catch (...) {
        // The session was listed before its declarations were parsed, so a failure has to close it
        // here; the exception then goes on to Guarded for the reply.
        Close(*session);
        throw;
      }
    });
  });
  return loader;
}

sol::object Load(ApiContext& context, const std::shared_ptr<Runtime>& runtime, lua_State* L,
                 const sol::variadic_args& args) {
  const std::string owner = context.activating_plugin();
  Require(!owner.empty(), "load libraries during plugin activation so lifetime is tracked");
  const std::string path = ReadStringArgument(L, ArgIndex(args, 0), "library path");
  const int declarations = ArgIndex(args, 1);
  RequireTable(L, declarations);
  RequireNamedFields(L, declarations, {"functions", "structs"});
  Require(!path.empty() && path.front() == '/', "library path must be absolute");
  const std::string key = CanonicalPath(path);

  std::shared_ptr<Module> module;
  // Loading the same file twice reuses the module but still makes a separate session, with its own
  // structures and lifetime.
  auto found = runtime->modules.find(key);
  if (found != runtime->modules.end()) {
    module = found->second;
  } else {
    // Only a new file is held against the limit; one already in the map loads even when the map is
    // full.
    Require(runtime->modules.size() < Runtime::kMaxModules, "too many loaded libraries");
    module = std::make_shared<Module>(key);
    runtime->modules.emplace(key, module);
  }
  auto session = std::make_shared<Session>(L, runtime, module);
  session->scheduler = context.services().scheduler;

  if (!lua_checkstack(L, 6)) throw NativeError("native operation failed");
  lua_getfield(L, declarations, "structs");
  ParseStructs(*session, L, lua_gettop(L));
  lua_pop(L, 1);

  sol::table library = Library(context, session, owner);
  // Comes after Library, whose member names must be in place for the reserved-name check.
  BindFunctions(L, session, library, declarations);
  return library;
}

}  // namespace

void InstallNative(ApiRegistrar& registrar, sol::table& drelk) {
  sol::state_view lua = registrar.lua().view();
  // One runtime is shared by `load` and `loader` through their closures and lives as long as any
  // of them or a session refers to it.
  auto runtime = std::make_shared<Runtime>();
  ApiContext& context = registrar;
  lua.new_usertype<PointerHandle>(
      "drelk_native_pointer", sol::no_constructor, "dispose",
      Entry([](sol::this_state state, sol::variadic_args args) {
        return Guarded(state, [&]() -> sol::object {
          PointerHandle* handle = ToPointerHandle(state, ArgIndex(args, 0));
          Require(handle != nullptr && handle->record != nullptr, "expected a pointer handle");
          // Keeps the session alive until the release below is done.
          const std::shared_ptr<Session> owner = LockOwner(*handle->record);
          ReleasePointer(*handle->record);
          return sol::make_object(state, true);
        });
      }));
  RegisterBufferType(lua);
  // Registered without methods, so scripts can hold a callback and pass it on but not look into
  // it.
  lua.new_usertype<CallbackHandle>("drelk_native_callback", sol::no_constructor);
  sol::table table = lua.create_table();
  table["suffix"] = ".so";
  table["load"] = Entry([&context, runtime](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object { return Load(context, runtime, state, args); });
  });
  table["loader"] = Entry([&context, runtime](sol::this_state state, sol::variadic_args args) {
    return Guarded(state, [&]() -> sol::object { return Loader(context, runtime, state, args); });
  });
  drelk["native"] = table;
}

}  // namespace drelk
