// The host side of the views module: a private table of four functions (owner, track,
// deprecated, register) that the Lua module is given and plug-ins never see, the raw view
// handle that register returns, drelk.overlays.add, and the record of contributed views that
// the screenshot harness reads.
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <lua.hpp>

#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaState.h"
#include "lua/PluginManager.h"
#include "script/Sol.h"
#include "lua/api/PanelsFamily.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Looks at the Lua type before converting, so a number is not turned into text: a region of 5
// gives the fallback, just as a missing field does. An empty string is still a string and is
// returned as it is, not replaced by the fallback.
std::string TextOr(const sol::table& spec, const char* key, const char* fallback) {
  sol::object value = spec[key];
  return value.get_type() == sol::type::string ? value.as<std::string>() : std::string(fallback);
}

// Lexically normalised, '/'-separated, without trailing separators (except a lone root).
std::string NormalPath(const std::string& path) {
  // Works on the text alone: the disk is not consulted and symbolic links are not resolved. For
  // example "a/./b/../c/" becomes "a/c/" here and "a/c" after the loop. The conversion to '/' has
  // to come first, because the loop only looks for that separator.
  std::string text = std::filesystem::path(path).lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The active plug-in whose folder holds the file a chunk source names ("@" + path).
std::string OwnerOfSource(const PluginManager* manager, const std::string& source) {
  // The size test protects the index into source and also drops a bare "@". Chunks loaded from
  // strings and C functions carry no "@" path, so they give an empty owner, and the stack walk in
  // views.register moves on to the next frame.
  if (manager == nullptr || source.size() <= 1 || source[0] != '@') return {};
  const std::string file = NormalPath(source.substr(1));
  for (const PluginRecord& record : manager->plugins()) {
    // A plug-in that is still activating does not depend on this test, since the owner function
    // answers with the current plug-in before it looks at any path.
    if (!record.active) continue;
    std::string folder = NormalPath(record.dir);
    // The added slash makes the prefix end at a folder boundary: without it "/p/foo" would also
    // claim "/p/foobar/init.lua". The root already ends in a slash, and a second one would match
    // nothing.
    if (folder != "/") folder += '/';
    // A file path shorter than the folder compares unequal rather than failing. When folders are
    // nested, the first active record in the manager's order wins, not the deepest folder.
    if (file.compare(0, folder.size(), folder) == 0) return record.name;
  }
  return {};
}

// One warning per name for the life of the process.
void WarnDeprecated(const std::string& name, const std::string& replacement) {
  // Both statics are shared by all callers, so the first plug-in to use an old name uses up the
  // warning for the others too.
  static std::mutex mutex;
  static std::set<std::string> warned;
  {
    // The inner block ends the lock before the message is logged, so the logger never runs while
    // this mutex is held. The test and the insertion are one step under the lock, so two threads
    // can't both see a name as new.
    std::lock_guard<std::mutex> lock(mutex);
    if (!warned.insert(name).second) return;
  }
  LogWarn("[deprecated] drelk." + name + " is deprecated, use " + replacement);
}

// Turns the direction into the number that SplitView takes. Text other than the first three gives
// 3, the code for "down"; the Lua split method has already rejected unknown directions, so a new
// direction must be added both there and here.
int SplitCode(const std::string& direction) {
  if (direction == "left") return 0;
  if (direction == "right") return 1;
  if (direction == "up") return 2;
  return 3;
}

// Holds what a registration needs from the host. The three raw pointers are borrowed and must
// outlive the closures that copy them. The scheduler may be null and is tested before use, while
// the registry is dereferenced directly and has to be set. The book is shared with the functions
// that PublishViewShots builds.
struct Bridge {
  ApiContext* context = nullptr;
  PanelRegistry* registry = nullptr;
  FrameScheduler* scheduler = nullptr;
  std::shared_ptr<ViewBook> book;
};

// Adds the view to its region and returns its id; see Register for the rest.
std::string AddView(const Bridge& bridge, const sol::table& spec, const std::string& key, const std::string& owner) {
  PanelRegistry& registry = *bridge.registry;
  // The fallbacks here must stay in step with those in the Lua module, which treats a missing
  // region as 'main' and a missing mode as 'pinned'. If they drifted apart, a view would be
  // checked under one set of rules and placed under another.
  const std::string region = TextOr(spec, "region", "main");
  const std::string title = TextOr(spec, "title", "");
  // The reference is moved into whichever one of the branches below runs, so it must not be used
  // after them.
  LuaRef render = ToLuaRef(spec["render"].get<sol::object>());
  const bool hidden = TextOr(spec, "header", "visible") == "hidden";
  // Console panels are left out: they take neither a header setting nor an icon, and the Lua
  // checks refuse both.
  const bool edge = region == "right" || region == "bottom" || region == "sidebar";
  std::string id;
  if (region == "right") {
    id = registry.AddRightPanel(title, std::move(render), owner, hidden);
  } else if (region == "bottom") {
    id = registry.AddBottomPanel(title, std::move(render), owner, hidden);
  } else if (region == "sidebar") {
    id = registry.AddSidebarPanel(title, std::move(render), owner, hidden);
  } else if (region == "console") {
    id = registry.AddConsolePanel(title, std::move(render));
  } else {
    // Editor-area tabs always show their header.
    id = registry.AddMainView(title, TextOr(spec, "icon", ""), std::move(render), CallableRef(spec["on_close"]), false);
    // These two are the plug-in's own functions, unlike on_close, which the Lua module replaces
    // for documents with a wrapper that disposes the view first. The handlers are attached only
    // when at least one is callable, and after the view was added, because they are attached by
    // its id.
    LuaRef before_close = CallableRef(spec["before_close"]);
    LuaRef on_tab_context = CallableRef(spec["on_tab_context"]);
    if (before_close.valid() || on_tab_context.valid()) {
      registry.SetViewCloseHandlers(id, std::move(before_close), std::move(on_tab_context));
    }
    // This runs for pinned views as well, which get an empty path because the Lua checks allow one
    // only for documents.
    registry.SetViewPath(id, TextOr(spec, "path", ""));
    // A pinned tab's window is named after the owner and the declared id, so its docked
    // place carries over between runs while panel ids do not.
    if (TextOr(spec, "mode", "pinned") == "pinned") registry.PinMainView(id, owner + ":" + (key.empty() ? id : key));
  }
  // Main views already received their icon in AddMainView. An edge view's own icon wins over the
  // one from its activity entry: with only activity = { icon = 'x' } the panel gets 'x'. If
  // neither is given, the icon is set to an empty string.
  if (edge) {
    std::string icon = TextOr(spec, "icon", "");
    sol::object activity = spec["activity"];
    if (icon.empty() && activity.get_type() == sol::type::table) icon = TextOr(activity.as<sol::table>(), "icon", "");
    registry.SetPanelIcon(id, icon);
  }
  // A new view waits hidden until something focuses it; a document opens at once.
  if (region != "main" || TextOr(spec, "mode", "pinned") == "pinned") registry.HideNewPanel(id);
  return id;
}

// Adds the view, records it for the screenshot functions and builds the raw handle that the Lua
// register function wraps. The closures hold the id and plain pointers instead of a panel
// reference, so each call looks the view up again in the registry and does not depend on where the
// panel is stored.
sol::table Register(sol::state_view lua, const Bridge& bridge, const sol::table& spec, const std::string& key,
                    const std::string& owner) {
  const std::string id = AddView(bridge, spec, key, owner);
  // Views without an owner are recorded too; Owners leaves them out when it lists.
  bridge.book->Record(owner, id);
  PanelRegistry* registry = bridge.registry;
  FrameScheduler* scheduler = bridge.scheduler;
  if (scheduler) scheduler->RequestRedraw();

  // The handle belongs to the owner, so the host can remove the view on deactivation even if the
  // plug-in dropped its handle. A frame is requested only if RemovePanel reports that it removed
  // something.
  sol::table handle = bridge.context->MakeDisposableFor(owner, [registry, scheduler, id] {
    if (registry->RemovePanel(id) && scheduler) scheduler->RequestRedraw();
  });
  handle["id"] = id;
  // Passes the registry's answer through unchanged and asks for a frame only when it is true, so a
  // call without effect costs no redraw. It captures the scheduler pointer by value, which lets
  // each closure keep its own copy.
  auto changed = [scheduler](bool result) {
    if (result && scheduler) scheduler->RequestRedraw();
    return result;
  };
  // The manager pointer is taken now, but whether an activation is running is asked at each focus
  // call. The same handle therefore uses RevealPanelWhileActivating during activation and
  // RevealPanel afterwards. Without a manager, the ordinary path is used.
  const PluginManager* plugins = bridge.context->services().plugin_manager;
  handle["focus"] = std::function<bool()>([registry, plugins, id, changed] {
    const bool activating = plugins != nullptr && !plugins->activating_name().empty();
    return changed(activating ? registry->RevealPanelWhileActivating(id) : registry->RevealPanel(id));
  });
  handle["hide"] = std::function<bool()>([registry, id, changed] { return changed(registry->HidePanel(id)); });
  // The three queries change nothing, so they return the answer without going through changed.
  handle["is_visible"] = std::function<bool()>([registry, id] { return registry->IsPanelVisible(id); });
  handle["is_focused"] = std::function<bool()>([registry, id] { return registry->IsPanelFocused(id); });
  handle["is_selected"] = std::function<bool()>([registry, id] { return registry->IsPanelSelected(id); });
  handle["set_title"] = std::function<bool(const std::string&)>(
      [registry, id, changed](const std::string& text) { return changed(registry->SetViewTitle(id, text)); });
  // Unlike the title and the dirty flag, a new path requests no redraw.
  handle["set_path"] = std::function<bool(const std::string&)>(
      [registry, id](const std::string& path) { return registry->SetViewPath(id, path); });
  handle["set_dirty"] = std::function<bool(bool)>(
      [registry, id, changed](bool flag) { return changed(registry->SetViewDirty(id, flag)); });
  // The text arrives already checked by the Lua handle, which also fills in 'right' when the
  // plug-in gives no direction; 'up', for example, reaches SplitView as 2.
  handle["split"] = std::function<bool(const std::string&)>([registry, id, changed](const std::string& direction) {
    return changed(registry->SplitView(id, SplitCode(direction)));
  });
  (void)lua;
  return handle;
}

// The render function of a live view with that id; empty when it was removed.
LuaRef RenderOf(const PanelRegistry& registry, const std::string& id) {
  // The kind of view isn't stored with its id, so the four panel lists are searched in turn and
  // then the main views. A new kind of region has to be added here, or its views would count as
  // removed in Owners and Renders. Overlays are not searched.
  for (const std::vector<ToolPanel>* list :
       {&registry.sidebar_panels, &registry.right_panels, &registry.bottom_panels, &registry.console_panels}) {
    for (const ToolPanel& panel : *list) {
      if (panel.id == id) return panel.render;
    }
  }
  for (const MainView& view : registry.main_views) {
    if (view.id == id) return view.render;
  }
  // The empty reference doubles as the answer for "not found"; callers test it with valid().
  return {};
}

}  // namespace

