// drelk.database: plug-ins open an SQLite file and run one statement per call, with
// positional parameters, through a handle of plain functions (called with a dot); a
// transaction is a callback the host brackets with BEGIN IMMEDIATE and COMMIT or ROLLBACK.
// Every call runs on the main thread and answers `value, nil` or `nil, message`.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <lua.hpp>

#include "lua/ApiRegistrar.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/api/StorageArgs.h"
#include "services/storage/SqliteDatabase.h"

namespace drelk {
namespace {

using storage::Args;
using storage::Failure;
using storage::Guarded;
using storage::Reply;
using storage::Success;

using Holder = std::shared_ptr<std::shared_ptr<SqliteDatabase>>;

[[noreturn]] void Refuse(const std::string& message) { throw std::runtime_error(message); }

constexpr const char* kExpectedString = "SQLite: expected a string";
constexpr const char* kNotDense = "SQLite: parameters must be a dense array";
constexpr const char* kBadNull = "SQLite: NULL parameter must be {null=true}";
constexpr const char* kMustReturnTrue = "SQLite: transaction callback must return true";

SqliteDatabase& OpenDatabase(const Holder& holder) {
  if (!*holder) Refuse("SQLite: handle is closed");
  return **holder;
}

// {null = true} and nothing else.
bool IsNullMarker(lua_State* L, int index) {
  int fields = 0;
  bool marker = true;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    ++fields;
    std::size_t size = 0;
    const char* name = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &size) : nullptr;
    if (name == nullptr || std::string(name, size) != "null" || lua_type(L, -1) != LUA_TBOOLEAN || !lua_toboolean(L, -1)) {
      marker = false;
    }
    lua_pop(L, 1);
  }
  return marker && fields == 1;
}

nlohmann::json ReadParameters(const Args& args, int i) {
  nlohmann::json params = nlohmann::json::array();
  if (args.IsNil(i)) return params;
  lua_State* L = args.L();
  const int index = args.Index(i);
  if (lua_type(L, index) != LUA_TTABLE) Refuse(kNotDense);
  const std::size_t length = lua_objlen(L, index);
  if (length > SqliteDatabase::kMaxParameters) Refuse("SQLite: at most 1000 parameters");
  if (!storage::IsDenseArray(L, index, length)) Refuse(kNotDense);
  if (!lua_checkstack(L, 4)) Refuse("SQLite: not enough Lua stack space");
  for (std::size_t n = 1; n <= length; ++n) {
    lua_rawgeti(L, index, static_cast<int>(n));
    const int element = lua_gettop(L);
    switch (lua_type(L, element)) {
      case LUA_TBOOLEAN:
        params.push_back(static_cast<bool>(lua_toboolean(L, element)));
        break;
      case LUA_TNUMBER:
        params.push_back(static_cast<double>(lua_tonumber(L, element)));
        break;
      case LUA_TSTRING: {
        std::size_t size = 0;
        const char* bytes = lua_tolstring(L, element, &size);
        params.push_back(std::string(bytes, size));
        break;
      }
      case LUA_TTABLE:
        if (!IsNullMarker(L, element)) Refuse(kBadNull);
        params.push_back(nullptr);
        break;
      default:
        Refuse("SQLite: unsupported parameter type");
    }
    lua_pop(L, 1);
  }
  return params;
}

std::string SqlArg(const Args& args, int i) {
  std::string sql;
  if (!storage::ReadString(args.L(), args.Index(i), sql)) Refuse(kExpectedString);
  return sql;
}

// Calls the callback at `index` with the default message handler and decides the outcome:
// empty when it returned true, else the failure's message.
std::string RunTransactionCallback(lua_State* L, int index) {
  if (!lua_checkstack(L, 2)) return "SQLite: not enough Lua stack space";
  const int top = lua_gettop(L);
  lua_pushvalue(L, index);
  if (ProtectedCallWithDefaultHandler(L, 0, LUA_MULTRET) != 0) return LuaErrorText(L, -1);
  const int results = lua_gettop(L) - top;
  if (results == 0) return kMustReturnTrue;
  if (lua_type(L, top + 1) == LUA_TBOOLEAN && lua_toboolean(L, top + 1)) return {};
  if (results >= 2 && lua_type(L, top + 2) == LUA_TSTRING) {
    std::size_t size = 0;
    const char* text = lua_tolstring(L, top + 2, &size);
    return std::string(text, size);
  }
  return kMustReturnTrue;
}

using HandleFunction = std::function<Reply(sol::this_state, sol::variadic_args)>;

void AddHandleFunctions(sol::table& handle, const Holder& holder) {
  handle["query"] = HandleFunction([holder](sol::this_state state, sol::variadic_args va) {
    const Args args(va);
    return Guarded(state, [&]() -> Reply {
      SqliteDatabase& database = OpenDatabase(holder);
      const nlohmann::json params = ReadParameters(args, 1);
      const nlohmann::json rows = database.Query(SqlArg(args, 0), params);
      return Success(state, JsonToLua(sol::state_view(state), rows));
    });
  });
  handle["execute"] = HandleFunction([holder](sol::this_state state, sol::variadic_args va) {
    const Args args(va);
    return Guarded(state, [&]() -> Reply {
      SqliteDatabase& database = OpenDatabase(holder);
      const nlohmann::json params = ReadParameters(args, 1);
      const int changes = database.Execute(SqlArg(args, 0), params);
      return Success(state, sol::make_object(state, static_cast<double>(changes)));
    });
  });
  handle["transaction"] = HandleFunction([holder](sol::this_state state, sol::variadic_args va) {
    const Args args(va);
    return Guarded(state, [&]() -> Reply {
      // The call's own reference keeps the connection open while the callback runs, also
      // when it disposes of the handle.
      OpenDatabase(holder);
      const std::shared_ptr<SqliteDatabase> database = *holder;
      if (args.Type(0) != LUA_TFUNCTION) Refuse("SQLite: transaction requires a callback");
      database->Begin();
      std::string failure = RunTransactionCallback(state, args.Index(0));
      if (failure.empty()) {
        try {
          OpenDatabase(holder);
          database->Commit();
        } catch (const std::exception& ex) {
          failure = ex.what();
        }
      }
      if (!failure.empty()) {
        database->Rollback();
        return Failure(state, failure);
      }
      return Success(state, sol::make_object(state, true));
    });
  });
}

}  // namespace

void InstallSqlite(sol::state_view, sol::table& database, ApiRegistrar& registrar) {
  ApiContext& context = registrar;
  database["open"] = HandleFunction([&context](sol::this_state state, sol::variadic_args va) {
    const Args args(va);
    return Guarded(state, [&]() -> Reply {
      std::string path;
      if (!storage::ReadString(state, args.Index(0), path)) Refuse(kExpectedString);
      auto holder = std::make_shared<std::shared_ptr<SqliteDatabase>>(SqliteDatabase::Open(path));
      sol::table handle = context.MakeDisposableFor(context.activating_plugin(), [holder] { holder->reset(); });
      AddHandleFunctions(handle, holder);
      return Success(state, handle);
    });
  });
}

}  // namespace drelk
