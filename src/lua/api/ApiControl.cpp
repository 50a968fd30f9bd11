// drelk.control: the built-in control methods for plug-in scripts, each entry with its fixed
// capability (call: read, edit: edit, publish: telemetry).
#include "lua/ApiRegistrar.h"
#include "lua/LuaJson.h"
#include "lua/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "services/ControlDispatcher.h"

namespace drelk {

void InstallControl(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  ControlDispatcher* dispatcher = context.services().control;
  if (dispatcher == nullptr) return;
  sol::table control = lua.create_table();
  control["call"] = [dispatcher](sol::this_state state, const std::string& method, sol::object params) {
    const bool given = params.valid() && params.get_type() != sol::type::lua_nil;
    if (given && params.get_type() != sol::type::table)
      return JsonToLua(state, MakeErrorObject("invalid_argument", "Parameters must be a table"));
    const nlohmann::json request = {{"method", method}, {"params", given ? LuaToJson(params) : nlohmann::json::object()}};
    return JsonToLua(state, dispatcher->ExecuteControlCall(ControlAccess::Read, request));
  };
  control["edit"] = [dispatcher](sol::this_state state, const std::string& method, sol::object params) {
    if (method != "file.edit" && method != "file.create" && method != "file.save" && method != "file.delete")
      return JsonToLua(state, MakeErrorObject("forbidden", "Unsupported editor tool"));
    const nlohmann::json request = {{"method", method}, {"params", LuaToJson(params)}};
    return JsonToLua(state, dispatcher->ExecuteControlCall(ControlAccess::Edit, request));
  };
  control["publish"] = [dispatcher](sol::this_state state, sol::object params) {
    const nlohmann::json request = {{"method", "telemetry.publish"}, {"params", LuaToJson(params)}};
    return JsonToLua(state, dispatcher->ExecuteControlCall(ControlAccess::Telemetry, request));
  };
  drelk["control"] = control;
}

}  // namespace drelk
