// drelk.lmdb: plug-ins open an LMDB store by directory and read, write, scan, inspect and
// flush it through a handle of plain functions (called with a dot). Every call runs on the
// main thread and answers `value, nil` or `nil, message`; nothing raises for a bad argument.
// The installer also creates drelk.database, which the SQLite family fills.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <lua.hpp>

#include "lua/ApiRegistrar.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/api/StorageArgs.h"
#include "services/storage/LmdbStore.h"

namespace drelk {
namespace {

using storage::Args;
using storage::Failure;
using storage::Guarded;
using storage::Reply;
using storage::Success;

using Holder = std::shared_ptr<std::shared_ptr<LmdbStore>>;

// Lets a script open a store and work on it through a table of closures that share one holder. A
// call reads its arguments from the Lua stack, throws this exception at the first bad one, and
// otherwise passes plain C++ values to the store and converts the result back. The closures reach
// the store through the holder, so disposing the handle empties it for all of them at once.
// Opening belongs to the plug-in being activated, whose name is taken at that moment.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Refuse(const std::string& message) { throw Refusal(message); }

std::string MustBeString(const std::string& name) { return "LMDB: " + name + " must be a string"; }

std::string StringArg(const Args& args, int i, const std::string& name) {
  std::string value;
  if (!storage::ReadString(args.L(), args.Index(i), value)) Refuse(MustBeString(name));
  return value;
}

// Pops the field before it refuses, so the stack is level on both paths. A missing field reads as
// nil and is refused like any other non-string.
std::string StringField(lua_State* L, int table, const char* field, const std::string& name) {
  lua_getfield(L, table, field);
  std::string value;
  const bool ok = storage::ReadString(L, lua_gettop(L), value);
  lua_pop(L, 1);
  if (!ok) Refuse(MustBeString(name));
  return value;
}

// The outer pointer is shared by the closures and the inner one is cleared on disposal. The
// reference is only good while the holder stays filled, so fetch it anew in each call and don't
// keep it.
LmdbStore& OpenStore(const Holder& holder) {
  if (!*holder) Refuse("LMDB: handle is closed");
  return **holder;
}

// Checks and copies the whole batch before anything is written: a bad third operation refuses the
// call with the first two still unwritten. An empty table gives an empty list.
std::vector<WriteOperation> ReadBatch(lua_State* L, int index) {
  if (index == 0 || lua_type(L, index) != LUA_TTABLE) Refuse("LMDB: batch must be an array");
  const std::size_t length = lua_objlen(L, index);
  if (length > LmdbStore::kMaxBatchOperations) Refuse("LMDB: batch exceeds 1000 operations");
  if (!storage::IsDenseArray(L, index, length)) Refuse("LMDB: batch must be a dense array");
  // The loop holds at most the element, a field name and its value at once, which the four slots
  // cover.
  if (!lua_checkstack(L, 4)) Refuse("LMDB: not enough Lua stack space");
  std::vector<WriteOperation> operations;
  std::size_t total = 0;
  for (std::size_t i = 1; i <= length; ++i) {
    lua_rawgeti(L, index, static_cast<int>(i));
    const int element = lua_gettop(L);
    if (lua_type(L, element) != LUA_TTABLE) Refuse("LMDB: operation must be a table");
    lua_pushnil(L);
    while (lua_next(L, element) != 0) {
      lua_pop(L, 1);
      // The value is already popped, so the name is on top and stays there for the next lua_next.
      // Its type is tested before lua_tolstring because that call would change a number key in
      // place and upset the traversal.
      if (lua_type(L, -1) != LUA_TSTRING) Refuse(MustBeString("operation field"));
      std::size_t size = 0;
      const char* chars = lua_tolstring(L, -1, &size);
      const std::string name(chars, size);
      if (name != "op" && name != "key" && name != "value") Refuse("LMDB: unknown operation field: " + name);
    }
    const std::string op = StringField(L, element, "op", "op");
    WriteOperation operation;
    operation.key = StringField(L, element, "key", "key");
    if (op == "put") {
      operation.value = StringField(L, element, "value", "value");
    } else if (op != "delete") {
      Refuse("LMDB: op must be put or delete");
    } else {
      // A delete carrying a value is refused instead of having the value ignored. For an accepted
      // delete `operation.value` stays unset, which is what marks it as a delete.
      lua_getfield(L, element, "value");
      const bool hasValue = !lua_isnil(L, -1);
      lua_pop(L, 1);
      if (hasValue) Refuse("LMDB: delete cannot specify value");
    }
    // Keys and values both count, deletes by their key alone: a put of a 3-byte key and a 5-byte
    // value adds 8. Testing inside the loop stops the copying as soon as the limit is passed.
    total += operation.key.size() + (operation.value ? operation.value->size() : 0);
    if (total > LmdbStore::kMaxBatchBytes) Refuse("LMDB: batch exceeds 32 MiB");
    operations.push_back(std::move(operation));
    lua_pop(L, 1);
  }
  return operations;
}

struct ScanOptions {
  std::string prefix;
  std::optional<std::string> after;
  int64_t limit = 100;
};

// Nil or left-out options give the defaults: no prefix, no starting key and 100 entries. Unknown
// names are refused first, so a misspelt option can't silently fall back to a default.
ScanOptions ReadScanOptions(const Args& args) {
  ScanOptions options;
  if (args.IsNil(0)) return options;
  lua_State* L = args.L();
  const int index = args.Index(0);
  if (lua_type(L, index) != LUA_TTABLE) Refuse("LMDB: scan options must be a table");
  if (!lua_checkstack(L, 4)) Refuse("LMDB: not enough Lua stack space");
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TSTRING) Refuse(MustBeString("scan option"));
    std::size_t size = 0;
    const char* chars = lua_tolstring(L, -1, &size);
    const std::string name(chars, size);
    if (name != "prefix" && name != "after" && name != "limit") Refuse("LMDB: unknown scan option: " + name);
  }
  lua_getfield(L, index, "prefix");
  if (!lua_isnil(L, -1)) options.prefix = StringField(L, index, "prefix", "prefix");
  lua_getfield(L, index, "after");
  if (!lua_isnil(L, -1)) options.after = StringField(L, index, "after", "after");
  lua_getfield(L, index, "limit");
  if (!lua_isnil(L, -1)) {
    // The type test keeps out numeric strings such as "10", which lua_tonumber would convert. 1
    // and 1000 are accepted; 0, 2.5 and 1001 are refused.
    if (lua_type(L, -1) != LUA_TNUMBER || !storage::IsWholeNumber(lua_tonumber(L, -1), 1, 1000)) {
      Refuse("LMDB: limit must be an integer 1..1000");
    }
    options.limit = static_cast<int64_t>(lua_tonumber(L, -1));
  }
  // Removes the three option values, which were left on the stack while they were tested.
  lua_pop(L, 3);
  return options;
}

