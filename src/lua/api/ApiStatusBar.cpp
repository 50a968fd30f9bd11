// drelk.statusbar.add_item: a Lua wrapper that raises type errors at the plug-in's call and
// normalises widths and segments, over a native function that applies the content rules,
// creates the item in the panel registry and hands back a handle with the item's methods.
// Content refusals are logged and answered with nil, so that a plug-in's item failing to
// appear never stops its activation.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Returns a function that replaces statusbar.add_item (the native one) by its checking
// wrapper. Colours go through the `color` function of the plug-ins' module `widget`, looked
// up on the package path at each use, so without such a module a colour fails at the call.
// The globals it uses are captured at load time so that a plug-in replacing one cannot
// change the checks.
constexpr std::string_view kChunk = R"lua(
local type, next, tonumber, tostring, error, require = type, next, tonumber, tostring, error, require
local floor = math.floor
local find, gsub = string.find, string.gsub

local MAX_RUNS = 512
local ROW_KEYS = { text = true, color = true, bg_color = true }

local function widget_color(value, label)
  return require('widget').color(value, label)
end

-- Errors at level 3: the caller is a wrapper, and the plug-in's line is one above it.
local function status_segments(rows)
  if type(rows) ~= 'table' then error('statusbar.segments: expected an ordered list', 3) end
  local n = #rows
  local count = 0
  for k in next, rows do
    if type(k) ~= 'number' or k ~= floor(k) or k < 1 or k > n then
      error('statusbar.segments: expected a dense ordered list', 3)
    end
    count = count + 1
  end
  if count ~= n or n > MAX_RUNS then error('statusbar.segments: expected at most 512 ordered runs', 3) end
  local out = {}
  for i = 1, n do
    local row = rows[i]
    local text = type(row) == 'table' and row.text or nil
    if type(text) ~= 'string' or find((gsub(text, '\n', '')), '%c') then
      error('statusbar.segments[' .. i .. ']: expected text without control characters except line breaks', 3)
    end
    for k in next, row do
      if not ROW_KEYS[k] then error('statusbar.segments[' .. i .. ']: unknown property ' .. tostring(k), 3) end
    end
    local run = { text = text }
    if row.color ~= nil then run.color = widget_color(row.color, 'statusbar.segments.color') end
    if row.bg_color ~= nil then run.bg_color = widget_color(row.bg_color, 'statusbar.segments.bg_color') end
    out[i] = run
  end
  return out
end

-- A width as pixels (a number) or font heights (a string); nil, nil when absent.
local function width_of(value, message)
  if value == nil then return nil, nil end
  if type(value) == 'string' then
    local n = tonumber(value)
    if n == nil or not (n > 0) then error(message, 3) end
    return nil, n
  end
  if type(value) == 'number' and value == value and value > 0 then return value, nil end
  error(message, 3)
end

local function wrap_methods(handle)
  local native_set_icon, native_set_segments = handle.set_icon, handle.set_segments
  handle.set_icon = function(self, icon, color)
    if type(icon) ~= 'string' or icon == '' then error('statusbar item:set_icon: expected an icon name', 2) end
    if color ~= nil then color = widget_color(color, 'statusbar item:set_icon color') end
    return native_set_icon(self, icon, color)
  end
  handle.set_segments = function(self, rows)
    return native_set_segments(self, status_segments(rows))
  end
end

