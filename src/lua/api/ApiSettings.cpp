// drelk.settings: the settings store for plug-ins (read a key, write a key, whole layers,
// patches, reload, file paths) and the installed font families and default sizes.
// Changes made through update and reload are announced as "settings.changed".
#include <tuple>

#include "base/EventBus.h"
#include "lua/ApiRegistrar.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "services/JsonLimits.h"
#include "services/SettingsStore.h"
#include "ui/fonts/FontCatalog.h"

namespace drelk {
namespace {

constexpr const char* kUnknownScope = "Unknown settings scope";

using Outcome = std::tuple<bool, sol::object>;

Outcome Succeeded(sol::state_view lua, ApiContext& context) {
  if (EventBus* events = context.services().events) events->Publish("settings.changed", nullptr);
  return {true, sol::make_object(lua, sol::lua_nil)};
}

Outcome Failed(sol::state_view lua, const std::string& message) { return {false, sol::make_object(lua, message)}; }

}  // namespace

void InstallSettings(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  SettingsStore& store = *context.services().settings;
  sol::table settings = lua.create_table();

  settings["font_families"] = [](sol::this_state state) {
    sol::state_view view(state);
    sol::table list = view.create_table();
    int index = 0;
    for (const FontFamilyEntry& entry : ListFontFamilies()) {
      list[++index] = view.create_table_with("name", entry.family, "monospace", entry.monospace);
    }
    return list;
  };
  settings["font_defaults"] = [](sol::this_state state) {
    sol::state_view view(state);
    // Dotted names as keys: these are setting keys, not nested tables.
    return view.create_table_with("ui.fontSize", 13.0, "editor.fontSize", 14.0);
  };
  settings["get"] = [&store](sol::this_state state, const std::string& key, sol::object fallback) -> sol::object {
    const nlohmann::json* value = store.Find(key);
    if (value == nullptr || value->is_null()) return fallback;
    return JsonToLua(sol::state_view(state), *value);
  };
  // Nothing on success; a refusal is logged by the store and also answered with false and
  // its message.
  settings["set"] = [&store](sol::this_state state, const std::string& key, sol::object value) -> sol::variadic_results {
    sol::state_view view(state);
    sol::variadic_results results;
    std::string message;
    if (!store.SetWorkspaceValue(key, value.valid() ? LuaToJson(value) : nlohmann::json(), &message)) {
      results.push_back(sol::make_object(view, false));
      results.push_back(sol::make_object(view, message));
    }
    return results;
  };
  settings["get_all"] = [&store](sol::this_state state) { return JsonToLua(sol::state_view(state), store.effective()); };
  settings["paths"] = [&store](sol::this_state state) {
    return sol::state_view(state).create_table_with("user", store.userPath(), "workspace", store.workspacePath());
  };
  settings["get_layer"] = [&store](sol::this_state state, const std::string& scope) -> std::tuple<sol::object, sol::object> {
    sol::state_view view(state);
    if (scope == "user") return {JsonToLua(view, store.userLayer()), sol::make_object(view, sol::lua_nil)};
    if (scope == "workspace") return {JsonToLua(view, store.workspaceLayer()), sol::make_object(view, sol::lua_nil)};
    return {sol::make_object(view, sol::lua_nil), sol::make_object(view, kUnknownScope)};
  };
  settings["update"] = [&store, &context](sol::this_state state, const std::string& scope, sol::object patch) {
    sol::state_view view(state);
    // Text that is not JSON becomes a discarded value, which the store refuses as a patch;
    // text nested deeper than the store's reader accepts is refused before it is parsed.
    nlohmann::json document;
    if (patch.get_type() == sol::type::string) {
      const std::string text = patch.as<std::string>();
      if (std::size_t deep = JsonTextTooDeepAt(text); deep != std::string::npos)
        return Failed(view, "Settings patch is " + TooDeeplyNestedText() + " at " + JsonLineColumn(text, deep) + ".");
      document = nlohmann::json::parse(text, nullptr, false);
    } else {
      document = LuaToJson(patch);
    }
    if (scope != "user" && scope != "workspace") return Failed(view, kUnknownScope);
    std::string message;
    const bool ok = scope == "user" ? store.PatchUser(document, &message) : store.PatchWorkspace(document, &message);
    return ok ? Succeeded(view, context) : Failed(view, message);
  };
  settings["reload"] = [&store, &context](sol::this_state state) {
    sol::state_view view(state);
    std::string message;
    return store.Reload(&message) ? Succeeded(view, context) : Failed(view, message);
  };
  drelk["settings"] = settings;
}

}  // namespace drelk
