// The workbench tables of `drelk`: the activity bar, the three edge regions, the panel
// controls, the status bar's entry point, editor-area views and overlays, then the views
// module over a private bridge. The native functions take what they can from a spec; the
// header module above them raises the type errors at the plug-in's call. A module that fails
// is logged and the installation goes on, so one broken layer never takes the others away.
#include <memory>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/api/PanelsFamily.h"
#include "lua/api/WorkbenchFamilies.h"
#include "ui/capture/PanelCapture.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Returns function(drelk): wraps the four view add functions with the checks of their specs
// and defines panels.add_view over the wrapped ones. Errors at level 2: the plug-in's line.
constexpr std::string_view kHeaderModule = R"lua(
local type, error = type, error

return function(drelk)
  local function wrap(tbl, field, path)
    local native = tbl[field]
    tbl[field] = function(spec)
      if type(spec) ~= 'table' then error(path .. ': expected a panel table', 2) end
      local header = spec.header
      if header ~= nil and header ~= 'visible' and header ~= 'hidden' then
        error(path .. '.header: expected visible or hidden', 2)
      end
      return native(spec)
    end
  end
  wrap(drelk.sidebar, 'add_view', 'drelk.sidebar.add_view')
  wrap(drelk.right, 'add_view', 'drelk.right.add_view')
  wrap(drelk.bottom, 'add_view', 'drelk.bottom.add_view')
  wrap(drelk.editor, 'open_view', 'drelk.editor.open_view')

  local open_view = drelk.editor.open_view
  local regions = {
    sidebar = drelk.sidebar.add_view,
    right = drelk.right.add_view,
    bottom = drelk.bottom.add_view,
  }
  drelk.panels.add_view = function(spec)
    if type(spec) ~= 'table' then error('drelk.panels.add_view: expected a panel table', 2) end
    local panel = spec.panel
    if panel == nil or panel == 'main' then return open_view(spec) end
    local add = type(panel) == 'string' and regions[panel] or nil
    if add == nil then error('drelk.panels.add_view.panel: expected main, sidebar, right or bottom', 2) end
    return add(spec)
  end
end
)lua";

struct Family {
  ApiContext* context = nullptr;
  PanelRegistry* registry = nullptr;
  FrameScheduler* scheduler = nullptr;
  std::shared_ptr<ViewBook> book;

  void Redraw() const {
    if (scheduler) scheduler->RequestRedraw();
  }
};

std::string TextOr(const sol::table& spec, const char* key, const char* fallback) {
  sol::object value = spec[key];
  return value.get_type() == sol::type::string ? value.as<std::string>() : std::string(fallback);
}

bool HeaderHidden(const sol::table& spec) { return TextOr(spec, "header", "visible") == "hidden"; }

