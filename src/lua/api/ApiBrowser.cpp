// drelk.browser: whether the browser runtime can be used, and clients that open up to eight
// tabs, each one browser surface with dispose, snapshot, poll, command and render. Every
// failure comes back as a value; the family raises no Lua error of its own.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <lua.hpp>

#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaJson.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "lua/api/FrameScope.h"
#include "lua/api/LuaArgs.h"
#include "ui/browser/BrowserFramePump.h"
#include "ui/browser/BrowserSurface.h"

namespace drelk {
namespace {

using nlohmann::json;
using Reply = std::tuple<sol::object, sol::object>;

// The refusal text in Create spells out this number, so the two must change together.
constexpr std::size_t kMaxTabs = 8;
// Render sizes above this are refused, while frame sides above kMaxFrameSide are only clamped to
// it.
constexpr double kMaxRenderExtent = 16384;
constexpr double kMaxFrameSide = 4096;

// The runtime's state as last reported in the log.
struct Availability {
  std::string helper_path;
  std::string last_reason;
  // Needed because an empty reason means ready and is also the initial last_reason; without the
  // flag a runtime that is ready from the start would never be logged.
  bool reported = false;
};

// One tab: the only lasting owner of its surface. Emptying it closes the tab.
struct TabSlot {
  std::shared_ptr<BrowserSurface> surface;
};

// Shared by a client's create function and its disposer. Once active turns false nothing sets it
// back, so a disposed client opens no more tabs.
struct Owner {
  bool active = true;
  std::vector<std::weak_ptr<TabSlot>> tabs;  // never keeps a tab alive
};

// Copied into the client's create closure; the two service pointers are not owned and must outlive
// it.
struct Provider {
  std::string owner_tag;
  std::string helper_path;
  ProcessService* processes = nullptr;
  FrameScheduler* scheduler = nullptr;
};

// Asks the runtime afresh each time but logs only a change of reason, so a plug-in may call it in
// a loop. The reasons "", "", "x", "x", "" give three log lines.
bool CheckAvailable(Availability& memo) {
  const std::string reason = CheckRuntime(memo.helper_path);
  if (!memo.reported || reason != memo.last_reason) {
    memo.reported = true;
    memo.last_reason = reason;
    // Having no helper path configured is logged as information; a configured helper that cannot
    // be used is an error.
    if (reason.empty()) LogInfo("[browser] runtime ready; helper=" + memo.helper_path);
    else if (memo.helper_path.empty()) LogInfo("[browser] " + reason);
    else LogError("[browser] " + reason);
  }
  return reason.empty();
}

sol::object Pushed(lua_State* L, const json& value) {
  PushJsonAsLua(L, value);
  // The object takes its own registry reference, so the value survives the pop and the stack ends
  // as it began.
  sol::object object(L, -1);
  lua_pop(L, 1);
  return object;
}

// The family's failure shape: nil, then the message. Success in Create is the reverse, the tab and
// then nil.
Reply Failure(lua_State* L, const std::string& message) {
  return {sol::make_object(L, sol::lua_nil), sol::make_object(L, message)};
}

// A frame size argument: 0 unless a finite Lua number, then clamped and truncated.
int FrameSide(lua_State* L, int index) {
  // The strict type test keeps out numeric strings, which lua_tonumber would convert. Of real
  // numbers, -5 gives 0, 640.9 gives 640 and 5000 gives 4096.
  if (lua_type(L, index) != LUA_TNUMBER) return 0;
  const double value = lua_tonumber(L, index);
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::trunc(std::clamp(value, 0.0, kMaxFrameSide)));
}

void Render(lua_State* L, const std::shared_ptr<TabSlot>& slot) {
  // Stack index 1 is the tab itself, as the members are called with a colon, so the width is at 2
  // and the height at 3.
  if (!slot->surface || lua_type(L, 2) != LUA_TNUMBER || lua_type(L, 3) != LUA_TNUMBER) return;
  const double width = lua_tonumber(L, 2), height = lua_tonumber(L, 3);
  // The ranges are tested in negated form because every comparison with NaN is false, so a NaN
  // height is refused as well.
  if (!std::isfinite(width) || !(width > 0 && width <= kMaxRenderExtent) || !(height > 0 && height <= kMaxRenderExtent))
    return;
  // Outside a frame's window (a command or event handler) there is nothing to draw into.
  if (!InsideFrame()) return;
  BrowserFramePump(*slot->surface, static_cast<float>(width), static_cast<float>(height), FrameSide(L, 4),
                   FrameSide(L, 5));
}

// Every closure shares the slot, so dispose empties it for all of them at once. The tab also
// closes when Lua has collected the last of these functions, as the owner's list holds only weak
// pointers.
sol::table MakeTab(lua_State* L, const std::shared_ptr<TabSlot>& slot) {
  sol::table tab = sol::state_view(L).create_table();
  tab["dispose"] = [slot](sol::variadic_args) { slot->surface.reset(); };
  tab["snapshot"] = [slot](sol::this_state st, sol::variadic_args) -> sol::object {
    if (!slot->surface) return Pushed(st, {{"running", false}, {"error", "Browser tab is closed."}});
    return Pushed(st, slot->surface->Snapshot());
  };
  tab["poll"] = [slot](sol::this_state st, sol::variadic_args) -> sol::object {
    // A closed tab answers with empty lists, so a plug-in's loop over events and results needs no
    // special case.
    if (!slot->surface) return Pushed(st, {{"events", json::array()}, {"results", json::array()}, {"dropped", 0}});
    return Pushed(st, slot->surface->Poll());
  };
  tab["command"] = [slot](sol::this_state st, sol::variadic_args) -> std::string {
    lua_State* L = st;
    if (!slot->surface) return "Browser tab is closed.";
    if (lua_type(L, 2) != LUA_TTABLE) return "Browser command must be a table.";
    // Converting the Lua table and running the command can both throw; the exception text becomes
    // the returned string instead of crossing into Lua.
    try {
      return slot->surface->Command(LuaToJson(L, 2));
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  tab["render"] = [slot](sol::this_state st, sol::variadic_args) { Render(st, slot); };
  return tab;
}

Reply Create(lua_State* L, Owner& owner, const Provider& provider) {
  if (!owner.active || provider.processes == nullptr) return Failure(L, "Browser provider is disposed or unavailable.");
  std::string url;
  if (!lua_args::StringAt(L, 2, url)) return Failure(L, "Browser URL must be a string.");
  // Drops tabs that were collected and tabs that were disposed while Lua still holds their table.
  // With eight opened and one disposed, seven remain and a new one fits; counting before this step
  // would refuse it.
  std::erase_if(owner.tabs, [](const std::weak_ptr<TabSlot>& tab) {
    const std::shared_ptr<TabSlot> slot = tab.lock();
    return !slot || !slot->surface;
  });
  if (owner.tabs.size() >= kMaxTabs) return Failure(L, "Close a browser tab before opening another (maximum 8).");
  try {
    auto slot = std::make_shared<TabSlot>();
    slot->surface = std::make_shared<BrowserSurface>(*provider.processes, provider.scheduler, provider.helper_path,
                                                     provider.owner_tag);
    const json options = lua_isnoneornil(L, 3) ? json::object() : LuaToJson(L, 3);
    const std::string error = slot->surface->Start(url, options);
    if (!error.empty()) return Failure(L, error);  // the slot goes, and its surface closes
    sol::table tab = MakeTab(L, slot);
    // Listed only after a successful start, so a failed attempt takes up none of the eight places.
    owner.tabs.push_back(slot);
    return {tab, sol::make_object(L, sol::lua_nil)};
  } catch (const std::exception& e) {
    return Failure(L, e.what());
  }
}

}  // namespace

void InstallBrowser(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  auto memo = std::make_shared<Availability>();
  memo->helper_path = context.services().browser_program;
  CheckAvailable(*memo);  // the runtime's state at start-up reaches the log
  sol::table table = lua.create_table();
  table["available"] = [memo](sol::variadic_args) { return CheckAvailable(*memo); };
  ApiContext* api = &context;
  const std::string helper = context.services().browser_program;
  table["bind"] = [api, helper](sol::this_state st, sol::variadic_args) -> sol::table {
    auto owner = std::make_shared<Owner>();
    // The plug-in is noted while it binds, so tabs created later, when another or no plug-in is
    // activating, still carry its tag.
    Provider provider{api->activating_plugin(), helper, api->services().processes, api->services().scheduler};
    sol::table client = api->MakeDisposableFor(provider.owner_tag, [owner] {
      // Cleared before the tabs are closed, so create refuses from here on. Tab tables that Lua
      // still holds stay usable and report that they are closed.
      owner->active = false;
      for (const std::weak_ptr<TabSlot>& tab : owner->tabs)
        if (const std::shared_ptr<TabSlot> slot = tab.lock()) slot->surface.reset();
      owner->tabs.clear();
    });
    client["create"] = [owner, provider](sol::this_state inner, sol::variadic_args) { return Create(inner, *owner, provider); };
    (void)st;
    return client;
  };
  drelk["browser"] = table;
}

}  // namespace drelk
