// The global `json`: the host's JSON conversion for scripts.
#include <tuple>

#include "lua/ApiRegistrar.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "services/JsonLimits.h"

namespace drelk {
namespace {

// Publishes the global `json` table with two host functions that answer a value or nil and a
// message, then runs this chunk, which adds `stringify` on top of `_stringify`. The wrapper turns
// the second result into a raised error, so scripts either get text or fail.
constexpr std::string_view kStringify = R"lua(
local json, error = json, error
json.stringify = function(value)
  local text, message = json._stringify(value)
  if text == nil then
    error(message, 2)
  end
  return text
end
)lua";

}  // namespace

void InstallJson(sol::state_view lua, ApiContext& context) {
  sol::table json = lua.create_table();
  json["parse"] = [](sol::this_state state, const std::string& text) -> std::tuple<sol::object, sol::object> {
    nlohmann::json value;
    std::string error;
    if (!ParseJsonWithinLimit(text, value, error)) {
      return {sol::make_object(state, sol::lua_nil), sol::make_object(state, error)};
    }
    return {JsonToLua(state, value), sol::make_object(state, sol::lua_nil)};
  };
  // The value is read in place from its stack slot. A failure comes back as a message because the
  // raising is left to the Lua wrapper, whose level 2 blames the caller's line.
  json["_stringify"] = [](sol::this_state state, sol::stack_object value) -> std::tuple<sol::object, sol::object> {
    std::string text;
    std::string error;
    if (!WriteJsonText(LuaToJson(state, value.stack_index()), text, error)) {
      return {sol::make_object(state, sol::lua_nil),
              sol::make_object(state, "JSON serialization failed: " + error)};
    }
    return {sol::make_object(state, text), sol::make_object(state, sol::lua_nil)};
  };
  lua["json"] = json;
  // The chunk indexes the global `json` as it runs, so the table must already be published.
  context.lua().RunChunk(kStringify, "json-stringify");
}

}  // namespace drelk