// Loads and runs a module; its result (a function) on success, an empty reference after
// logging the error otherwise.
LuaRef RunModule(lua_State* L, std::string_view text, const char* chunk) {
  const std::string name = std::string("=") + chunk;
  if (luaL_loadbuffer(L, text.data(), text.size(), name.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    LogError(LuaErrorText(L, -1));
    lua_pop(L, 1);
    return {};
  }
  return LuaRef::Pop(L);
}

// Calls a module's function with `nargs` arguments already pushed above it (the function is
// pushed first by the caller); the results stay on the stack on success.
bool CallModule(lua_State* L, int nargs, int nresults) {
  if (lua_pcall(L, nargs, nresults, 0) == 0) return true;
  LogError(LuaErrorText(L, -1));
  lua_pop(L, 1);
  return false;
}

using RegionAdd = std::string (PanelRegistry::*)(const std::string&, LuaRef, const std::string&, bool);

sol::object AddRegionView(sol::this_state state, const Family& family, RegionAdd add, int region,
                          const sol::table& spec) {
  sol::object render = spec["render"];
  if (render.get_type() == sol::type::lua_nil) return sol::make_object(state, sol::lua_nil);
  const bool hidden = HeaderHidden(spec);
  const std::string title = TextOr(spec, "title", "");
  const std::string owner = family.context->current_plugin();
  const std::string id = (family.registry->*add)(title, ToLuaRef(render), owner, hidden);
  family.book->Record(owner, id);
  family.Redraw();
  sol::table handle = MakePanelHandle(*family.context, id);
  PanelRegistry* registry = family.registry;
  FrameScheduler* scheduler = family.scheduler;
  auto redraw = [scheduler] {
    if (scheduler) scheduler->RequestRedraw();
  };
  if (region == 2) {
    handle["focus"] = std::function<bool(sol::variadic_args)>([registry, id, redraw](sol::variadic_args) {
      const bool found = registry->SelectBottomPanel(id);
      if (found) redraw();
      return found;
    });
  } else {
    handle["focus"] = std::function<void(sol::variadic_args)>([registry, id, region, redraw](sol::variadic_args) {
      if (region == 0) {
        registry->SelectSidebarPanel(id);
      } else {
        registry->SelectRightPanel(id);
      }
      redraw();
    });
  }
  return handle;
}

sol::object OpenView(sol::this_state state, const Family& family, const sol::table& spec) {
  sol::object render = spec["render"];
  if (render.get_type() == sol::type::lua_nil) return sol::make_object(state, sol::lua_nil);
  LuaRef on_close = CallableRef(spec["on_close"]);
  const bool hidden = HeaderHidden(spec);
  const std::string icon = TextOr(spec, "icon", "");
  const std::string title = TextOr(spec, "title", "view");
  const std::string id = family.registry->AddMainView(title, icon, ToLuaRef(render), std::move(on_close), hidden);
  family.book->Record(family.context->current_plugin(), id);
  family.Redraw();
  sol::table handle = MakePanelHandle(*family.context, id);
  PanelRegistry* registry = family.registry;
  handle["focus"] = std::function<bool(sol::variadic_args)>(
      [registry, id](sol::variadic_args) { return registry->RevealMainView(id); });
  return handle;
}

// One edge region's table: `index` 0 side bar, 1 right, 2 bottom.
sol::table MakeRegion(sol::state_view lua, std::shared_ptr<Family> family, int index) {
  static constexpr RegionAdd kAdd[] = {&PanelRegistry::AddSidebarPanel, &PanelRegistry::AddRightPanel,
                                       &PanelRegistry::AddBottomPanel};
  PanelRegistry* registry = family->registry;
  bool* flags[] = {&registry->sidebar_visible, &registry->right_visible, &registry->bottom_visible};
  bool* visible = flags[index];
  auto set_visible = [registry, index](bool shown) {
    if (index == 0) registry->SetSidebarVisible(shown);
    if (index == 1) registry->SetRightVisible(shown);
    if (index == 2) registry->SetBottomVisible(shown);
  };

  sol::table region = lua.create_table();
  region["add_view"] = std::function<sol::object(sol::this_state, sol::table)>(
      [family, index](sol::this_state state, sol::table spec) {
        return AddRegionView(state, *family, kAdd[index], index, spec);
      });
  if (index == 2) {
    region["set_active"] = std::function<bool(const std::string&)>([family](const std::string& id) {
      const bool found = family->registry->SelectBottomPanel(id);
      if (found) family->Redraw();
      return found;
    });
    region["toggle_view"] = std::function<bool(const std::string&)>([family](const std::string& id) {
      const bool shown = family->registry->ToggleBottomPanel(id);
      family->Redraw();
      return shown;
    });
  } else {
    region["set_active"] = std::function<void(const std::string&)>([family, index](const std::string& id) {
      if (index == 0) {
        family->registry->SelectSidebarPanel(id);
      } else {
        family->registry->SelectRightPanel(id);
      }
      family->Redraw();
    });
  }
  region["show"] = [set_visible] { set_visible(true); };
  region["hide"] = [set_visible] { set_visible(false); };
  region["toggle"] = [set_visible, visible] { set_visible(!*visible); };
  region["is_visible"] = [visible] { return *visible; };
  return region;
}

sol::table MakePanelsTable(sol::state_view lua, ApiContext& context, std::shared_ptr<Family> family) {
  sol::table panels = lua.create_table();
  PanelRegistry* registry = family->registry;
  panels["presentation"] = [registry] { return std::string(registry->main_area_maximized ? "main" : "normal"); };
  panels["set_presentation"] = std::function<bool(const std::string&)>([family](const std::string& mode) {
    if (mode != "normal" && mode != "main") return false;
    family->registry->main_area_maximized = mode == "main";
    family->Redraw();
    return true;
  });
  panels["toggle_edge"] = std::function<bool(const std::string&)>([&context](const std::string& edge) {
    const auto& toggle = context.services().layout_command;
    if (!toggle) return false;
    if (edge != "left" && edge != "right" && edge != "bottom") return false;
    toggle(edge == "left" ? std::string("sidebar") : edge);
    return true;
  });
  panels["pending"] = [&context] {
    const PanelCapture* capture = context.services().panel_capture;
    return capture != nullptr && capture->HasQueuedRequests();
  };
  return panels;
}

}  // namespace