// Entries are only appended, and removing a view does not touch the book. The two readers below
// filter out dead entries by asking the registry for the render function.
void ViewBook::Record(const std::string& owner, const std::string& id) { views_.emplace_back(owner, id); }

// Lists each owner once, in the order of its first view that is still alive. With records (a, 1),
// (b, 2), (a, 3) the result is a, b; once view 1 is removed it is b, a.
std::vector<std::string> ViewBook::Owners(const PanelRegistry& registry) const {
  std::vector<std::string> owners;
  for (const auto& [owner, id] : views_) {
    if (owner.empty() || !RenderOf(registry, id).valid()) continue;
    // The linear search removes duplicates while keeping that order, which a set sorted by name
    // would lose.
    if (std::find(owners.begin(), owners.end(), owner) == owners.end()) owners.push_back(owner);
  }
  return owners;
}

// Returns the render functions in the order of registration, leaving out removed views. An owner
// with no live views gives an empty vector.
std::vector<LuaRef> ViewBook::Renders(const PanelRegistry& registry, const std::string& owner) const {
  std::vector<LuaRef> renders;
  for (const auto& [name, id] : views_) {
    if (name != owner) continue;
    if (LuaRef render = RenderOf(registry, id); render.valid()) renders.push_back(std::move(render));
  }
  return renders;
}

