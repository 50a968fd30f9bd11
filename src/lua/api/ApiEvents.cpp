// drelk.events: plug-ins on the host's topic hub. Payloads cross as JSON values.
#include <memory>
#include <stdexcept>

#include "base/EventBus.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"

namespace drelk {
namespace {

sol::table Subscribe(ApiContext& context, const std::string& topic, const sol::object& callback, bool once,
                     const char* functionName) {
  if (callback.get_type() != sol::type::function) {
    throw std::invalid_argument(std::string("bad argument #2 to '") + functionName + "' (function expected, got " +
                                sol::type_name(callback.lua_state(), callback.get_type()) + ")");
  }
  LuaState& lua = context.lua();
  // Shared so that the hub's copies of the handler never copy the Lua reference itself.
  auto function = std::make_shared<LuaRef>(ToLuaRef(callback));
  auto handler = [&lua, function, topic](const nlohmann::json& payload) {
    InvokeLuaCallback(lua, *function, "event:" + topic, [&payload](lua_State* L) { PushJsonAsLua(L, payload, 0); });
  };
  auto subscription =
      std::make_shared<EventBus::Subscription>(context.services().events->Subscribe(topic, std::move(handler), once));
  // Only the disposal holds the subscription: with no owning plug-in, collecting the table
  // ends it.
  return context.MakeDisposable([subscription] { subscription->Reset(); });
}

}  // namespace

void InstallEvents(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  sol::table events = lua.create_table();
  events["on"] = [&context](const std::string& topic, sol::object callback) {
    return Subscribe(context, topic, callback, false, "on");
  };
  events["once"] = [&context](const std::string& topic, sol::object callback) {
    return Subscribe(context, topic, callback, true, "once");
  };
  events["emit"] = [&context](sol::this_state state, const std::string& topic, sol::stack_object payload) {
    nlohmann::json value = LuaToJson(state, payload.stack_index());
    context.services().events->Publish(topic, value);
  };
  drelk["events"] = events;
}

}  // namespace drelk
