// drelk.http: background HTTP requests for plug-ins over the host's HTTP client.
#include <cmath>
#include <memory>
#include <tuple>

#include "base/Logger.h"
#include "base/Trace.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "net/LibcurlCore.h"
#include "services/network/HttpClient.h"

namespace drelk {
namespace {

using Answer = std::tuple<sol::object, sol::object>;

// An integral number that fits a job id, read from a Lua value.
bool JobId(const sol::object& value, std::int32_t& id) {
  if (value.get_type() != sol::type::number) return false;
  const double number = value.as<double>();
  if (!std::isfinite(number) || std::floor(number) != number || number < INT32_MIN || number > INT32_MAX) return false;
  id = static_cast<std::int32_t>(number);
  return true;
}

Answer Refused(sol::state_view lua, const std::string& message) {
  return {sol::make_object(lua, sol::lua_nil), sol::make_object(lua, message)};
}

Answer Start(ApiRegistrar& registrar, const std::shared_ptr<HttpOwner>& owner, sol::this_state state,
             const sol::object& request, const sol::object& on_done) {
  sol::state_view lua(state);
  try {
    if (std::string refusal = HttpStartRefusal(*owner); !refusal.empty()) return Refused(lua, refusal);
    if (request.get_type() != sol::type::table) return Refused(lua, "HTTP request must be a table");
    const bool has_callback = on_done.valid() && on_done.get_type() != sol::type::lua_nil;
    if (has_callback && on_done.get_type() != sol::type::function) return Refused(lua, "on_done must be a function");
    if (has_callback && !owner->bus) return Refused(lua, "HTTP callbacks need the host event bus");
    HttpCallback callback;
    if (has_callback) {
      LuaState& host = registrar.lua();
      auto function = std::make_shared<LuaRef>(ToLuaRef(on_done));
      callback = [&host, function](const nlohmann::json& record) {
        InvokeLuaCallback(host, *function, "http:on_done", [&record](lua_State* L) { PushJsonAsLua(L, record, 0); });
      };
    }
    std::string error;
    const std::int32_t id = StartHttpJob(owner, LuaToJson(request), std::move(callback), error);
    if (id == 0) return Refused(lua, error);
    sol::table handle = lua.create_table();
    handle["id"] = id;
    return {handle, sol::make_object(lua, sol::lua_nil)};
  } catch (const std::exception& e) {
    return Refused(lua, e.what());
  }
}

sol::table Poll(const std::shared_ptr<HttpOwner>& owner, sol::this_state state) {
  sol::state_view lua(state);
  sol::table events = lua.create_table();
  int index = 1;
  for (const nlohmann::json& record : PollHttp(*owner)) events[index++] = JsonToLua(lua, record);
  return events;
}

Answer Bind(ApiRegistrar& registrar, sol::this_state state) {
  sol::state_view lua(state);
  const std::string plugin = registrar.current_plugin();
  TraceLuaNamespace(lua.lua_state(), "http.bind entered plugin=" + plugin);
  if (plugin.empty()) return Refused(lua, "http.bind must run during plugin activation");
  auto owner = std::make_shared<HttpOwner>(registrar.services().events, registrar.services().scheduler);
  sol::table client = lua.create_table();
  // Closures that own the client are bound as std::function (see the binding rule in Sol.h).
  client["start"] = std::function<Answer(sol::this_state, sol::object, sol::object)>(
      [&registrar, owner](sol::this_state s, sol::object request, sol::object on_done) {
        return Start(registrar, owner, s, request, on_done);
      });
  client["poll"] = std::function<sol::table(sol::this_state)>([owner](sol::this_state s) { return Poll(owner, s); });
  client["cancel"] = std::function<void(sol::object)>([owner](sol::object handle) {
    if (!owner->active || handle.get_type() != sol::type::table) return;
    std::int32_t id = 0;
    if (JobId(handle.as<sol::table>()["id"].get<sol::object>(), id)) CancelHttpJob(*owner, id);
  });
  client["release"] = std::function<void(sol::object)>([owner](sol::object value) {
    std::int32_t id = 0;
    if (owner->active && JobId(value, id)) ReleaseHttpDownload(*owner, id);
  });
  sol::table disposable = registrar.MakeDisposableFor(plugin, [owner] { CloseHttpOwner(*owner); });
  client["dispose"] = disposable["dispose"];
  return {client, sol::make_object(lua, sol::lua_nil)};
}

}  // namespace

void InstallHttp(sol::state_view lua, ApiRegistrar& registrar, sol::table& drelk) {
  lua_State* L = lua.lua_state();
  const std::string version = LibcurlVersionText();
  LogInfo(std::string("[http-diag] InstallHttp entered; compiled=") + __DATE__ + " " + __TIME__ + "; source=" +
          __FILE__ + "; libcurl=" + version);
  const int root = drelk.registry_index();
  TraceLuaNamespace(L, "InstallHttp before assignment", root);
  sol::table http = lua.create_table();
  const int table = http.registry_index();
  TraceLuaTable(L, "InstallHttp new API table", table);
  http["backend"] = "libcurl";
  TraceLuaTable(L, "InstallHttp backend assigned", table);
  http["version"] = [] { return LibcurlVersionText(); };
  TraceLuaTable(L, "InstallHttp version assigned", table);
  http["bind"] = [&registrar](sol::this_state state) { return Bind(registrar, state); };
  TraceLuaTable(L, "InstallHttp bind assigned; publishing next", table);
  drelk["http"] = http;
  TraceLuaNamespace(L, "InstallHttp after assignment", root);
}

}  // namespace drelk
