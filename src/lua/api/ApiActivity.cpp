// drelk.activity: entries of the activity bar and its presentation. Native functions that
// take what they can from a spec (numbers out of range are bounded, never refused) under a
// small Lua module that raises the type and key errors at the plug-in's own call.
#include <cmath>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/WorkbenchFamilies.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Runs once on the global `drelk`; the natives are captured before they are replaced, and
// the globals it uses at load time, so a plug-in replacing one cannot change the checks.
constexpr std::string_view kModule = R"lua(
local type, next, tostring, error = type, next, tostring, error
local activity = drelk.activity
local native_add_item, native_configure = activity.add_item, activity.configure
local CONFIGURE_KEYS = { mode = true, width_em = true, min_content_em = true }

activity.add_item = function(spec)
  local item = native_add_item(spec)
  if item ~= nil then
    local native_set_title = item.set_title
    item.set_title = function(self, title)
      if type(title) ~= 'string' then error('drelk.activity.item.set_title: expected a string', 2) end
      return native_set_title(self, title)
    end
  end
  return item
end

activity.configure = function(spec)
  if type(spec) ~= 'table' then error('drelk.activity.configure: expected a table', 2) end
  for key, value in next, spec do
    if not CONFIGURE_KEYS[key] then
      error('drelk.activity.configure.' .. tostring(key) .. ': unknown property', 2)
    end
    if key ~= 'mode' and type(value) ~= 'number' then
      error('drelk.activity.configure.' .. key .. ': expected number', 2)
    end
  end
  if spec.mode ~= 'icons' and spec.mode ~= 'collapsible' then
    error('drelk.activity.configure.mode: expected icons or collapsible', 2)
  end
  return native_configure(spec)
end
)lua";

constexpr double kOrderBound = 100000, kBadgeMax = 100000;

// Bounds a numeric option. The first time a name needs bounding in this process it is
// logged; a plug-in calling in a loop must not flood the log.
double Clamp(double value, double fallback, double low, double high, const char* name) {
  if (std::isfinite(value) && value >= low && value <= high) return value;
  static std::mutex mutex;
  static std::set<std::string> warned;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (warned.insert(name).second) LogWarn(std::string(name) + ": invalid numeric value clamped");
  }
  if (!std::isfinite(value)) return fallback;
  return value < low ? low : high;
}

double NumberOr(const sol::table& spec, const char* key, double fallback) {
  sol::object value = spec[key];
  return value.get_type() == sol::type::number ? value.as<double>() : fallback;
}

std::string TextOr(const sol::table& spec, const char* key, const char* fallback) {
  sol::object value = spec[key];
  return value.get_type() == sol::type::string ? value.as<std::string>() : std::string(fallback);
}

// Truncation toward zero of a value already inside the int32 range.
int32_t Whole(double value) { return static_cast<int32_t>(std::trunc(value)); }

struct Family {
  PanelRegistry* registry = nullptr;
  FrameScheduler* scheduler = nullptr;
  PanelHandleMaker make_handle;

  void Redraw() const {
    if (scheduler) scheduler->RequestRedraw();
  }
};

sol::object AddItem(sol::this_state state, const Family& family, const sol::table& spec) {
  sol::object on_activate = spec["on_activate"];
  if (on_activate.get_type() == sol::type::lua_nil) return sol::make_object(state, sol::lua_nil);
  const double order = Clamp(NumberOr(spec, "order", 1000), 1000, -kOrderBound, kOrderBound, "drelk.activity.order");
  sol::object bottom = spec["bottom"];
  const bool lower = bottom.get_type() == sol::type::boolean && bottom.as<bool>();
  const double badge = Clamp(NumberOr(spec, "badge", 0), 0, 0, kBadgeMax, "drelk.activity.badge");
  const std::string title = TextOr(spec, "title", "");
  const std::string icon = TextOr(spec, "icon", "?");

  PanelRegistry* registry = family.registry;
  const std::string id =
      registry->AddActivityEntry(icon, title, Whole(badge), ToLuaRef(on_activate), lower, Whole(order));
  family.Redraw();

  sol::table handle = family.make_handle(id);
  FrameScheduler* scheduler = family.scheduler;
  handle["select"] = std::function<bool(sol::variadic_args)>([registry, scheduler, id](sol::variadic_args) {
    const bool selected = registry->SelectActivity(id);
    if (selected && scheduler) scheduler->RequestRedraw();
    return selected;
  });
  handle["set_title"] = std::function<bool(sol::object, const std::string&)>(
      [registry, scheduler, id](sol::object, const std::string& title) {
        const bool changed = registry->SetActivityTitle(id, title);
        if (changed && scheduler) scheduler->RequestRedraw();
        return changed;
      });
  return handle;
}

sol::table Configure(const Family& family, const sol::table& spec) {
  const double width = Clamp(NumberOr(spec, "width_em", 14), 14, 4, 40, "drelk.activity.width_em");
  const double content = Clamp(NumberOr(spec, "min_content_em", 26), 26, 4, 100, "drelk.activity.min_content_em");
  const std::string id = family.registry->AddActivityPresentation(TextOr(spec, "mode", ""), static_cast<float>(width),
                                                                   static_cast<float>(content));
  family.Redraw();
  return family.make_handle(id);
}

// An item handle's `id`, an id string as it is; anything else names no item.
std::string ItemId(const sol::object& item) {
  if (item.get_type() == sol::type::string) return item.as<std::string>();
  if (item.get_type() != sol::type::table) return {};
  sol::object id = item.as<sol::table>()["id"];
  return id.get_type() == sol::type::string ? id.as<std::string>() : std::string();
}

void SetBadge(const Family& family, const sol::object& item, double n) {
  const std::string id = ItemId(item);
  if (id.empty()) return;
  family.registry->SetActivityBadge(id, Whole(Clamp(n, 0, 0, kBadgeMax, "drelk.activity.badge")));
  family.Redraw();
}

}  // namespace

void InstallActivity(sol::state_view lua, ApiContext& context, sol::table& drelk, PanelHandleMaker make_handle) {
  if (context.services().panels == nullptr) return;
  // Shared by the three closures; they live as long as the Lua state holds them.
  auto family = std::make_shared<Family>(Family{context.services().panels, context.services().scheduler,
                                                std::move(make_handle)});
  sol::table activity = lua.create_table();
  activity["add_item"] = std::function<sol::object(sol::this_state, sol::table)>(
      [family](sol::this_state state, sol::table spec) { return AddItem(state, *family, spec); });
  activity["configure"] = std::function<sol::table(sol::table)>(
      [family](sol::table spec) { return Configure(*family, spec); });
  activity["set_badge"] = std::function<void(sol::object, double)>(
      [family](sol::object item, double n) { SetBadge(*family, item, n); });
  drelk["activity"] = activity;

  sol::protected_function_result result = lua.safe_script(kModule, sol::script_pass_on_error);
  if (!result.valid()) {
    sol::object error = result;
    LogError(error.get_type() == sol::type::string ? error.as<std::string>() : std::string("Unknown exception"));
  }
}

}  // namespace drelk
