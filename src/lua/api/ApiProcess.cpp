// drelk.process: a plug-in runs child programs through a client bound during its activation.
// The client sees only the processes of its plug-in (any client of the same plug-in reaches
// them), hears their events on the main thread while the frame loop dispatches the process
// service, and is disposed with the plug-in; its processes run on until they exit. No
// function here raises for a bad argument: refusals come back as false, an empty table, or
// nil and a message.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <lua.hpp>

#include "lua/ApiRegistrar.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/api/LuaArgs.h"
#include "services/ProcessService.h"

namespace drelk {
namespace {

using lua_args::StringAt;
using lua_args::IsCallable;
using lua_args::ProtectedLengthOf;

constexpr double kMaxHandleId = 9007199254740991.0;  // 2^53 - 1: every id a Lua number holds exactly

const char* const kBindOutside = "process.bind must run during plugin activation";
const char* const kDisposed = "process client was disposed";
const char* const kExpectedTable = "process.start: expected table";
const char* const kUnknownField = "process.start: unknown field";
const char* const kCwdType = "process.start: cwd must be a string";
const char* const kExecutableType = "process.start: executable must be a string";
const char* const kNotDense = "process.start: args must be a dense array";
const char* const kSparse = "process.start: sparse args";
const char* const kEnvKey = "process.start: env has a non-string key";

struct ProcessClient {
  ProcessClient(ProcessService& service_, std::string owner_) : service(service_), owner(std::move(owner_)) {}
  ~ProcessClient() { Unsubscribe(); }
  ProcessClient(const ProcessClient&) = delete;
  ProcessClient& operator=(const ProcessClient&) = delete;

  // In the order the callbacks were registered.
  void Unsubscribe() {
    for (ProcessSubscription& subscription : subscriptions) subscription.Reset();
    subscriptions.clear();
  }

  ProcessService& service;
  const std::string owner;
  bool alive = true;
  std::vector<ProcessSubscription> subscriptions;
};

using Client = std::shared_ptr<ProcessClient>;
using Reply = std::tuple<sol::object, sol::object>;

Reply Failure(sol::this_state state, const std::string& message) {
  return {sol::make_object(state, sol::lua_nil), sol::make_object(state, message)};
}

bool IsWholeNumber(double value, double lowest) {
  return std::isfinite(value) && std::floor(value) == value && value >= lowest;
}

// A handle is only data: any table whose `id` and `generation` are the same whole number
// names that process, if the client's plug-in owns it. 0 when nothing matches.
uint64_t Resolve(const ProcessClient& client, const sol::object& handle) {
  if (handle.get_type() != sol::type::table) return 0;
  lua_State* L = handle.lua_state();
  handle.push(L);
  lua_getfield(L, -1, "id");
  lua_getfield(L, -2, "generation");
  const bool numbers = lua_type(L, -2) == LUA_TNUMBER && lua_type(L, -1) == LUA_TNUMBER;
  const double id = numbers ? lua_tonumber(L, -2) : 0;
  const double generation = numbers ? lua_tonumber(L, -1) : 0;
  lua_pop(L, 3);
  if (!numbers || !IsWholeNumber(id, 1) || id > kMaxHandleId || generation != id) return 0;
  if (!client.alive) return 0;
  const uint64_t wanted = static_cast<uint64_t>(id);
  for (const ProcessInfo& info : client.service.List(client.owner))
    if (info.id == wanted) return wanted;
  return 0;
}

const char* StateName(int32_t state) {
  switch (state) {
    case 1: return "running";
    case 2: return "exited";
    case 3: return "error";
    default: return "starting";
  }
}

// Checks the options table at `index` in the documented order and fills `request`; the
// error text of the first fault, or empty.
std::string ReadStartOptions(lua_State* L, int index, const ProcessClient& client, LaunchRequest& request) {
  if (!client.alive) return kDisposed;
  if (lua_type(L, index) != LUA_TTABLE) return kExpectedTable;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    std::string key;
    if (!StringAt(L, -1, key)) {
      lua_pop(L, 1);
      return kUnknownField;
    }
    if (key != "executable" && key != "args" && key != "cwd" && key != "env") {
      lua_pop(L, 1);
      return std::string(kUnknownField) + " " + key;
    }
  }
  const int top = lua_gettop(L);
  for (const char* name : {"args", "env"}) {
    lua_getfield(L, index, name);
    const int type = lua_type(L, -1);
    lua_settop(L, top);
    if (type != LUA_TNIL && type != LUA_TTABLE) return std::string("process.start: expected table for ") + name;
  }
  lua_getfield(L, index, "cwd");
  const int cwdType = lua_type(L, -1);
  lua_settop(L, top);
  if (cwdType != LUA_TNIL && cwdType != LUA_TSTRING) return kCwdType;

