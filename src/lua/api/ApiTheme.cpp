// drelk.theme: the plug-ins' face of the theme service. A refused declaration is logged and
// answered with false rather than raised, so that a bad theme never stops an activation;
// arguments of the wrong Lua type are left to the binding's own error.
#include <algorithm>
#include <string>
#include <vector>

#include <lua.hpp>

#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "script/Sol.h"
#include "lua/api/WorkbenchFamilies.h"
#include "ui/themes/ThemeService.h"

namespace drelk {
namespace {

bool Register(ThemeService* themes, const sol::table& spec) {
  if (themes == nullptr) return false;
  lua_State* L = spec.lua_state();
  spec.push(L);
  std::string reason;
  const bool ok = themes->RegisterTheme(L, -1, &reason);
  lua_pop(L, 1);
  if (!ok) LogError("drelk.theme.register rejected: " + reason);
  return ok;
}

sol::table List(sol::this_state state, ThemeService* themes) {
  sol::state_view lua(state);
  std::vector<std::string> names;
  if (themes) {
    names.reserve(themes->themes().size());
    for (const auto& [name, theme] : themes->themes()) names.push_back(name);
  }
  // std::string orders by unsigned bytes, which is the order scripts are promised.
  std::sort(names.begin(), names.end());
  sol::table list = lua.create_table(static_cast<int>(names.size()), 0);
  for (std::size_t i = 0; i < names.size(); ++i) list[i + 1] = names[i];
  return list;
}

// The named colours are the theme's semantic ones, as the workbench's own drawing reads them.
sol::object Color(sol::this_state state, ThemeService* themes, const std::string& name) {
  sol::state_view lua(state);
  const Theme* theme = themes ? themes->FindTheme(themes->current()) : nullptr;
  if (theme == nullptr) return sol::make_object(lua, sol::lua_nil);
  const auto found = theme->semantic_colors.find(name);
  if (found == theme->semantic_colors.end()) return sol::make_object(lua, sol::lua_nil);
  const ImVec4& c = found->second;
  return sol::make_object(lua, lua.create_table_with(1, c.x, 2, c.y, 3, c.z, 4, c.w));
}

}  // namespace

void InstallTheme(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  ThemeService* themes = context.services().theme;
  const float scale = context.services().content_scale > 0 ? context.services().content_scale : 1.0f;
  sol::table theme = lua.create_table();
  theme["register"] = [themes](sol::table spec) { return Register(themes, spec); };
  theme["list"] = [themes](sol::this_state state) { return List(state, themes); };
  theme["current"] = [themes]() { return themes ? themes->current() : std::string(); };
  theme["set_current"] = [themes, scale](const std::string& id) { return themes && themes->ApplyTheme(id, scale); };
  theme["color"] = [themes](sol::this_state state, const std::string& name) { return Color(state, themes, name); };
  drelk["theme"] = theme;
}

}  // namespace drelk