return function(statusbar)
  local native = statusbar.add_item
  statusbar.add_item = function(spec)
    if type(spec) ~= 'table' then error('drelk.statusbar.add_item: expected a table', 2) end
    if spec.order ~= nil and type(spec.order) ~= 'number' then
      error('drelk.statusbar.add_item.order: expected a number', 2)
    end
    if spec.flyout ~= nil and type(spec.flyout) ~= 'function' then
      error('drelk.statusbar.add_item.flyout: expected a function', 2)
    end
    local _, flyout_em = width_of(spec.flyout_width,
      'drelk.statusbar.add_item.flyout_width: expected px or a font-height string')
    if spec.box ~= nil and type(spec.box) ~= 'boolean' then
      error('drelk.statusbar.add_item.box: expected a boolean', 2)
    end
    local _, box_em = width_of(spec.box_width,
      'drelk.statusbar.add_item.box_width: expected px or a font-height string')
    local placement = spec.placement
    if placement ~= nil and placement ~= 'inline' and placement ~= 'edge' then
      error('drelk.statusbar.add_item.placement: expected inline or edge', 2)
    end
    if placement == 'edge' then
      local side, icon, text = spec.side, spec.icon, spec.text
      if not ((side == nil or side == 'left') and icon ~= nil and icon ~= '' and (text == nil or text == '')
          and type(spec.flyout) == 'function') then
        error('drelk.statusbar.add_item.placement: edge requires a left icon with a flyout', 2)
      end
    end
    local copy = {}
    for k, v in next, spec do copy[k] = v end
    if flyout_em then copy.flyout_width, copy.flyout_width_em = nil, flyout_em end
    if box_em then copy.box_width, copy.box_width_em = nil, box_em end
    if spec.segments ~= nil then copy.segments = status_segments(spec.segments) end
    local handle = native(copy)
    if handle == nil then return nil end
    wrap_methods(handle)
    return handle
  end
end
)lua";

// A field of another type counts as absent: text = 5 gives the fallback, not "5". A string that is
// present wins even when it is empty, so side = "" stays "" and does not become "left".
std::string TextField(const sol::table& spec, const char* name, const char* fallback = "") {
  sol::object value = spec[name];
  return value.get_type() == sol::type::string ? value.as<std::string>() : std::string(fallback);
}

// Zero stands for an absent or non-number field, and a numeric string is not converted here. The
// wrapper has already moved string widths to their _em field: box_width = "12" arrives as
// box_width_em = 12 with box_width nil, so this reads 0.0 for the first and 12.0 for the second.
double NumberField(const sol::table& spec, const char* name) {
  sol::object value = spec[name];
  return value.get_type() == sol::type::number ? value.as<double>() : 0.0;
}

// A function, or a table or userdata whose metatable has __call; an empty reference otherwise.
LuaRef CallableField(const sol::table& spec, const char* name) {
  sol::object value = spec[name];
  lua_State* L = value.lua_state();
  const sol::type type = value.get_type();
  // A plain function needs no metatable lookup, and any type that is neither function, table nor
  // userdata is dropped without an error. A render field of the wrong type therefore behaves as if
  // it had not been given.
  if (type == sol::type::function) return ToLuaRef(value);
  if (type != sol::type::table && type != sol::type::userdata) return {};
  value.push(L);
  const bool callable = luaL_getmetafield(L, -1, "__call") != 0;
  // luaL_getmetafield pushes the field when it finds one and nothing otherwise. The pop has to
  // match: two slots for the value and its __call, or one for the value alone, so that the stack
  // ends as it began.
  lua_pop(L, callable ? 2 : 1);
  return callable ? ToLuaRef(value) : LuaRef();
}

// Element i of a validated list for i = 1..#list; a non-table element is an all-empty run.
std::vector<StatusSegment> ToRuns(const sol::table& list) {
  std::vector<StatusSegment> runs;
  // The count is taken once and fixes the number of runs. Lua lists start at 1, hence the loop
  // from 1 up to and including count.
  const std::size_t count = list.size();
  runs.reserve(count);
  for (std::size_t i = 1; i <= count; ++i) {
    sol::object element = list[i];
    StatusSegment run;
    if (element.get_type() == sol::type::table) {
      sol::table row = element;
      run.text = TextField(row, "text");
      run.color = TextField(row, "color");
      run.bg_color = TextField(row, "bg_color");
    }
    // The run is appended even when the element was no table, which keeps every run at its list
    // position: element 3 always ends up as runs[2].
    runs.push_back(std::move(run));
  }
  return runs;
}

// Returns false after logging, so that a rule in Acceptable can log and refuse in a single return
// statement.
bool Refuse(const char* message) {
  LogError(message);
  return false;
}

