// drelk.websocket: one WebSocket connection per plug-in client, polled on the main thread.
#include <memory>
#include <tuple>

#include "lua/ApiRegistrar.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "services/network/WebSocketClient.h"

namespace drelk {

struct WebSocketOwner {
  ~WebSocketOwner() { Dispose(); }
  void Dispose() {
    active = false;
    if (client) client->Cancel();
    client.reset();
  }
  bool active = true;
  std::shared_ptr<websocket::Client> client;
};

namespace {

using Answer = std::tuple<sol::object, sol::object>;

Answer Refused(sol::state_view lua, const std::string& message) {
  return {sol::make_object(lua, sol::lua_nil), sol::make_object(lua, message)};
}

Answer Connect(WebSocketOwner& owner, sol::this_state state, const sol::object& request) {
  sol::state_view lua(state);
  if (!owner.active) return Refused(lua, "WebSocket client disposed");
  if (owner.client && !owner.client->finished) return Refused(lua, "Connection is still active or closing");
  if (request.get_type() != sol::type::table) return Refused(lua, "WebSocket request must be a table");
  try {
    owner.client = websocket::Client::Connect(LuaToJson(request));
  } catch (const std::exception& e) {
    return Refused(lua, e.what());
  }
  return {sol::make_object(lua, true), sol::make_object(lua, sol::lua_nil)};
}

Answer Send(WebSocketOwner& owner, sol::this_state state, const sol::object& data, const sol::object& kind) {
  sol::state_view lua(state);
  if (!owner.active || !owner.client) return Refused(lua, "WebSocket is not connected");
  // A number would pass as a string through Lua's coercion; the type itself is checked.
  if (data.get_type() != sol::type::string || kind.get_type() != sol::type::string)
    return Refused(lua, "send requires a string and text or binary kind");
  const std::string kind_text = kind.as<std::string>();
  if (kind_text != "text" && kind_text != "binary") return Refused(lua, "Message kind must be text or binary");
  try {
    const std::uint32_t id = owner.client->Send(data.as<std::string>(), kind_text == "binary");
    return {sol::make_object(lua, id), sol::make_object(lua, sol::lua_nil)};
  } catch (const std::exception& e) {
    return Refused(lua, e.what());
  }
}

sol::table Poll(WebSocketOwner& owner, sol::this_state state) {
  sol::state_view lua(state);
  sol::table events = lua.create_table();
  if (!owner.active || !owner.client) return events;
  int index = 1;
  for (websocket::Event& event : owner.client->Poll()) {
    sol::table record = lua.create_table();
    record["type"] = event.type;
    record["data"] = std::move(event.data);
    record["binary"] = event.binary;
    record["code"] = event.code;
    record["id"] = event.id;
    events[index++] = record;
  }
  return events;
}

}  // namespace

void InstallWebSocket(sol::state_view lua, ApiRegistrar& registrar, sol::table& drelk) {
  sol::table family = lua.create_table();
  family["bind"] = [&registrar](sol::this_state state) -> Answer {
    sol::state_view view(state);
    const std::string plugin = registrar.current_plugin();
    if (plugin.empty()) return Refused(view, "websocket.bind must run during plugin activation");
    auto owner = std::make_shared<WebSocketOwner>();
    sol::table client = view.create_table();
    // Closures that own the client are bound as std::function (see the binding rule in Sol.h).
    client["connect"] = std::function<Answer(sol::this_state, sol::object)>(
        [owner](sol::this_state s, sol::object request) { return Connect(*owner, s, request); });
    client["send"] = std::function<Answer(sol::this_state, sol::object, sol::object)>(
        [owner](sol::this_state s, sol::object data, sol::object kind) { return Send(*owner, s, data, kind); });
    client["poll"] = std::function<sol::table(sol::this_state)>([owner](sol::this_state s) { return Poll(*owner, s); });
    client["close"] = std::function<void()>([owner] {
      if (owner->active && owner->client) owner->client->Close();
    });
    sol::table disposable = registrar.MakeDisposableFor(plugin, [owner] { owner->Dispose(); });
    client["dispose"] = disposable["dispose"];
    return {client, sol::make_object(view, sol::lua_nil)};
  };
  drelk["websocket"] = family;
}

}  // namespace drelk