// The closures keep a reference to the context, so it must outlive the Lua state's use of this
// table. The panels and scheduler pointers are read once here and must be in place before the
// call; replacing them in the services later would not reach register.
sol::table MakeViewsBridge(sol::state_view lua, ApiContext& context, std::shared_ptr<ViewBook> book) {
  auto bridge = std::make_shared<Bridge>(
      Bridge{&context, context.services().panels, context.services().scheduler, std::move(book)});
  sol::table table = lua.create_table();
  // The current plug-in wins over the source. The Lua side therefore calls this without an
  // argument first, and only when the answer is empty passes the source of one stack frame after
  // another.
  table["owner"] = std::function<std::string(sol::object)>([&context](sol::object source) {
    if (!context.current_plugin().empty()) return context.current_plugin();
    if (source.get_type() != sol::type::string) return std::string();
    return OwnerOfSource(context.services().plugin_manager, source.as<std::string>());
  });
  // Ties a Lua cleanup function to the owner's deactivation. The module uses it for a view's
  // dispose, which also clears the document entry and the activity item that the raw handle knows
  // nothing about, and for forgetting the declarations made by prepare.
  table["track"] = std::function<void(sol::function, const std::string&)>(
      [&context](sol::function fn, const std::string& owner) {
        // A view registered outside a known plug-in has no deactivation to wait for, so its Lua
        // cleanup runs only when its handle is disposed or its document is closed.
        if (owner.empty()) return;
        // The function is kept as a reference because it must survive until deactivation, long
        // after this call has returned.
        LuaRef callback = ToLuaRef(fn);
        LuaState* lua_state = context.services().lua;
        // The table MakeDisposableFor returns is dropped: only the deactivation runs it.
        context.MakeDisposableFor(owner, [lua_state, callback] { RunLuaCallback(*lua_state, callback, "views:dispose"); });
      });
  table["deprecated"] = std::function<void(const std::string&, const std::string&)>(&WarnDeprecated);
  // The closure shares ownership of the Bridge, which keeps the pointers and the book available
  // for as long as Lua holds the function. The state is that of the calling Lua thread, not the
  // one in which the table was made.
  table["register"] = std::function<sol::table(sol::this_state, sol::table, const std::string&, const std::string&)>(
      [bridge](sol::this_state state, sol::table spec, const std::string& key, const std::string& owner) {
        return Register(sol::state_view(state), *bridge, spec, key, owner);
      });
  return table;
}

