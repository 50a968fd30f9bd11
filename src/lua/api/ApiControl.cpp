// The two bridges between the control API and the plug-ins: the interface handler that
// answers network calls from the tools plug-ins export to the consumer "control", and
// drelk.control, by which plug-in code runs the built-in control methods.
#include <memory>
#include <optional>

#include "lua/ApiRegistrar.h"
#include "script/LuaJson.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "services/ControlDispatcher.h"

namespace drelk {
namespace {

using json = nlohmann::json;

// Calls pass both ways between control clients and plug-in tools. For a network request the
// handler checks the shape, lists the exported tools, compares permissions and runs the matching
// tool; the drelk.control functions turn Lua arguments into dispatcher requests instead. Both
// directions share one optional access value, set around the tool call and read by the three Lua
// functions. Permissions are matched by name: Edit covers read, create, edit and save but not
// telemetry, Telemetry covers telemetry alone, and an unknown or empty name is granted to no
// access.
bool TokenGrantsPermission(ControlAccess access, const std::string& permission) {
  switch (access) {
    case ControlAccess::Read:
      return permission == "read";
    case ControlAccess::Edit:
      return permission == "read" || permission == "create" || permission == "edit" || permission == "save";
    case ControlAccess::Telemetry:
      return permission == "telemetry";
  }
  return false;
}

// A missing or non-string permission gives the empty name, which no access covers, so such a tool
// is neither listed nor callable.
std::string PermissionOf(const json& record) {
  const auto it = record.find("permission");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The access of the network call being served, while one is; drelk.control calls made
// inside it are capped at that access, so a forwarding tool cannot widen a token's right.
using ServingAccess = std::shared_ptr<std::optional<ControlAccess>>;

const char* const kNotGranted = "Interface permission is not granted by this control token";

// The request's id replaces an id that the reply already carries.
json WithId(json reply, const json& request) {
  const auto id = request.find("id");
  // An array cannot take the member; the dispatcher answers the escaping error.
  if (id != request.end()) reply["id"] = *id;
  return reply;
}

json ServeInterface(sol::state_view lua, const sol::protected_function& list, const sol::protected_function& call,
                    const ServingAccess& serving, ControlAccess access, const json& request) {
  if (!request.is_object() || !request.contains("method") || !request["method"].is_string())
    return MakeErrorObject("invalid_argument", "Expected a method");
  // The set of fields is closed: a misspelt "param" is refused instead of running the tool without
  // its arguments.
  for (const auto& [key, value] : request.items())
    if (key != "method" && key != "params" && key != "id") return MakeErrorObject("invalid_argument", "Unknown request field");
  // The id is optional, but a given one must be a string; 128 bytes pass, 129 do not.
  if (const auto id = request.find("id");
      id != request.end() && (!id->is_string() || id->get_ref<const std::string&>().size() > 128))
    return MakeErrorObject("invalid_argument", "Invalid request id");

  const sol::protected_function_result listed = list("control");
  if (!listed.valid()) return MakeErrorObject("unavailable", "Plugin registry unavailable");
  // Asked anew for each request. A Lua table without entries converts to an object, so "no
  // exports" takes the replacement below and becomes an empty list.
  json interfaces = LuaToJson(listed.get<sol::object>(0));
  if (!interfaces.is_array()) interfaces = json::array();

  const std::string method = request["method"];
  // Both names are answered before the search, so a tool exported as "status" cannot be reached
  // under that name.
  if (method == "status" || method == "capabilities") {
    json methods = {"status", "capabilities"};
    json kept = json::array();
    for (const json& record : interfaces) {
      if (!TokenGrantsPermission(access, PermissionOf(record))) continue;
      methods.push_back(record.value("name", ""));
      kept.push_back(record);
    }
    return WithId({{"ok", true}, {"result", {{"version", 2}, {"methods", methods}, {"interfaces", kept}}}}, request);
  }

  // Dots become underscores on the caller's side only: "notes.list" finds the tool "notes_list",
  // while a tool whose own name has a dot never matches.
  std::string name = method;
  for (char& c : name)
    if (c == '.') c = '_';
  const json* match = nullptr;
  // There is no break, so the last of several records with one name wins. The pointer refers into
  // the list, which must stay unchanged until the call is made.
  for (const json& record : interfaces)
    if (record.is_object() && record.value("name", "") == name) match = &record;
  if (match == nullptr) return MakeErrorObject("unavailable", "No active plugin exports this interface");
  if (!TokenGrantsPermission(access, PermissionOf(*match))) return MakeErrorObject("forbidden", kNotGranted);

  // Shared with the Lua function below, which a tool may keep: a completion after this call has
  // returned still writes to live memory, though nothing reads it.
  auto slot = std::make_shared<std::optional<json>>();
  sol::table context = lua.create_table();
  context["complete"] = [slot](sol::object value) { *slot = LuaToJson(value); };
  const sol::object complete = context["complete"];
  const auto params = request.find("params");
  const sol::object args = JsonToLua(lua, params != request.end() ? *params : json::object());
  const double generation = match->contains("generation") && (*match)["generation"].is_number()
                                ? (*match)["generation"].get<double>()
                                : 0.0;
  *serving = access;
  // The access is in place only while the tool runs. The protected call turns a Lua error into an
  // invalid result, so the reset is reached then too.
  const sol::protected_function_result result = call(name, args, complete, "", generation);
  serving->reset();
  if (!result.valid()) return MakeErrorObject("plugin_error", "Plugin interface call failed");
  const sol::object first = result.get<sol::object>(0);
  // A returned function means the tool took the call, and it serves as the cancel function. If the
  // completion has already run, its value is the answer; otherwise the work is cancelled, since
  // the reply cannot wait.
  if (first.get_type() == sol::type::function) {
    if (slot->has_value()) return WithId(**slot, request);
    sol::protected_function cancel = first;
    (void)cancel();
    return MakeErrorObject("unsupported", "Control exports must complete synchronously");
  }
  // Without a function the call counts as refused, even if the completion ran; a string as second
  // value becomes the message.
  const sol::object reason = result.get<sol::object>(1);
  return MakeErrorObject("invalid_argument", reason.is<std::string>() ? reason.as<std::string>() : std::string());
}

bool IsTable(const sol::object& value) { return value.valid() && value.get_type() == sol::type::table; }

}  // namespace

// Must run after drelk.tools has its list and call, as both are read here. Without a dispatcher
// neither the handler nor drelk.control is set up.
void InstallControl(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  ControlDispatcher* dispatcher = context.services().control;
  if (dispatcher == nullptr) return;
  auto serving = std::make_shared<std::optional<ControlAccess>>();

  // The registry's list and call as they are now: a plug-in replacing drelk.tools later
  // does not change what network callers reach.
  const sol::table tools = drelk["tools"];
  const sol::protected_function list = tools["list"];
  const sol::protected_function call = tools["call"];
  lua_State* L = lua.lua_state();
  // The handler keeps the raw state pointer and two references into it, so the Lua state has to
  // outlive the handler's last call.
  dispatcher->SetInterfaceHandler([L, list, call, serving](ControlAccess access, const json& request) {
    return ServeInterface(sol::state_view(L), list, call, serving, access, request);
  });

  sol::table control = lua.create_table();
  control["call"] = [dispatcher, serving](sol::this_state state, const std::string& method, sol::object params) {
    const bool given = params.valid() && params.get_type() != sol::type::lua_nil;
    if (given && !IsTable(params))
      return JsonToLua(state, MakeErrorObject("invalid_argument", "Parameters must be a table"));
    // Never more than Read, even while an Edit request is served; inside a Telemetry request the
    // call stays at Telemetry. Outside any request it runs as Read.
    const ControlAccess access = serving->has_value() && **serving == ControlAccess::Telemetry ? ControlAccess::Telemetry
                                                                                             : ControlAccess::Read;
    const json request = {{"method", method}, {"params", given ? LuaToJson(params) : json::object()}};
    return JsonToLua(state, dispatcher->ExecuteControlCall(access, request));
  };
  control["edit"] = [dispatcher, serving](sol::this_state state, const std::string& method, sol::object params) {
    if (method != "file.edit" && method != "file.create" && method != "file.save" && method != "file.delete")
      return JsonToLua(state, MakeErrorObject("forbidden", "Unsupported editor tool"));
    if (!IsTable(params)) return JsonToLua(state, MakeErrorObject("invalid_argument", "Parameters must be a table"));
    // An empty cell means the plug-in acts on its own, and the edit goes ahead; during a network
    // call only Edit access lets it through.
    if (serving->has_value() && **serving != ControlAccess::Edit)
      return JsonToLua(state, MakeErrorObject("forbidden", kNotGranted));
    const json request = {{"method", method}, {"params", LuaToJson(params)}};
    return JsonToLua(state, dispatcher->ExecuteControlCall(ControlAccess::Edit, request));
  };
  control["publish"] = [dispatcher, serving](sol::this_state state, sol::object params) {
    if (serving->has_value() && **serving != ControlAccess::Telemetry)
      return JsonToLua(state, MakeErrorObject("forbidden", kNotGranted));
    json batch = LuaToJson(params);
    // An empty Lua table converts to an empty object, so a batch whose sample or log list
    // came out empty would be refused as "not an array"; here it can only mean the empty list.
    if (batch.is_object())
      for (const char* list : {"samples", "logs"}) {
        // So { samples = {} } is sent with "samples" as []; a missing list stays missing, and an
        // object with members is left for the dispatcher to judge.
        const auto member = batch.find(list);
        if (member != batch.end() && member->is_object() && member->empty()) *member = json::array();
      }
    const json request = {{"method", "telemetry.publish"}, {"params", std::move(batch)}};
    return JsonToLua(state, dispatcher->ExecuteControlCall(ControlAccess::Telemetry, request));
  };
  drelk["control"] = control;
}

}  // namespace drelk
