// drelk.panels.bind: a plug-in's capture client, bound during its activation. It lists the
// workbench's panels, brings one forward, or queues a capture of one to a PNG file (with the
// picture inline or not). Every answer reaches the plug-in's callback as one result table;
// once the client is disposed, by the plug-in or at its deactivation, its queued captures are
// cancelled and nothing of it is called again.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_set>

#include <lua.hpp>

#include "base/FrameScheduler.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaJson.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/WorkbenchFamilies.h"
#include "ui/capture/PanelCapture.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxPanelBytes = 512;
constexpr const char* kBindOutside = "capture.bind must run during plugin activation";
constexpr const char* kCallbackTag = "capture:read";

struct Services {
  PanelRegistry* registry = nullptr;
  PanelCapture* capture = nullptr;  // may be null: then nothing can be queued
  FrameScheduler* scheduler = nullptr;
  LuaState* lua = nullptr;

  void Redraw() const {
    if (scheduler) scheduler->RequestRedraw();
  }
};

struct Client {
  bool active = true;
  std::unordered_set<int64_t> pending;
};

json Failure(const char* code, const char* message) {
  return {{"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

// A function, or a table or userdata with __call; nil for none. Anything else is the
// caller's mistake and raises like a wrong argument type.
LuaRef CallbackArgument(const sol::object& value) {
  const sol::type type = value.get_type();
  if (type == sol::type::lua_nil || type == sol::type::none) return {};
  if (type == sol::type::function) return ToLuaRef(value);
  if (type == sol::type::table || type == sol::type::userdata) {
    lua_State* L = value.lua_state();
    value.push(L);
    const bool callable = luaL_getmetafield(L, -1, "__call") != 0;
    lua_pop(L, callable ? 2 : 1);
    if (callable) return ToLuaRef(value);
  }
  throw std::invalid_argument(std::string("bad argument #3 to 'read' (function expected, got ") +
                              lua_typename(value.lua_state(), static_cast<int>(type)) + ")");
}

// The `panel` of a request's args: a non-empty string of at most 512 bytes without NUL.
bool PanelArgument(const sol::object& args, std::string& panel) {
  if (args.get_type() != sol::type::table) return false;
  sol::object value = args.as<sol::table>()["panel"];
  if (value.get_type() != sol::type::string) return false;
  panel = value.as<std::string>();
  return !panel.empty() && panel.size() <= kMaxPanelBytes && panel.find('\0') == std::string::npos;
}

void Deliver(const Services& services, const Client& client, const LuaRef& callback, const json& result) {
  if (!client.active || !callback.valid()) return;
  InvokeLuaCallback(*services.lua, callback, kCallbackTag, [&result](lua_State* L) { PushJsonAsLua(L, result); });
}

using CancelFunction = std::function<void(sol::variadic_args)>;

CancelFunction MakeCancel(const Services& services, const std::shared_ptr<Client>& client, int64_t id) {
  PanelCapture* capture = services.capture;
  return [capture, client, id](sol::variadic_args) {
    if (id == 0) return;
    if (capture) capture->CancelCapture(id);
    client->pending.erase(id);
  };
}

CancelFunction Read(const Services& services, const std::shared_ptr<Client>& client, const std::string& name,
                    const sol::object& args, const sol::object& callbackValue) {
  const LuaRef callback = CallbackArgument(callbackValue);
  // A disposed client's answer is dropped, and it neither opens panels nor queues captures.
  if (!client->active) return MakeCancel(services, client, 0);

  const bool list = name == "panel_list", open = name == "panel_open";
  const bool capture = name == "panel_capture", save = name == "panel_save";
  if (list) {
    Deliver(services, *client, callback, {{"ok", true}, {"result", {{"panels", services.registry->ListPanels()}}}});
    return MakeCancel(services, client, 0);
  }
  if (!open && !capture && !save) {
    Deliver(services, *client, callback, Failure("unavailable", "Panel capture client is unavailable."));
    return MakeCancel(services, client, 0);
  }
  std::string panel;
  if (!PanelArgument(args, panel)) {
    Deliver(services, *client, callback, Failure("invalid_arguments", "A panel ID or title is required."));
    return MakeCancel(services, client, 0);
  }
  if (open) {
    Deliver(services, *client, callback, services.registry->OpenPanel(panel));
    services.Redraw();
    return MakeCancel(services, client, 0);
  }
  if (services.capture == nullptr) {
    Deliver(services, *client, callback, Failure("unavailable", "Panel capture client is unavailable."));
    return MakeCancel(services, client, 0);
  }

  // The queue may answer before it hands out the id; the cell then still holds 0.
  auto cell = std::make_shared<int64_t>(0);
  PanelCapture::Callback completion = [services, client, callback, cell](const json& result) {
    client->pending.erase(*cell);
    Deliver(services, *client, callback, result);
  };
  const int64_t id = services.capture->RequestCapture(panel, capture, std::move(completion));
  *cell = id;
  if (id != 0) {
    client->pending.insert(id);
    services.Redraw();
  }
  return MakeCancel(services, client, id);
}

std::tuple<sol::object, sol::object> Bind(sol::this_state state, ApiContext& context, const Services& services) {
  sol::state_view lua(state);
  if (context.current_plugin().empty()) {
    return {sol::make_object(lua, sol::lua_nil), sol::make_object(lua, kBindOutside)};
  }
  auto client = std::make_shared<Client>();
  PanelCapture* queue = services.capture;
  sol::table table = context.MakeDisposableFor(context.current_plugin(), [client, queue] {
    client->active = false;
    if (queue) {
      for (int64_t id : client->pending) queue->CancelCapture(id);
    }
    client->pending.clear();
  });
  table["read"] = std::function<CancelFunction(const std::string&, sol::object, sol::object)>(
      [services, client](const std::string& name, sol::object args, sol::object callback) {
        return Read(services, client, name, args, callback);
      });
  return {table, sol::make_object(lua, sol::lua_nil)};
}

}  // namespace

void InstallPanelCapture(sol::state_view, ApiContext& context, sol::table& panels, PanelCapture* capture) {
  if (context.services().panels == nullptr) return;
  const Services services{context.services().panels, capture, context.services().scheduler, context.services().lua};
  panels["bind"] = std::function<std::tuple<sol::object, sol::object>(sol::this_state)>(
      [&context, services](sol::this_state state) { return Bind(state, context, services); });
}

}  // namespace drelk
