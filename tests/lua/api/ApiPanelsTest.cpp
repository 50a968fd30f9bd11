// The workbench tables against a real panel registry: what InstallPanels leaves in `drelk`,
// the edge regions and the editor-area entry point with their header checks, the panel
// controls, overlays, and the panel handle's life with and without an owner plug-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "lua/api/RegistryRecords.h"
#include "ui/capture/PanelCapture.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Joins a real registry and capture object to an interpreter, so tests can act from Lua and then
// inspect the C++ records directly.
struct PanelsHost {
  PanelsHost() {
    host = std::make_unique<test::LuaHost>([this](RegistrarServices& services) {
      services.panels = &panels;
      services.panel_capture = &capture;
      // Stands in for the layout action by recording the edge names it receives, in order of the
      // calls.
      services.layout_command = [this](const std::string& edge) { toggled.push_back(edge); };
    });
  }
  // The explicit order matters because `host` is declared last and would otherwise be destroyed
  // first, with the registry still filled.
  ~PanelsHost() {
    // The registry's Lua references go before the interpreter does.
    test::DropRegistryRecords(panels);
    capture.capture_queue.clear();
    host.reset();
  }
  // Lua shows a chunk name that starts with `=` as it stands, without the sign, so error positions
  // read `plugin:<line>:`.
  void Run(const std::string& code) { host->Run(code, "=plugin"); }
  // The first line of the error of a chunk expected to fail (the traceback follows it).
  std::string Fails(const std::string& code) { return test::FirstLine(host->Fails(code, "=plugin")); }
  bool Global(const char* name) { return host->lua.view()[name].get<bool>(); }

  PanelRegistry panels;
  // Built from `panels`, so it has to be declared after it.
  PanelCapture capture{panels};
  std::vector<std::string> toggled;
  std::unique_ptr<test::LuaHost> host;
};

TEST(ApiPanelsTest, WithoutARegistryNothingIsInstalledAndTheHooksAreQuiet) {
  test::LuaHost host;
  host.Run(R"(
    for _, name in ipairs({ 'activity', 'sidebar', 'right', 'bottom', 'panels', 'statusbar', 'overlays', 'views',
                            'capture' }) do
      assert(drelk[name] == nil, name)
    end)");
  // Without a registry the hooks must still be callable. An empty string means no error, even for
  // contributions that are not a table.
  PluginApiHooks& hooks = *host.registrar;
  EXPECT_EQ(hooks.ApplyContributes(sol::make_object(host.lua.view(), 5)), "");
  EXPECT_EQ(hooks.CompleteActivation(), "");
}

TEST(ApiPanelsTest, HeaderChecksRaiseAtThePluginsLine) {
  PanelsHost h;
  struct Case {
    std::string call;
    std::string message;
  };
  // A header of the wrong type gets the same message as an unknown word, and both are raised as
  // errors.
  const Case cases[] = {
      {"drelk.right.add_view('x')", "drelk.right.add_view: expected a panel table"},
      {"drelk.sidebar.add_view(nil)", "drelk.sidebar.add_view: expected a panel table"},
      {"drelk.bottom.add_view({ render = f, header = 'none' })", "drelk.bottom.add_view.header: expected visible or hidden"},
      {"drelk.editor.open_view({ render = f, header = 1 })", "drelk.editor.open_view.header: expected visible or hidden"},
      {"drelk.panels.add_view(7)", "drelk.panels.add_view: expected a panel table"},
      {"drelk.panels.add_view({ render = f, panel = 'left' })",
       "drelk.panels.add_view.panel: expected main, sidebar, right or bottom"},
  };
  for (const Case& c : cases) {
    // The line of the call in the plug-in's chunk comes first in the message.
    EXPECT_EQ(h.Fails("local f = function() end\n" + c.call), "plugin:2: " + c.message) << c.call;
  }
  // A call that raises must not leave a half-made record behind.
  EXPECT_TRUE(h.panels.sidebar_panels.empty() && h.panels.main_views.empty() && h.panels.bottom_panels.empty());
}