  request.owner = client.owner;
  request.transport = LaunchRequest::Pipes;
  request.rows = 24;
  request.cols = 80;

  lua_getfield(L, index, "executable");
  const bool executable = StringAt(L, -1, request.executable);
  lua_settop(L, top);
  if (!executable) return kExecutableType;

  lua_getfield(L, index, "args");
  if (!lua_isnil(L, -1)) {
    const int args = lua_gettop(L);
    double count = 0;
    lua_pushnil(L);
    while (lua_next(L, args) != 0) {
      lua_pop(L, 1);
      if (lua_type(L, -1) != LUA_TNUMBER || !IsWholeNumber(lua_tonumber(L, -1), 1)) {
        lua_settop(L, top);
        return kNotDense;
      }
      ++count;
    }
    double length = 0;
    if (!ProtectedLengthOf(L, args, length) || length != count) {
      lua_settop(L, top);
      return kNotDense;
    }
    for (int i = 1; i <= static_cast<int>(count); ++i) {
      lua_rawgeti(L, args, i);
      std::string value;
      const int type = lua_type(L, -1);
      const bool isString = StringAt(L, -1, value);
      lua_pop(L, 1);
      if (type == LUA_TNIL) {
        lua_settop(L, top);
        return kSparse;
      }
      if (!isString) {
        lua_settop(L, top);
        return "process.start: args[" + std::to_string(i) + "] is not a string";
      }
      request.args.push_back(std::move(value));
    }
  }
  lua_settop(L, top);

  lua_getfield(L, index, "cwd");
  StringAt(L, -1, request.cwd);
  lua_settop(L, top);

  lua_getfield(L, index, "env");
  if (!lua_isnil(L, -1)) {
    const int env = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, env) != 0) {
      std::string key;
      std::string value;
      if (!StringAt(L, -2, key)) {
        lua_settop(L, top);
        return kEnvKey;
      }
      if (!StringAt(L, -1, value)) {
        lua_settop(L, top);
        return "process.start: env['" + key + "'] is not a string";
      }
      lua_pop(L, 1);
      request.env[key] = std::move(value);
    }
  }
  lua_settop(L, top);
  return {};
}

void PushEventTable(lua_State* L, const ProcessService::Event& event) {
  lua_createtable(L, 0, 9);
  lua_pushnumber(L, static_cast<lua_Number>(event.id));
  lua_setfield(L, -2, "id");
  lua_pushnumber(L, static_cast<lua_Number>(event.generation));
  lua_setfield(L, -2, "generation");
  lua_pushlstring(L, event.owner.data(), event.owner.size());
  lua_setfield(L, -2, "owner");
  const char* kinds[] = {"data", "eof", "exit", "error"};
  lua_pushstring(L, event.kind >= 0 && event.kind <= 3 ? kinds[event.kind] : "unknown");
  lua_setfield(L, -2, "event");
  lua_pushstring(L, event.stream == 0 ? "stdout" : "stderr");
  lua_setfield(L, -2, "stream");
  lua_pushlstring(L, event.data.data(), event.data.size());
  lua_setfield(L, -2, "data");
  lua_pushnumber(L, event.code);
  lua_setfield(L, -2, "code");
  lua_pushnumber(L, event.signal);
  lua_setfield(L, -2, "signal");
  lua_pushlstring(L, event.message.data(), event.message.size());
  lua_setfield(L, -2, "message");
}