// Builds the table with the overlay function. The services are read at each call here, not
// captured when the table is made as they are for register.
sol::table MakeOverlays(sol::state_view lua, ApiContext& context) {
  sol::table overlays = lua.create_table();
  overlays["add"] = std::function<sol::object(sol::this_state, sol::object)>(
      [&context](sol::this_state state, sol::object render) -> sol::object {
        LuaRef callable = CallableRef(render);
        // A wrong argument is logged and answered with nil instead of a Lua error, so the
        // plug-in's code continues and must check the result before using it as a handle.
        if (!callable.valid()) {
          LogError("drelk.overlays.add: expected a render function");
          return sol::make_object(state, sol::lua_nil);
        }
        const std::string id = context.services().panels->AddOverlay(std::move(callable));
        if (FrameScheduler* scheduler = context.services().scheduler) scheduler->RequestRedraw();
        // Overlays are not entered in the ViewBook, so the screenshot functions do not list them.
        return MakePanelHandle(context, id);
      });
  return overlays;
}

// The book must be the same one that was given to MakeViewsBridge, since that is where register
// records its views; with another one both functions would return empty tables.
void PublishViewShots(sol::state_view lua, ApiContext& context, std::shared_ptr<ViewBook> book) {
  PanelRegistry* registry = context.services().panels;
  sol::table shots = lua.create_table();
  // The names are worked out afresh at each call, so views added or removed since the last one are
  // taken into account. The index starts at 1 so that the result is an ordinary Lua array.
  shots["shots"] = std::function<sol::table(sol::this_state)>([book, registry](sol::this_state state) {
    sol::state_view view(state);
    sol::table names = view.create_table();
    int index = 1;
    for (const std::string& owner : book->Owners(*registry)) names[index++] = owner;
    return names;
  });
  shots["renders"] = std::function<sol::table(sol::this_state, const std::string&)>(
      [book, registry](sol::this_state state, const std::string& owner) {
        sol::state_view view(state);
        sol::table renders = view.create_table();
        int index = 1;
        // Each reference is turned back into a Lua value in the caller's state, in registration
        // order. An unknown owner gives an empty table, not an error.
        for (const LuaRef& render : book->Renders(*registry, owner)) renders[index++] = ToSol(view, render);
        return renders;
      });
  // Stored in the Lua registry and not in the globals or under drelk, so ordinary script code does
  // not come across it by name; the host finds it by the key.
  lua.registry()[kViewShotsKey] = shots;
}

}  // namespace drelk