// The content rules, in the order that decides which refusal a plug-in sees.
bool Acceptable(const sol::table& spec, const std::string& side, const std::string& icon, const std::string& text,
                bool hasFlyout) {
  // Any value other than nil refuses the item, even on_click = false. This rule comes first, so a
  // spec that also breaks a later rule reports this message.
  sol::object onClick = spec["on_click"];
  if (onClick.get_type() != sol::type::lua_nil) {
    return Refuse("statusbar.add_item: actions belong in plugin menus or panels, not on_click");
  }
  // Segments do not help here: a right-hand item with segments but neither icon nor text is
  // refused, while the same item on the left can pass the last rule. Other side values are not
  // checked in this function.
  if (side == "right" && icon.empty() && text.empty()) {
    return Refuse("statusbar.add_item: side='right' requires an icon or text");
  }
  // As above, segments alone are not enough. The test uses the already converted flyout reference,
  // so a flyout field that is not callable does not trigger the rule.
  if (hasFlyout && icon.empty() && text.empty()) return Refuse("statusbar.add_item: a flyout needs an icon or text to click");
  sol::object segments = spec["segments"];
  // An empty list counts as no segments, so segments = {} without icon and text falls into the
  // refusal below.
  const bool hasRuns = segments.get_type() == sol::type::table && segments.as<sol::table>().size() > 0;
  if (icon.empty() && text.empty() && !hasRuns) {
    return Refuse(
        "statusbar.add_item: needs an icon, text or segments (put controls in a flyout, shortcuts on commands, "
        "modals in drelk.overlays)");
  }
  return true;
}

// Adds the item's methods to the handle. The closures copy the id and ignore the self argument, so
// a script that overwrites handle.id still acts on its own item. They hold registry and scheduler
// as plain pointers, and both have to outlive every handle a script may keep.
void AddMethods(sol::table& handle, PanelRegistry* registry, FrameScheduler* scheduler, const std::string& id) {
  // Each method reports whether the bar changed and asks for a frame only then.
  auto changed = [scheduler](bool result) {
    // The scheduler may be null; the change is then still made and reported, without a frame being
    // requested.
    if (result && scheduler) scheduler->RequestRedraw();
    return result;
  };
  // A missing colour reaches the registry as an empty string. The Lua wrapper later replaces this
  // entry and set_segments by checking versions that call the ones stored here, so the names must
  // match those that wrap_methods reads.
  handle["set_icon"] = std::function<bool(sol::object, const std::string&, sol::optional<std::string>)>(
      [registry, id, changed](sol::object, const std::string& icon, sol::optional<std::string> color) {
        return changed(registry->SetStatusIcon(id, icon, color.value_or(std::string())));
      });
  // Taking variadic arguments lets the method be called with or without self, as the captured id
  // is all it needs. hide and show do the same.
  handle["open_flyout"] = std::function<bool(sol::variadic_args)>(
      [registry, id, changed](sol::variadic_args) { return changed(registry->OpenStatusFlyout(id)); });
  handle["set_segments"] = std::function<bool(sol::object, sol::table)>(
      [registry, id, changed](sol::object, sol::table rows) {
        // The rows have been through status_segments in the wrapper, so they form a dense list of
        // tables. ToRuns turns them into native runs, as it does at creation.
        return changed(registry->SetStatusSegments(id, ToRuns(rows)));
      });
  // Text and title travel together in one call, so a plug-in that changes one passes the other
  // again.
  handle["update"] = std::function<bool(sol::object, const std::string&, const std::string&)>(
      [registry, id, changed](sol::object, const std::string& text, const std::string& title) {
        return changed(registry->UpdateStatusItem(id, text, title));
      });
  handle["hide"] = std::function<bool(sol::variadic_args)>(
      [registry, id, changed](sol::variadic_args) { return changed(registry->SetStatusItemVisible(id, false)); });
  handle["show"] = std::function<bool(sol::variadic_args)>(
      [registry, id, changed](sol::variadic_args) { return changed(registry->SetStatusItemVisible(id, true)); });
}