TEST(ApiPanelsTest, RegionViewsAndEditorTabsLandInTheRegistry) {
  PanelsHost h;
  // A view without a render function yields nil instead of an error, so the script continues and
  // just one sidebar panel is registered.
  h.host->RunAs("owner", R"(
    local f = function() end
    assert(drelk.sidebar.add_view({ title = 'none' }) == nil)
    side = drelk.sidebar.add_view({ title = 'Side', render = f, header = 'hidden' })
    right = drelk.right.add_view({ title = 'Right', render = f })
    bottom = drelk.bottom.add_view({ render = f })
    main = drelk.panels.add_view({ render = f })
    tab = drelk.editor.open_view({ title = 'Tab', icon = 'file', render = f, on_close = 5 })
    assert(side.id:match('^panel:%d+$') and type(side.dispose) == 'function' and type(side.focus) == 'function'))");
  ASSERT_EQ(h.panels.sidebar_panels.size(), 1u);
  const ToolPanel& side = h.panels.sidebar_panels[0];
  EXPECT_EQ(side.title, "Side");
  // The hidden header is stored as 1; leaving the field out gives 0, as the right panel shows.
  EXPECT_EQ(side.presentation, 1);
  // The key contains the owner plug-in, the region and the title.
  EXPECT_NE(side.window_key.find("###tool:owner:sidebar:Side"), std::string::npos) << side.window_key;
  ASSERT_EQ(h.panels.right_panels.size(), 1u);
  EXPECT_EQ(h.panels.right_panels[0].presentation, 0);
  ASSERT_EQ(h.panels.bottom_panels.size(), 1u);
  // An untitled bottom view keeps an empty title, whereas an untitled main view is named "view".
  EXPECT_EQ(h.panels.bottom_panels[0].title, "");
  // panels.add_view without a `panel` field goes to the main area, the same list that
  // editor.open_view fills, in call order.
  ASSERT_EQ(h.panels.main_views.size(), 2u);
  EXPECT_EQ(h.panels.main_views[0].title, "view");
  EXPECT_EQ(h.panels.main_views[1].title, "Tab");
  EXPECT_EQ(h.panels.main_views[1].icon, "file");
  // An on_close that is not callable is dropped and the tab still opens.
  EXPECT_FALSE(h.panels.main_views[1].on_close.valid());

  // For an unknown id the bottom region answers false while the sidebar returns no value at all.
  // `select('#', ...)` counts results, so it can tell nothing from nil.
  h.Run(R"(
    assert(drelk.bottom.set_active('panel:999') == false)
    assert(select('#', drelk.sidebar.set_active('panel:999')) == 0)
    assert(bottom.focus() == true and tab.focus() == true)
    drelk.sidebar.hide()
    assert(drelk.sidebar.is_visible() == false)
    drelk.sidebar.toggle()
    assert(drelk.sidebar.is_visible() == true)
    drelk.right.hide(); drelk.right.show()
    assert(drelk.right.is_visible() == true))");
}

TEST(ApiPanelsTest, PanelControls) {
  PanelsHost h;
  h.Run(R"(
    assert(drelk.panels.presentation() == 'normal')
    assert(drelk.panels.set_presentation('main') == true and drelk.panels.presentation() == 'main')
    assert(drelk.panels.set_presentation('zen') == false and drelk.panels.presentation() == 'main')
    assert(drelk.panels.set_presentation('normal') == true and drelk.panels.presentation() == 'normal')
    assert(drelk.panels.toggle_edge('left') == true)
    assert(drelk.panels.toggle_edge('bottom') == true)
    assert(drelk.panels.toggle_edge('top') == false)
    assert(drelk.panels.pending() == false))");
  // The script's `left` reaches the action as `sidebar`. The unknown `top` is refused before the
  // action is called, so it leaves no entry.
  EXPECT_EQ(h.toggled, (std::vector<std::string>{"sidebar", "bottom"}));
  // A default request is enough, since pending depends on the queue having an entry.
  h.capture.capture_queue.push_back(PanelCapture::CaptureRequest{});
  h.Run("assert(drelk.panels.pending() == true)");
  // An unknown name such as 'zen' just returns false, but an argument of the wrong type raises.
  h.Fails("drelk.panels.set_presentation({})");
}

TEST(ApiPanelsTest, ToggleEdgeWithoutTheActionAnswersFalse) {
  // Declared outside the block so that the registry outlives the host that holds its address.
  PanelRegistry panels;
  {
    test::LuaHost host([&](RegistrarServices& services) { services.panels = &panels; });
    host.Run("assert(drelk.panels.toggle_edge('left') == false and drelk.panels.pending() == false)");
  }
}

TEST(ApiPanelsTest, OverlaysTakeCallablesOnly) {
  PanelsHost h;
  test::LogCapture log;
  h.Run(R"(
    assert(drelk.overlays.add(5) == nil)
    overlay = drelk.overlays.add(setmetatable({}, { __call = function() end }))
    assert(overlay and overlay.id))");
  // A value that cannot be called is reported in the log and answered with nil, not raised. The
  // callable table is accepted like a function.
  EXPECT_TRUE(log.Has(kLogError, "drelk.overlays.add: expected a render function"));
  ASSERT_EQ(h.panels.overlays.size(), 1u);
  h.Run("overlay.dispose()");
  EXPECT_TRUE(h.panels.overlays.empty());
}

TEST(ApiPanelsTest, HandlesGoWithTheirOwnerOrTheirDispose) {
  PanelsHost h;
  h.host->RunAs("owner", "owned = drelk.overlays.add(function() end)");
  h.Run("free = drelk.right.add_view({ title = 'Free', render = function() end })");
  ASSERT_EQ(h.panels.overlays.size(), 1u);
  h.host->registrar->DisposePlugin("owner");
  EXPECT_TRUE(h.panels.overlays.empty());
  // The deactivation ran the removal; the handle's own dispose does nothing now.
  h.host->RunAs("owner", "keep = drelk.overlays.add(function() end)");
  // `keep` now occupies the list. The stale handle must not remove it, even though both belong to
  // the same plug-in name.
  h.Run("assert(owned.dispose() == nil)");
  EXPECT_EQ(h.panels.overlays.size(), 1u);

  h.host->registrar->DisposeAll();
  // `free` was made outside an activation and has no owner, so disposing all plug-ins leaves it in
  // place. Only its own handle removes it, and a repeated dispose is harmless.
  EXPECT_EQ(h.panels.right_panels.size(), 1u);
  h.Run("assert(free.dispose() == nil and free.dispose() == nil)");
  EXPECT_TRUE(h.panels.right_panels.empty());
}

}  // namespace
}  // namespace drelk
