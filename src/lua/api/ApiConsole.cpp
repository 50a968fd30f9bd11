// drelk.console: a plug-in owns console tabs through a client bound during its activation,
// and may open the loopback intake port. Disposing the client (or deactivating the plug-in)
// closes every tab of the plug-in and stops the receiver if this client started it. No
// function raises for a bad argument: refusals come back as false, or nil and a message.
#include <cmath>
#include <memory>
#include <string>
#include <tuple>

#include <lua.hpp>

#include "lua/ApiRegistrar.h"
#include "lua/PluginManager.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/api/LuaArgs.h"
#include "services/ConsoleService.h"

namespace drelk {
namespace {

using lua_args::StringAt;

const char* const kBindOutside = "console.bind requires plugin activation and Console service";
const char* const kBadTitle = "Expected title string and active Console client";
const char* const kBadPort = "Port must be an integer 0..65535";

struct ConsoleClientState {
  ConsoleClientState(ConsoleService& service_, std::string owner_) : service(service_), owner(std::move(owner_)) {}
  ConsoleService& service;
  const std::string owner;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  bool listening = false;

  void Dispose() {
    if (!*alive) return;
    *alive = false;
    service.CloseStreamsOf(owner);
    if (listening) service.StopReceiver();
  }
};

using Client = std::shared_ptr<ConsoleClientState>;
using Reply = std::tuple<sol::object, sol::object>;

Reply Failure(sol::this_state state, const std::string& message) {
  return {sol::make_object(state, sol::lua_nil), sol::make_object(state, message)};
}

int32_t LevelNumber(const std::string& level) {
  if (level == "debug") return 1;
  if (level == "info") return 2;
  if (level == "warn") return 3;
  if (level == "error") return 4;
  return 0;
}

sol::table MakeStream(sol::this_state state, const Client& client, uint64_t id) {
  sol::state_view lua(state);
  sol::table stream = lua.create_table();
  stream["path"] = client->service.GetStream(id).path;
  std::shared_ptr<bool> alive = client->alive;
  ConsoleService* service = &client->service;
  const std::string owner = client->owner;
  stream["write"] = [alive, service, owner, id](sol::this_state s, sol::variadic_args) -> bool {
    lua_State* L = s;
    std::string text, levelName = "info";
    if (!*alive || !StringAt(L, 1, text)) return false;
    if (lua_gettop(L) >= 2 && lua_type(L, 2) != LUA_TNIL && !StringAt(L, 2, levelName)) return false;
    const int32_t level = LevelNumber(levelName);
    return level != 0 && service->AppendToStream(owner, id, text, level);
  };
  stream["focus"] = [alive, service, id](sol::variadic_args) {
    if (*alive) service->FocusStream(id);
  };
  stream["close"] = [alive, service, owner, id](sol::variadic_args) -> bool {
    return *alive && service->CloseStream(owner, id);
  };
  return stream;
}

sol::table MakeClient(sol::this_state state, const Client& client) {
  sol::state_view lua(state);
  sol::table table = lua.create_table();
  table["create"] = [client](sol::this_state s, sol::variadic_args) -> Reply {
    std::string title;
    if (!*client->alive || !StringAt(s, 1, title)) return Failure(s, kBadTitle);
    std::string error;
    const uint64_t id = client->service.OpenStream(client->owner, title, error);
    if (id == 0) return Failure(s, error);
    return {MakeStream(s, client, id), sol::make_object(s, sol::lua_nil)};
  };
  table["listen"] = [client](sol::this_state s, sol::variadic_args) -> Reply {
    lua_State* L = s;
    const double port = lua_type(L, 1) == LUA_TNUMBER ? lua_tonumber(L, 1) : -1.0;
    if (!*client->alive || !std::isfinite(port) || port < 0 || port > 65535 || std::floor(port) != port)
      return Failure(s, kBadPort);
    std::string error;
    if (!client->service.StartReceiver(static_cast<uint32_t>(port), error)) return Failure(s, error);
    client->listening = true;
    return {sol::make_object(s, client->service.ReceiverPort()), sol::make_object(s, sol::lua_nil)};
  };
  table["dispose"] = [client](sol::variadic_args) { client->Dispose(); };
  return table;
}

}  // namespace

// The table is there with or without a console service, so that a plug-in's bind is told why
// it got no client instead of indexing a missing field.
void InstallConsole(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  ConsoleService* service = context.services().console;
  sol::table table = lua.create_table();
  table["ready"] = [&context]() {
    const PluginManager* plugins = context.services().plugin_manager;
    return plugins != nullptr && plugins->activation_queue().empty();
  };
  table["bind"] = [&context, service](sol::this_state state, sol::variadic_args) -> Reply {
    const std::string owner = context.activating_plugin();
    if (owner.empty() || service == nullptr) return Failure(state, kBindOutside);
    auto client = std::make_shared<ConsoleClientState>(*service, owner);
    // The table is not kept: the hook runs once, when the plug-in goes.
    context.MakeDisposableFor(owner, [client] { client->Dispose(); });
    return {MakeClient(state, client), sol::make_object(state, sol::lua_nil)};
  };
  drelk["console"] = table;
}

}  // namespace drelk
