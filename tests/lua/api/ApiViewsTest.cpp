// drelk.views with real plug-in folders and a real panel registry: a plug-in contributing
// every kind of view and losing them all at deactivation, manifest declarations, the
// refusals, the view handle, documents with their close veto, the owner found from the call
// stack, the one-time deprecation warnings and the `view` module the screenshot harness reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/LuaCallbackRunner.h"
#include "lua/PluginTestHost.h"
#include "script/Sol.h"
#include "lua/api/RegistryRecords.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Drives drelk.views through real Lua plug-ins and checks the outcome in a PanelRegistry, without
// drawing a window. ViewsHost owns both sides: what Lua registers lands in the lists of `panels`,
// and the tests read them directly. A plug-in is written to its folder, then scanned, then
// activated, while loose snippets go through Run and Fails and have no owning plug-in. The
// registry's records hold references into the Lua state, so they must be dropped before that state
// is destroyed.
struct ViewsHost {
  // The services get a pointer to this object's `panels`, so the host is tied to the address at
  // which it was built.
  ViewsHost() {
    plugins = std::make_unique<test::PluginHost>([this](RegistrarServices& services) { services.panels = &panels; });
  }
  // Deactivation removes only what plug-ins own. Views registered by loose snippets stay in
  // `panels` with their Lua references, so they are dropped separately, and only then may the Lua
  // state go.
  ~ViewsHost() {
    plugins->manager->DeactivateAll();
    test::DropRegistryRecords(panels);
    plugins.reset();
  }
  // Only writes the folder. The plug-in has no record to activate until a later scan finds it.
  void Write(const std::string& folder, const std::string& code) {
    plugins->Write(plugins->BuiltinRoot(), folder, code);
  }
  // Scans, activates the plug-in and returns its activation error.
  std::string Activate(const std::string& folder) {
    // Scanning first lets a folder written just before be looked up by name. An empty return means
    // that no activation error was recorded.
    plugins->Scan();
    PluginRecord& record = plugins->Record(folder);
    plugins->manager->ActivatePlugin(record);
    return record.error;
  }
  // The leading "=" makes Lua use the rest of the chunk name as it stands, so error positions read
  // "test:1:".
  void Run(const std::string& code) { plugins->host->Run(code, "=test"); }
  // Keeps the first line of the error, which allows exact comparison with a one-line message.
  std::string Fails(const std::string& code) { return test::FirstLine(plugins->host->Fails(code, "=test")); }
  // Sums the four edge and console lists and the main views. Overlays and activity entries are not
  // counted, so tests check those on their own.
  std::size_t ViewCount() const {
    return panels.sidebar_panels.size() + panels.right_panels.size() + panels.bottom_panels.size() +
           panels.console_panels.size() + panels.main_views.size();
  }

  PanelRegistry panels;
  std::unique_ptr<test::PluginHost> plugins;
};

// Used where a message or key has a varying part around the expected text, such as a position
// prefix or a panel id. An empty `part` matches everything.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// `tree` and `board` are declared in `contributes` and get their render function from attach; the
// others do both in one register call. The handles go into the global `seen` so that chunks run
// after activation can still use them.
constexpr const char* kEveryKind = R"(
local f = function() end
return {
  manifest = {},
  contributes = { views = {
    { id = 'tree', title = 'Tree', region = 'sidebar', activity = { icon = 'folder', order = 5 } },
    { id = 'board', title = 'Board' },
  } },
  activate = function()
    seen = {}
    seen.tree = drelk.views.attach('tree', f)
    seen.board = drelk.views.attach('board', f)
    seen.right = drelk.views.register({ title = 'Right', region = 'right', icon = 'eye', render = f })
    seen.bottom = drelk.views.register({ title = 'Bottom', region = 'bottom', header = 'hidden', render = f })
    seen.console = drelk.views.register({ title = 'Log', region = 'console', render = f })
    seen.doc = drelk.views.register({ title = 'Doc', mode = 'document', path = '/tmp/doc.txt', render = f })
    seen.overlay = drelk.overlays.add(f)
    seen.item = drelk.activity.add_item({ icon = 'gear', title = 'Gear', on_activate = f })
  end,
}
)";