// Creates the item in two stages: everything that can refuse it runs before the registry is
// touched, so a refusal leaves nothing to undo. Afterwards the id from the registry is the key for
// segments, box, flyout, removal and the handle's methods.
sol::object AddItem(sol::this_state state, ApiContext& context, const sol::table& spec) {
  PanelRegistry* registry = context.services().panels;
  FrameScheduler* scheduler = context.services().scheduler;
  const std::string side = TextField(spec, "side", "left");
  const std::string icon = TextField(spec, "icon");
  const std::string text = TextField(spec, "text");
  const std::string title = TextField(spec, "title");
  LuaRef render = CallableField(spec, "render");
  // The flyout is converted before the content rules run because one of them depends on whether
  // there is a usable flyout.
  LuaRef flyout = CallableField(spec, "flyout");
  if (!Acceptable(spec, side, icon, text, flyout.valid())) return sol::make_object(state, sol::lua_nil);

  // An absent scale or order is passed as 0.0, an absent placement as "inline". The render
  // reference is moved into the registry and must not be used below this call.
  const std::string id =
      registry->AddStatusItem(side, icon, text, title, std::move(render), NumberField(spec, "icon_scale"),
                              NumberField(spec, "text_scale"), TextField(spec, "placement", "inline"),
                              NumberField(spec, "order"));
  sol::object segments = spec["segments"];
  // Runs are attached after creation because the registry addresses them by the new id.
  if (segments.get_type() == sol::type::table) registry->SetStatusSegments(id, ToRuns(segments.as<sol::table>()));
  sol::object box = spec["box"];
  // Only box = true makes the box; a box_width given without it has no effect. The width goes over
  // as pixels and font heights, and the wrapper leaves at most one of the two set.
  if (box.get_type() == sol::type::boolean && box.as<bool>()) {
    registry->SetStatusBox(id, NumberField(spec, "box_width"), NumberField(spec, "box_width_em"));
  }
  if (flyout.valid()) {
    // The same pair of widths as for the box: flyout_width = 300 gives 300 and 0, flyout_width =
    // "20" gives 0 and 20.
    registry->SetStatusFlyout(id, std::move(flyout), NumberField(spec, "flyout_width"),
                              NumberField(spec, "flyout_width_em"));
  }
  // One request after all the parts are attached covers the whole creation.
  if (scheduler) scheduler->RequestRedraw();

  // The disposable belongs to the plug-in that is current at this call. Its callback captures the
  // id by value and asks for a frame after the removal, so that the bar is drawn again without the
  // item.
  sol::table handle = context.MakeDisposableFor(context.current_plugin(), [registry, scheduler, id] {
    registry->RemovePanel(id);
    if (scheduler) scheduler->RequestRedraw();
  });
  handle["id"] = id;
  // The methods go into the same table as the disposal, so a plug-in keeps one object for the
  // item.
  AddMethods(handle, registry, scheduler, id);
  return handle;
}

}  // namespace

void InstallStatusBar(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  // Without a panel registry there is no drelk.statusbar at all, which is why AddItem can use the
  // pointer unchecked.
  if (context.services().panels == nullptr) return;
  sol::table statusbar = lua.create_table();
  // The context is captured by reference and must live as long as Lua can call this function. Its
  // services are read again at each call.
  statusbar["add_item"] = [&context](sol::this_state state, sol::table spec) { return AddItem(state, context, spec); };
  drelk["statusbar"] = statusbar;

  std::vector<LuaRef> results;
  std::string error;
  // One chunk name with the region half of the checks: a plug-in's traceback through a
  // wrapper names the same source.
  if (!context.lua().RunChunk(kChunk, "=panel-header-validation", &results, &error)) return;  // logged by RunChunk
  // The chunk must return the installer function; it has not changed the table yet at this point,
  // as merely running it defines functions and returns one.
  if (results.empty() || results[0].type() != LUA_TFUNCTION) {
    LogError("panel-header-validation: the status-bar chunk returned no installer");
    return;
  }
  lua_State* L = lua.lua_state();
  results[0].Push(L);
  statusbar.push(L);
  // Passes the statusbar table as the one argument and expects no result. The installer reads the
  // native add_item from it and stores the wrapper under the same name. A failure leaves one error
  // value on the stack, popped after logging.
  if (ProtectedCallWithTraceback(L, 1, 0) != 0) {
    LogError("panel-header-validation: " + LuaErrorText(L, -1));
    lua_pop(L, 1);
  }
}

}  // namespace drelk