LuaRef CallableRef(const sol::object& value) {
  lua_State* L = value.lua_state();
  const sol::type type = value.get_type();
  if (type == sol::type::function) return ToLuaRef(value);
  if (L == nullptr || (type != sol::type::table && type != sol::type::userdata)) return {};
  value.push(L);
  const bool callable = luaL_getmetafield(L, -1, "__call") != 0;
  lua_pop(L, callable ? 2 : 1);
  return callable ? ToLuaRef(value) : LuaRef();
}

sol::table MakePanelHandle(ApiContext& context, const std::string& id) {
  PanelRegistry* registry = context.services().panels;
  FrameScheduler* scheduler = context.services().scheduler;
  sol::table handle = context.MakeDisposableFor(context.current_plugin(), [registry, scheduler, id] {
    if (registry->RemovePanel(id) && scheduler) scheduler->RequestRedraw();
  });
  handle["id"] = id;
  return handle;
}

void InstallPanels(sol::state_view lua, ApiRegistrar& registrar, sol::table& drelk) {
  ApiContext& context = registrar;
  PanelRegistry* registry = context.services().panels;
  if (registry == nullptr) return;
  lua_State* L = lua.lua_state();
  auto family = std::make_shared<Family>(
      Family{&context, registry, context.services().scheduler, std::make_shared<ViewBook>()});

  InstallActivity(lua, context, drelk, [&context](const std::string& id) { return MakePanelHandle(context, id); });

  drelk["sidebar"] = MakeRegion(lua, family, 0);
  drelk["right"] = MakeRegion(lua, family, 1);
  drelk["bottom"] = MakeRegion(lua, family, 2);

  sol::table panels = MakePanelsTable(lua, context, family);
  InstallPanelCapture(lua, context, panels, context.services().panel_capture);
  drelk["panels"] = panels;

  InstallStatusBar(lua, context, drelk);

  // The editor family extends this table later; it keeps open_view.
  sol::object existing = drelk["editor"];
  sol::table editor = existing.get_type() == sol::type::table ? existing.as<sol::table>() : lua.create_table();
  editor["open_view"] = std::function<sol::object(sol::this_state, sol::table)>(
      [family](sol::this_state state, sol::table spec) { return OpenView(state, *family, spec); });
  drelk["editor"] = editor;

  if (LuaRef header = RunModule(L, kHeaderModule, "panel-header-validation"); header.valid()) {
    header.Push(L);
    drelk.push(L);
    CallModule(L, 1, 0);
  }

  sol::table bridge = MakeViewsBridge(lua, context, family->book);
  drelk["overlays"] = MakeOverlays(lua, context);
  PublishViewShots(lua, context, family->book);

  if (LuaRef views = RunModule(L, ViewsModuleText(), "views-api"); views.valid()) {
    views.Push(L);
    drelk.push(L);
    bridge.push(L);
    if (CallModule(L, 2, 2)) {
      LuaRef finalize = LuaRef::Pop(L);
      LuaRef prepare = LuaRef::Pop(L);
      registrar.SetContributionHooks(std::move(prepare), std::move(finalize));
    }
  }
}

}  // namespace drelk