// Follows one plug-in through its whole life: the records made by activation, a focus through a
// handle, and the empty registry after deactivation.
TEST(ApiViewsTest, APluginsViewsOfEveryKindGoWithItsDeactivation) {
  ViewsHost h;
  h.Write("every", kEveryKind);
  ASSERT_EQ(h.Activate("every"), "");
  ASSERT_EQ(h.panels.sidebar_panels.size(), 1u);
  EXPECT_EQ(h.panels.sidebar_panels[0].icon, "folder");
  // Attaching a side-bar view does not show it.
  EXPECT_FALSE(h.panels.sidebar_panels[0].visible);
  ASSERT_EQ(h.panels.right_panels.size(), 1u);
  EXPECT_EQ(h.panels.right_panels[0].icon, "eye");
  ASSERT_EQ(h.panels.bottom_panels.size(), 1u);
  // The value 1 comes from header = 'hidden' in the plug-in's registration.
  EXPECT_EQ(h.panels.bottom_panels[0].presentation, 1);
  ASSERT_EQ(h.panels.console_panels.size(), 1u);
  // `board` names neither region nor mode and so becomes a pinned main view. It was attached
  // before the document was registered, which puts it at index 0.
  ASSERT_EQ(h.panels.main_views.size(), 2u);
  const MainView& board = h.panels.main_views[0];
  EXPECT_TRUE(board.pinned);
  EXPECT_FALSE(board.open);
  // ImGui takes a window's identity from the part after "###" alone, so the visible title can
  // change without making a new window. The key here holds the owner and the declared id.
  EXPECT_TRUE(Contains(board.window_key, "###view:every:board")) << board.window_key;
  const MainView& doc = h.panels.main_views[1];
  EXPECT_FALSE(doc.pinned);
  EXPECT_TRUE(doc.open);
  EXPECT_EQ(doc.path, "/tmp/doc.txt");
  EXPECT_EQ(h.panels.overlays.size(), 1u);
  // One entry comes from the `activity` table of `tree`, the other from add_item. The icon of the
  // right view alone does not add one.
  ASSERT_EQ(h.panels.activity_entries.size(), 2u);

  // Only the document is shown at once; the side-bar view waits for a focus.
  h.Run(R"(
    assert(seen.doc.is_visible() == true and seen.tree.is_visible() == false)
    assert(seen.tree.focus() == true and seen.tree.is_visible() == true and seen.tree.is_selected() == true)
    seen.tree:set_badge(3))");
  EXPECT_TRUE(h.panels.sidebar_visible);

  h.plugins->manager->DeactivatePlugin(h.plugins->Record("every"));
  EXPECT_EQ(h.ViewCount(), 0u);
  EXPECT_TRUE(h.panels.overlays.empty());
  EXPECT_TRUE(h.panels.activity_entries.empty());
  // The handles outlive their views: a call on one returns false instead of raising an error.
  h.Run(R"(
    assert(seen.tree.focus() == false and seen.doc.is_visible() == false)
    assert(#drelk.views.documents() == 0))");
}

// Each case is a plug-in of its own whose activation must fail with a message naming the exact
// field. Indexes in the messages count from 1, as Lua does.
TEST(ApiViewsTest, DeclarationFaultsFailTheActivation) {
  ViewsHost h;
  struct Case {
    const char* folder;
    std::string contributes;
    std::string activate;
    std::string message;
  };
  // Some faults lie in the declarations themselves, others show only through attach. In
  // "unattached", `a` is attached and `b` never is, so the error points at views[2]. In "gap",
  // keys 1 and 3 leave no entry 2, so the table is not a contiguous array.
  const Case cases[] = {
      {"render", "{ views = { { id = 'a', title = 'A', render = function() end } } }", "",
       "contributes.views[1].render: unknown field"},
      {"unattached", "{ views = { { id = 'a', title = 'A' }, { id = 'b', title = 'B' } } }",
       "drelk.views.attach('a', function() end)", "contributes.views[2].id: view was not attached: b"},
      {"twice", "{ views = { { id = 'a', title = 'A' } } }",
       "drelk.views.attach('a', function() end); drelk.views.attach('a', function() end)",
       "drelk.views.attach.id: already attached: a"},
      {"duplicate", "{ views = { { id = 'a', title = 'A' }, { id = 'a', title = 'B' } } }", "",
       "contributes.views[2].id: duplicate id: a"},
      {"other", "{ commands = {} }", "", "contributes.commands: unknown field"},
      {"gap", "{ views = { [1] = { id = 'a', title = 'A' }, [3] = { id = 'c', title = 'C' } } }", "",
       "contributes.views: expected a contiguous array"},
      {"noid", "{ views = { { title = 'A' } } }", "", "contributes.views[1].id: expected a nonempty string"},
  };
  for (const Case& c : cases) {
    // The case's two fragments are pasted into a complete plug-in source. An empty `activate`
    // gives a function that does nothing, so the fault can then come only from the declarations.
    h.Write(c.folder, "return { manifest = {}, contributes = " + c.contributes + ", activate = function() " +
                          c.activate + " end }");
  }
  h.plugins->Scan();
  for (const Case& c : cases) {
    PluginRecord& record = h.plugins->Record(c.folder);
    // A new capture for each case keeps the log lines of one plug-in from satisfying the check of
    // the next.
    test::LogCapture log;
    h.plugins->manager->ActivatePlugin(record);
    // A hook's fault is the activation error; one raised by `activate` is in its log record.
    std::string logged;
    for (const LogEntry& entry : log.Records()) logged += entry.text + "\n";
    // Searches the recorded error and the log together, so the table need not say where each
    // message turns up.
    EXPECT_TRUE(Contains(record.error + "\n" + logged, c.message)) << c.folder << ": " << record.error;
    EXPECT_FALSE(record.active) << c.folder;
  }
  // A failed activation took back what it had attached.
  EXPECT_EQ(h.ViewCount(), 0u);
}

// The calls run outside a plug-in, and each must raise an error that names the full path of the
// offending field.
TEST(ApiViewsTest, RegistrationRefusals) {
  ViewsHost h;
  struct Case {
    std::string call;
    std::string message;
  };
  const std::string r = "drelk.views.register";
  // An omitted region counts as 'main' and an omitted mode as 'pinned'. This is why `path`,
  // `on_close` and `header` are refused in cases that set neither. A table with a metatable is
  // refused even when both are empty.
  const Case cases[] = {
      {r + "(setmetatable({}, {}))", r + ": expected a plain table"},
      {r + "({ title = 'x', render = f, bogus = 1 })", r + ".bogus: unknown field"},
      {r + "({ title = 1, render = f })", r + ".title: expected string"},
      {r + "({ title = '', render = f })", r + ".title: expected a nonempty string"},
      {r + "({ title = 'x' })", r + ".render: expected function"},
      {r + "({ title = 'x', render = f, path = '/a' })", r + ".path: only available for document views"},
      {r + "({ title = 'x', render = f, region = 'left' })",
       r + ".region: expected main, sidebar, right, bottom or console"},
      {r + "({ title = 'x', render = f, region = 'right', header = 'none' })",
       r + ".header: expected visible or hidden"},
      {r + "({ title = 'x', render = f, region = 'console', header = 'hidden' })",
       r + ".header: console tabs always show their labels; omit header"},
      {r + "({ title = 'x', render = f, region = 'console', icon = 'i' })",
       r + ".icon: console tabs show labels only; omit icon"},
      {r + "({ title = 'x', render = f, region = 'right', mode = 'document' })",
       r + ".mode: only available for region='main'"},
      {r + "({ title = 'x', render = f, header = 'visible' })", r + ".header: only available for edge regions"},
      {r + "({ title = 'x', render = f, mode = 'tab' })", r + ".mode: expected pinned or document"},
      {r + "({ title = 'x', render = f, mode = 'document', closable = true })",
       r + ".closable: documents are always closable; omit this field"},
      {r + "({ title = 'x', render = f, on_close = f })", r + ".on_close: only available for mode='document'"},
      {r + "({ title = 'x', render = f, activity = {} })", r + ".activity.icon: expected a nonempty string"},
      {r + "({ title = 'x', render = f, activity = { icon = 'a', order = '1' } })",
       r + ".activity.order: expected number"},
      {r + "({ title = 'x', render = f, activity = { icon = 'a', size = 1 } })", r + ".activity.size: unknown field"},
      {"drelk.views.attach('nope', f)", "drelk.views.attach.id: unknown declaration nope"},
      {"drelk.views.attach(1, f)", "drelk.views.attach.id: expected string"},
      {"drelk.views.focus_document(1)", "drelk.views.focus_document.id: expected string"},
      {"drelk.views.close_document(nil)", "drelk.views.close_document.id: expected string"},
  };
  for (const Case& c : cases) {
    // Every snippet gets its own local `f`, so a case fails for the field it tests and not for a
    // missing render function.
    const std::string error = h.Fails("local f = function() end\n" + c.call);
    EXPECT_TRUE(Contains(error, c.message)) << c.call << " -> " << error;
  }
  // A refused call must leave no half-made record behind.
  EXPECT_EQ(h.ViewCount(), 0u);
}

// Handle functions accept both call forms, `doc:set_title(x)` and `doc.set_title(x)`. The
// metatable is hidden, so getmetatable gives false and a script cannot reach it.
TEST(ApiViewsTest, HandleRulesAndSetters) {
  ViewsHost h;
  h.Run(R"(
    local f = function() end
    doc = drelk.views.register({ title = 'Doc', mode = 'document', render = f })
    pinned = drelk.views.register({ title = 'Pinned', render = f })
    side = drelk.views.register({ title = 'Side', region = 'sidebar', render = f })
    assert(getmetatable(doc) == false and doc.region == 'main' and side.region == 'sidebar')
    assert(doc:set_title('Colon') == true)
    assert(doc.set_title('Dot') == true)
    assert(doc:set_path('/p') == true and doc.set_dirty(true) == true)
    assert(pinned:split() == true))");
  ASSERT_EQ(h.panels.main_views.size(), 2u);
  // Both titles were accepted in turn and the later call wins, so 'Colon' has been replaced.
  EXPECT_EQ(h.panels.main_views[0].title, "Dot");
  EXPECT_EQ(h.panels.main_views[0].path, "/p");
  EXPECT_TRUE(h.panels.main_views[0].dirty);
  // Calling split() without a direction leaves 1 here.
  EXPECT_EQ(h.panels.main_views[1].split_direction, 1);
  EXPECT_TRUE(Contains(h.panels.main_views[1].window_key, "###view::panel:"));  // no owner: ":" + panel id
  h.Run("assert(drelk.views.documents()[1].title == 'Dot' and drelk.views.documents()[1].path == '/p')");

  struct Case {
    std::string call;
    std::string message;
  };
  // These cases cover read-only fields, wrong argument types and setters that do not fit the kind
  // of view. `pinned` appears with both colon and dot, since the two forms must give the same
  // message.
  const Case cases[] = {
      {"doc.id = 'x'", "drelk.views.handle.id: read-only field"},
      {"pinned:set_title('x')", "drelk.views.handle.set_title: only available for mode='document'"},
      {"pinned.set_title('x')", "drelk.views.handle.set_title: only available for mode='document'"},
      {"doc:set_title('')", "drelk.views.handle.set_title: expected a nonempty string"},
      {"doc:set_dirty('yes')", "drelk.views.handle.set_dirty: expected boolean"},
      {"doc:hide()", "drelk.views.handle.hide: only pinned views can be hidden"},
      {"pinned:split('diagonal')", "drelk.views.handle.split: expected left, right, up or down"},
      {"side:split('left')", "drelk.views.handle.split: only available for main views"},
      {"side:set_badge(1)", "drelk.views.handle.set_badge: view has no activity item"},
  };
  for (const Case& c : cases) {
    // Errors point at the script's own line.
    EXPECT_EQ(h.Fails(c.call), "test:1: " + c.message) << c.call;
  }
  // Hiding keeps a pinned view registered, while dispose removes the document and may be repeated.
  // Setters on the disposed handle return false and raise nothing.
  h.Run(R"(
    assert(pinned.hide() == true and pinned.is_visible() == false)
    doc.dispose(); doc.dispose()
    assert(doc:set_title('Gone') == false and doc.focus() == false))");
  // Two main views minus the disposed document leave the hidden one; `side` is in another list.
  EXPECT_EQ(h.panels.main_views.size(), 1u);
}

// Only a false result from before_close keeps a document open here; nil lets it close.
// close_document returns false for a veto, for a document already closed and for an unknown id
// alike, so the result alone does not tell these apart.
TEST(ApiViewsTest, DocumentsCloseWithTheirVeto) {
  ViewsHost h;
  h.Run(R"(
    local f = function() end
    closed = {}
    keep = drelk.views.register({ title = 'Keep', mode = 'document', render = f,
                                  before_close = function() return false end })
    go = drelk.views.register({ title = 'Go', mode = 'document', icon = 'file', render = f,
                                before_close = function() return nil end,
                                on_close = function() closed[#closed + 1] = 'go' end })
    local rows = drelk.views.documents()
    assert(#rows == 2 and rows[1].id < rows[2].id and rows[1].title == 'Keep' and rows[2].icon == 'file')
    assert(drelk.views.close_document(keep.id) == false)
    assert(drelk.views.close_document(go.id) == true and closed[1] == 'go')
    assert(drelk.views.close_document(go.id) == false and drelk.views.close_document('panel:999') == false)
    rows = drelk.views.documents()
    assert(#rows == 1 and rows[1].id == keep.id)
    assert(drelk.views.focus_document(keep.id) == true))");
  ASSERT_EQ(h.panels.main_views.size(), 1u);
  EXPECT_EQ(h.panels.main_views[0].title, "Keep");
  // The refused close must leave the veto in place for the next attempt.
  EXPECT_TRUE(h.panels.main_views[0].before_close.valid());

  // The user closing the tab: the tab host calls the view's on_close.
  h.Run("doc = drelk.views.register({ title = 'Tab', mode = 'document', render = function() end })");
  ASSERT_EQ(h.panels.main_views.size(), 2u);
  // Taken as a copy on purpose: running the callback removes the view from `main_views`, and a
  // reference into that vector would dangle during the call.
  const LuaRef on_close = h.panels.main_views[1].on_close;
  // The script gave no on_close, yet the record has one. The API puts its own callback there,
  // which takes the view out of the registry.
  ASSERT_TRUE(on_close.valid());
  ASSERT_TRUE(RunLuaCallback(h.plugins->host->lua, on_close, "tab close"));
  EXPECT_EQ(h.panels.main_views.size(), 1u);
  h.Run("assert(#drelk.views.documents() == 1 and doc.is_visible() == false)");
}

// The plug-in's function is called after its activation has ended. The view still belongs to
// `late`, because a function from that plug-in's file is on the call stack at the time of the
// register call.
TEST(ApiViewsTest, OutsideActivationTheOwnerComesFromTheCallStack) {
  ViewsHost h;
  h.Write("late", R"(
    -- Not a tail call: that would take this file's frame off the stack.
    function late_register(title)
      local view = drelk.views.register({ title = title, region = 'right', render = function() end })
      return view
    end
    return { manifest = {}, activate = function() end })");
  ASSERT_EQ(h.Activate("late"), "");
  // `direct` and `through` both pass through the plug-in's file, the second by way of pcall.
  // `loose` is registered from the test chunk alone and gets no owner.
  h.Run(R"(
    direct = late_register('Direct')
    local ok, through = pcall(late_register, 'Through')
    assert(ok)
    loose = drelk.views.register({ title = 'Loose', region = 'right', render = function() end }))");
  ASSERT_EQ(h.panels.right_panels.size(), 3u);
  // The key reads tool, owner, region, title. An ownerless view has nothing between the first two
  // colons.
  EXPECT_TRUE(Contains(h.panels.right_panels[0].window_key, "###tool:late:right:Direct"));
  h.plugins->manager->DeactivatePlugin(h.plugins->Record("late"));
  // Deactivation takes the two views owned by `late` and leaves the ownerless one, so one of three
  // remains.
  ASSERT_EQ(h.panels.right_panels.size(), 1u);
  EXPECT_EQ(h.panels.right_panels[0].title, "Loose");
  // The plug-in's file no longer belongs to an active plug-in.
  h.Run("late_register('After')");
  // 'Loose' is still at index 0, so the new view is at index 1.
  EXPECT_TRUE(Contains(h.panels.right_panels[1].window_key, "###tool::right:After"));
}

// Deprecation notices are once per process: each check runs in a fresh child.
TEST(ApiViewsTest, EachDeprecatedAliasWarnsOnceAndStillWorks) {
  // The child reports through its exit status, so its checks add to a counter instead of using the
  // test macros. Zero means that all of them held.
  const int status = test::RunInChild([] {
    PanelRegistry panels;
    int failures = 0;
    {
      test::LuaHost host([&](RegistrarServices& services) { services.panels = &panels; });
      test::LogCapture log;
      // The loop calls each alias twice, so a count of one shows that the second call stayed
      // silent. 'panel:999' matches no view, and the alias must still warn without raising an
      // error.
      const std::string code = R"(
        local f = function() end
        for i = 1, 2 do
          drelk.panels.add_view({ panel = 'right', title = 'P' .. i, render = f })
          local s = drelk.sidebar.add_view({ title = 'S' .. i, render = f })
          drelk.sidebar.set_active(s.id)
          drelk.bottom.set_active('panel:999')
          drelk.editor.open_view({ render = f })
          drelk.views.register({ title = 'C', closable = true, render = f })
          drelk.panels.bind()
        end)";
      if (!host.lua.RunChunk(code, "=test")) ++failures;
      auto count = [&](const std::string& text) {
        // Only warnings whose whole text is equal are counted, so a changed replacement hint shows
        // up as 0.
        int n = 0;
        for (const LogEntry& entry : log.Records()) n += entry.level == kLogWarn && entry.text == text;
        return n;
      };
      const std::string d = "[deprecated] drelk.";
      for (const std::string& line :
           {d + "panels.add_view is deprecated, use drelk.views.register",
            d + "sidebar.add_view is deprecated, use drelk.views.register",
            d + "sidebar.set_active is deprecated, use view:focus()",
            d + "bottom.set_active is deprecated, use view:focus()",
            d + "editor.open_view is deprecated, use drelk.views.register",
            d + "views.closable is deprecated, use main tabs with built-in close buttons; omit closable",
            d + "panels.bind is deprecated, use drelk.capture.bind"}) {
        if (count(line) != 1) ++failures;
      }
      // panels.add_view calls the region function it captured, not the alias.
      if (count(d + "right.add_view is deprecated, use drelk.views.register") != 0) ++failures;
      // Two rounds give two views in each list, which shows that the second, silent call still did
      // its work.
      if (panels.right_panels.size() != 2 || panels.sidebar_panels.size() != 2) ++failures;
      // `panels` outlives `host` here, so its records must give up their Lua references before
      // this block ends and the state is destroyed.
      panels.right_panels.clear();
      panels.sidebar_panels.clear();
      panels.main_views.clear();
    }
    return failures;
  });
  EXPECT_EQ(status, 0);
}

// Two plug-ins with two views each write their names into the global `drawn`, which records who
// was rendered and in what order.
TEST(ApiViewsTest, TheViewModuleListsPluginsWithViewsAndDrawsThem) {
  ViewsHost h;
  for (const char* name : {"first", "second"}) {
    // The render functions look up `drawn` only when called, so the plug-ins can be activated
    // before the test chunk creates the table.
    h.Write(name, std::string("return { manifest = {}, activate = function()\n") +
                      "  drelk.views.register({ title = 'A', region = 'bottom', render = function() drawn[#drawn + 1] = '" +
                      name + " a' end })\n  drelk.views.register({ title = 'B', render = function() drawn[#drawn + 1] = '" +
                      name + " b' end })\nend }");
  }
  h.plugins->Scan();
  // Activated against alphabetical order, so the expected list, 'second' then 'first', tells
  // activation order from a sorted one.
  h.plugins->manager->ActivatePlugin(h.plugins->Record("second"));
  h.plugins->manager->ActivatePlugin(h.plugins->Record("first"));
  // shot_render returns a function that draws all views of the named plug-in, here the bottom view
  // and then the main one. An unknown name gives nil instead of an error.
  h.Run(R"(
    drawn = {}
    local view = require('view')
    local names = view.shots()
    assert(#names == 2 and names[1] == 'second' and names[2] == 'first', table.concat(names, ','))
    view.shot_render('first')()
    assert(table.concat(drawn, ',') == 'first a,first b', table.concat(drawn, ','))
    assert(view.shot_render('nobody') == nil))");
  // The list follows the active plug-ins, so a deactivated one drops out.
  h.plugins->manager->DeactivatePlugin(h.plugins->Record("second"));
  h.Run(R"(
    local names = require('view').shots()
    assert(#names == 1 and names[1] == 'first'))");
}

}  // namespace
}  // namespace drelk