sol::object PageTable(sol::state_view lua, const ScanResult& page) {
  sol::table result = lua.create_table();
  sol::table entries = lua.create_table(static_cast<int>(page.entries.size()), 0);
  int i = 0;
  for (const ScanEntry& entry : page.entries) {
    sol::table row = lua.create_table(0, 2);
    row["key"] = entry.key;
    row["value"] = entry.value;
    // Counts up before storing, so the first entry lands at Lua index 1.
    entries[++i] = row;
  }
  result["entries"] = entries;
  // Without a further page the field is simply absent, and a script reads nil.
  if (page.next) result["next"] = *page.next;
  return result;
}

using HandleFunction = std::function<Reply(sol::this_state, sol::variadic_args)>;

// Each closure copies the outer pointer, not the store, so none of them keeps the store open after
// disposal.
void AddHandleFunctions(sol::table& handle, const Holder& holder) {
  handle["get"] = HandleFunction([holder](sol::this_state state, sol::variadic_args va) {
    const Args args(va);
    return Guarded(state, [&]() -> Reply {
      LmdbStore& store = OpenStore(holder);
      std::optional<std::string> value = store.Get(StringArg(args, 0, "key"));
      // An absent key answers nil twice, and a failure answers nil with a message, so scripts must
      // look at the second result to tell them apart. An empty stored value is still a string.
      if (!value) return {sol::make_object(state, sol::lua_nil), sol::make_object(state, sol::lua_nil)};
      return Success(state, sol::make_object(state, *value));
    });
  });
  handle["put"] = HandleFunction([holder](sol::this_state state, sol::variadic_args va) {
    const Args args(va);
    return Guarded(state, [&]() -> Reply {
      LmdbStore& store = OpenStore(holder);
      WriteOperation put{StringArg(args, 0, "key"), StringArg(args, 1, "value")};
      store.Write({put});
      return Success(state, sol::make_object(state, true));
    });
  });
  handle["delete"] = HandleFunction([holder](sol::this_state state, sol::variadic_args va) {
    const Args args(va);
    return Guarded(state, [&]() -> Reply {
      LmdbStore& store = OpenStore(holder);
      // A single delete goes through the same Write as a batch, as one operation without a value.
      store.Write({WriteOperation{StringArg(args, 0, "key"), std::nullopt}});
      return Success(state, sol::make_object(state, true));
    });
  });
  handle["batch"] = HandleFunction([holder](sol::this_state state, sol::variadic_args va) {
    const Args args(va);
    return Guarded(state, [&]() -> Reply {
      // The batch is read before the handle is looked at, so a malformed batch on a closed handle
      // reports the batch. In `get`, `put` and `delete` the closed handle is reported first.
      std::vector<WriteOperation> operations = ReadBatch(state, args.Index(0));
      OpenStore(holder).Write(operations);
      return Success(state, sol::make_object(state, true));
    });
  });
  handle["scan"] = HandleFunction([holder](sol::this_state state, sol::variadic_args va) {
    const Args args(va);
    return Guarded(state, [&]() -> Reply {
      const ScanOptions options = ReadScanOptions(args);
      const ScanResult page = OpenStore(holder).Scan(options.prefix, options.after, options.limit);
      return Success(state, PageTable(state, page));
    });
  });
  handle["stats"] = HandleFunction([holder](sol::this_state state, sol::variadic_args) {
    return Guarded(state, [&]() -> Reply {
      const StoreStats stats = OpenStore(holder).Stats();
      sol::state_view lua(state);
      sol::table table = lua.create_table(0, 4);
      // Lua numbers here are doubles, so these figures are exact up to 2^53.
      table["entries"] = static_cast<double>(stats.entries);
      table["map_bytes"] = static_cast<double>(stats.map_bytes);
      table["used_bytes"] = static_cast<double>(stats.used_bytes);
      table["max_key_bytes"] = static_cast<double>(stats.max_key_bytes);
      return Success(state, table);
    });
  });
  handle["sync"] = HandleFunction([holder](sol::this_state state, sol::variadic_args) {
    return Guarded(state, [&]() -> Reply {
      OpenStore(holder).Sync();
      return Success(state, sol::make_object(state, true));
    });
  });
}

}  // namespace

void InstallLmdb(sol::state_view lua, ApiRegistrar& registrar, sol::table& drelk) {
  sol::table lmdb = lua.create_table();
  ApiContext& context = registrar;
  // Holds the context by reference, so the registrar has to outlive the Lua functions made here.
  lmdb["open"] = HandleFunction([&context](sol::this_state state, sol::variadic_args va) {
    const Args args(va);
    return Guarded(state, [&]() -> Reply {
      const std::string directory = StringArg(args, 0, "directory");
      auto holder = std::make_shared<std::shared_ptr<LmdbStore>>(LmdbStore::Open(directory));
      // Disposal resets the inner pointer only; the holder itself lives on as long as a closure
      // refers to it. A second reset does nothing.
      sol::table handle = context.MakeDisposableFor(context.activating_plugin(), [holder] { holder->reset(); });
      AddHandleFunctions(handle, holder);
      return Success(state, handle);
    });
  });
  drelk["lmdb"] = lmdb;

  sol::table database = lua.create_table();
  // The table is filled before it is published under `drelk`.
  InstallSqlite(lua, database, registrar);
  drelk["database"] = database;
}

}  // namespace drelk