sol::table MakeClient(sol::this_state state, ApiContext& context, const Client& client) {
  LuaState& luaState = context.lua();
  sol::table table = context.MakeDisposableFor(client->owner, [client] {
    client->alive = false;
    client->Unsubscribe();
  });

  table["start"] = std::function<Reply(sol::this_state, sol::variadic_args)>(
      [client](sol::this_state s, sol::variadic_args args) -> Reply {
        lua_State* L = s;
        if (!lua_checkstack(L, 8)) return Failure(s, "stack overflow (not enough Lua stack space)");
        const int top = lua_gettop(L);
        if (args.size() == 0) lua_pushnil(L);
        const int index = args.size() == 0 ? lua_gettop(L) : args.stack_index();
        LaunchRequest request;
        const std::string error = ReadStartOptions(L, index, *client, request);
        lua_settop(L, top);
        if (!error.empty()) return Failure(s, error);
        const LaunchResult result = client->service.Launch(std::move(request));
        if (!result.error.empty()) return Failure(s, result.error);
        sol::table handle = sol::state_view(s).create_table();
        handle["id"] = static_cast<double>(result.id);
        handle["generation"] = static_cast<double>(result.generation);
        return {handle, sol::make_object(s, sol::lua_nil)};
      });

  table["write"] = std::function<bool(sol::variadic_args)>([client](sol::variadic_args args) {
    if (args.size() < 2 || args[1].get_type() != sol::type::string) return false;
    const std::string bytes = args[1].as<std::string>();
    const uint64_t id = Resolve(*client, args[0]);
    return id != 0 && client->service.Write(id, bytes);
  });

  table["close_input"] = std::function<bool(sol::variadic_args)>([client](sol::variadic_args args) {
    const uint64_t id = args.size() > 0 ? Resolve(*client, args[0]) : 0;
    return id != 0 && client->service.CloseInput(id);
  });

  table["cancel"] = std::function<bool(sol::variadic_args)>([client](sol::variadic_args args) {
    // The exit code the end reports: a whole number above 0, else 0.
    int32_t code = 0;
    if (args.size() > 1 && args[1].get_type() == sol::type::number) {
      const double value = args[1].as<double>();
      if (IsWholeNumber(value, 1) && value <= 2147483647.0) code = static_cast<int32_t>(value);
    }
    const uint64_t id = args.size() > 0 ? Resolve(*client, args[0]) : 0;
    return id != 0 && client->service.Cancel(id, code);
  });

  table["list"] = std::function<sol::table(sol::this_state, sol::variadic_args)>(
      [client](sol::this_state s, sol::variadic_args) {
        sol::state_view lua(s);
        sol::table rows = lua.create_table();
        if (!client->alive) return rows;
        int index = 0;
        for (const ProcessInfo& info : client->service.List(client->owner)) {
          sol::table row = lua.create_table(0, 6);
          row["id"] = static_cast<double>(info.id);
          row["generation"] = static_cast<double>(info.generation);
          row["owner"] = info.owner;
          row["state"] = StateName(info.state);
          row["code"] = info.code;
          row["signal"] = info.signal;
          rows[++index] = row;
        }
        return rows;
      });

  table["on_event"] = std::function<bool(sol::this_state, sol::variadic_args)>(
      [client, &luaState](sol::this_state s, sol::variadic_args args) {
        lua_State* L = s;
        if (!client->alive || args.size() == 0) return false;
        const int index = args.stack_index();
        if (lua_isnil(L, index) || !IsCallable(L, index)) return false;
        LuaRef callback = LuaRef::FromStack(L, index);
        const std::string owner = client->owner;
        client->subscriptions.push_back(client->service.Subscribe(
            [callback = std::move(callback), owner, &luaState](const ProcessService::Event& event) {
              if (!owner.empty() && event.owner != owner) return;
              InvokeLuaCallback(luaState, callback, "process:event",
                                [&event](lua_State* state) { PushEventTable(state, event); });
            }));
        return true;
      });
  (void)state;
  return table;
}

}  // namespace

void InstallProcess(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  ProcessService* service = context.services().processes;
  if (service == nullptr) return;
  sol::table table = lua.create_table();
  table["bind"] = std::function<Reply(sol::this_state, sol::variadic_args)>(
      [&context, service](sol::this_state state, sol::variadic_args) -> Reply {
        const std::string owner = context.current_plugin();
        if (owner.empty()) return Failure(state, kBindOutside);
        auto client = std::make_shared<ProcessClient>(*service, owner);
        return {MakeClient(state, context, client), sol::make_object(state, sol::lua_nil)};
      });
  drelk["process"] = table;
}

}  // namespace drelk
