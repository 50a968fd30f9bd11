/*
 * Tests how the menus table of a plug-in becomes PanelMenuItem records. The fixture's Register
 * runs a Lua chunk, passes its value to RegisterMenus between BeginPlugin and EndPlugin, and
 * returns the fault text, where an empty string means success. The records land in the shared
 * PanelRegistry, and the tests then call their action, enabled, checked and children functions as
 * a menu would. Faults found at registration are returned as text, while errors in Lua functions
 * called later end up in the log. The second half covers submenus whose children a Lua provider
 * builds on demand.
 */
#include "lua/MenuRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "ui/fonts/IconFont.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

using test::LogCapture;
using test::LuaHost;

class MenuRegistryTest : public ::testing::Test {
 protected:
  MenuRegistryTest()
      : host_([this](RegistrarServices& services) {
          // Only the addresses are stored, which is possible because panels_ and icons_ are
          // declared before host_ and so already exist. The adjustment runs before Install, so the
          // menus see both services from the start.
          services.panels = &panels_;
          services.icon_font = &icons_;
        }) {}

  void SetUp() override {
    // The icon table holds just these two names, so 'gear' is accepted by the tests below and
    // 'nope' is refused.
    test::WriteFile(dir_ / "codicon.tsv", "gear\tea01\nplay\tea02\n");
    ASSERT_TRUE(icons_.Load((dir_ / "codicon.tsv").string()));
    // note(tag) returns a function that appends its tag to calls, which makes the order of
    // callbacks visible. raise(text) returns one that fails at level 0, so the message carries no
    // position and the log can be matched word for word.
    ASSERT_TRUE(host_.Run(R"(
      calls = {}
      function note(tag) return function() calls[#calls + 1] = tag end end
      function raise(text) return function() error(text, 0) end end)",
                          "prelude"));
    sol::state_view lua = host_.lua.view();
    // The lambda counts on the C++ side and captures the fixture, so it may run only while the
    // fixture lives.
    lua["run_command"] = [this] { ++commandRuns_; };
  }
  // The entries hold Lua references: they go before the interpreter does.
  void TearDown() override { panels_.menu_items.clear(); }

  // Registers the value the chunk returns as the menus of `plugin`.
  std::string Register(const std::string& chunk, const std::string& plugin = "alpha",
                       const std::string& displayName = "Alpha Tools") {
    // A chunk that itself fails is recorded and its error returned, so it cannot pass for the
    // empty string of a successful registration. A chunk without results hands over an empty
    // object, the same as a plug-in that has no menus.
    std::vector<LuaRef> results;
    std::string error;
    if (!host_.lua.RunChunk(chunk, "menus", &results, &error)) {
      ADD_FAILURE() << error;
      return error;
    }
    sol::object menus = results.empty() ? sol::object() : ToSol(host_.lua.view(), results.front());
    // The bracket makes the plug-in current while its menus are registered. HasCleanups and
    // DisposePlugin later find the entries under this same id.
    host_.registrar->BeginPlugin(plugin);
    std::string fault = host_.registrar->RegisterMenus(menus, displayName);
    host_.registrar->EndPlugin();
    return fault;
  }
  void AddCommand(const std::string& id) {
    sol::state_view lua = host_.lua.view();
    // The global is only a stepping stone: each call replaces it, while the command keeps its
    // function through the reference passed to Register.
    lua.script("command_fn = function() run_command() end");
    host_.commands.Register(id, id, ToLuaRef(lua["command_fn"]), "alpha", "");
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    sol::table calls = host_.lua.view()["calls"];
    for (std::size_t i = 1; i <= calls.size(); ++i) out.push_back(calls[i]);
    return out;
  }

  // Members are destroyed in reverse order, so host_ with its interpreter goes before panels_.
  // That is why TearDown empties the entry list first: Lua references left in it would otherwise
  // be released after the interpreter is gone.
  test::TempDir dir_;
  IconFont icons_;
  PanelRegistry panels_;
  LuaHost host_;
  int commandRuns_ = 0;
};

TEST_F(MenuRegistryTest, AbsentNilOrEmptyMenusAddNothing) {
  EXPECT_EQ(Register("return nil"), "");
  EXPECT_EQ(Register(""), "");
  EXPECT_EQ(Register("return {}"), "");
  EXPECT_TRUE(panels_.menu_items.empty());
  // With nothing added there is nothing to undo, so no cleanup is recorded for the plug-in either.
  EXPECT_FALSE(host_.registrar->HasCleanups("alpha"));
}

TEST_F(MenuRegistryTest, TheArrayItself) {
  EXPECT_EQ(Register("return 'file'"), "menus: expected an array");
  EXPECT_EQ(Register("return { first = { menu = 'file', label = 'x', callback = note('x') } }"),
            "menus: expected a dense array");
  EXPECT_EQ(Register("return { [0] = {} }"), "menus: expected a dense array");
  // The length of a table with a hole is not fixed by Lua: here it may be 1 or 3. With 1, key 3
  // lies outside the array and the table is not dense. With 3, index 2 is visited and holds nil.
  // Either message is therefore right.
  const std::string holes = Register(R"(return { [1] = { menu = 'file', label = 'a', callback = note('a') },
                                                [3] = { menu = 'file', label = 'b', callback = note('b') } })");
  EXPECT_TRUE(holes == "menus: expected a dense array" || holes == "menus[2]: expected a table") << holes;
  // A __len metamethod decides the length.
  EXPECT_EQ(Register(R"(return setmetatable({ { menu = 'file', label = 'a', callback = note('a') } },
                                            { __len = function() return 2 end }))"),
            "menus[2]: expected a table");
  EXPECT_TRUE(panels_.menu_items.empty());
}

TEST_F(MenuRegistryTest, EntryFaultsNameTheirIndex) {
  // With this command present, the case that names it beside a callback fails for giving two
  // targets, while 'later.command' fails because it is not registered at that moment.
  AddCommand("known.command");
  struct Case {
    const char* entry;
    const char* message;
  };
  // The cases pin down finer rules. Numbers are not taken as strings, so label = 5 is refused. For
  // a built-in menu even menu_label = false counts as given. A label of blanks counts as missing,
  // and an identifier may not contain a space. A callable table is refused as callback, although a
  // children provider may be one. The first unknown-field case has a numeric key, so its message
  // carries no name.
  const Case cases[] = {
      {"'text'", "expected a table"},
      {"{ menu = 'file', label = 'x', callback = note('x'), [1] = true }", "unknown field"},
      {"{ menu = 'file', label = 'x', callback = note('x'), title = 'x' }", "unknown field title"},
      {"{ label = 'x', callback = note('x') }", "menu and label are required strings"},
      {"{ menu = 'file', label = '', callback = note('x') }", "menu and label are required strings"},
      {"{ menu = 'file', label = 5, callback = note('x') }", "menu and label are required strings"},
      {"{ menu = 'file', menu_label = 'File', label = 'x', callback = note('x') }",
       "built-in menus cannot be renamed"},
      {"{ menu = 'tray', menu_label = false, label = 'x', callback = note('x') }", "built-in menus cannot be renamed"},
      {"{ menu = 'my menu', menu_label = 'Mine', label = 'x', callback = note('x') }",
       "custom menu requires a stable identifier and menu_label"},
      {"{ menu = '', menu_label = 'Mine', label = 'x', callback = note('x') }",
       "custom menu requires a stable identifier and menu_label"},
      {"{ menu = 'mine', label = 'x', callback = note('x') }", "custom menu requires a stable identifier and menu_label"},
      {"{ menu = 'mine', menu_label = '  \\t', label = 'x', callback = note('x') }",
       "custom menu requires a stable identifier and menu_label"},
      {"{ menu = 'file', label = 'x' }", "provide one registered command, callback or children provider"},
      {"{ menu = 'file', label = 'x', command = 'known.command', callback = note('x') }",
       "provide one registered command, callback or children provider"},
      {"{ menu = 'file', label = 'x', command = 'later.command' }",
       "provide one registered command, callback or children provider"},
      {"{ menu = 'file', label = 'x', command = 5 }", "provide one registered command, callback or children provider"},
      {"{ menu = 'file', label = 'x', callback = setmetatable({}, { __call = note('x') }) }",
       "provide one registered command, callback or children provider"},
      {"{ menu = 'file', label = 'x', children = {} }", "provide one registered command, callback or children provider"},
      {"{ menu = 'file', label = 'x', callback = note('x'), icon = '' }", "icon must be a nonempty icon name"},
      {"{ menu = 'file', label = 'x', callback = note('x'), icon = 1 }", "icon must be a nonempty icon name"},
      {"{ menu = 'file', label = 'x', callback = note('x'), icon = 'nope' }", "unknown icon nope"},
      {"{ menu = 'file', label = 'x', callback = note('x'), shortcut = 1 }", "shortcut must be a string"},
      {"{ menu = 'file', label = 'x', callback = note('x'), checked = 'yes' }", "checked must be boolean or function"},
      {"{ menu = 'file', label = 'x', callback = note('x'), enabled = 0 }", "enabled must be boolean or function"},
  };
  for (const Case& c : cases) {
    // The bad entry comes second, after a valid one: nothing of the call is added.
    const std::string chunk =
        std::string("return { { menu = 'file', label = 'fine', callback = note('fine') }, ") + c.entry + " }";
    EXPECT_EQ(Register(chunk), std::string("menus[2]: ") + c.message) << c.entry;
  }
  // The valid first entry of each call was not added either. All entries have to pass before the
  // first one is stored, so a refused call needs no rollback.
  EXPECT_TRUE(panels_.menu_items.empty());
  EXPECT_FALSE(host_.registrar->HasCleanups("alpha"));
}

TEST_F(MenuRegistryTest, RecordsCarryTheEntryAndItsOwner) {
  AddCommand("known.command");
  ASSERT_EQ(Register(R"(return {
    { menu = 'file', label = 'menu.open', command = 'known.command', shortcut = 'Ctrl+O', icon = 'gear' },
    { menu = 'tools_2-x', menu_label = 'Tools', label = 'Run', callback = note('run'), checked = true },
    { menu = 'tools_2-x', menu_label = 'Tools', label = 'Recent', children = function() return {} end,
      enabled = false },
    { menu = 'tray', label = 'Show', callback = note('show') },
  })"),
            "");
  ASSERT_EQ(panels_.menu_items.size(), 4u);
  // The references into the list stay usable because no entry is added or removed until the test
  // ends. Unregistering the command further down leaves its entry in place.
  const PanelMenuItem& open = panels_.menu_items[0];
  EXPECT_EQ(open.id.rfind("panel:", 0), 0u);
  EXPECT_EQ(open.menu, "file");
  EXPECT_EQ(open.label, "menu.open");
  EXPECT_EQ(open.shortcut, "Ctrl+O");
  EXPECT_EQ(open.icon, "gear");
  EXPECT_EQ(open.menu_label, "");
  EXPECT_EQ(open.plugin_id, "alpha");
  EXPECT_EQ(open.plugin_name, "Alpha Tools");
  // This entry gives neither field, and the defaults differ: enabled without a value is true,
  // checked without a value is false.
  EXPECT_TRUE(open.enabled());
  EXPECT_FALSE(open.checked());
  EXPECT_FALSE(open.children);
  open.action();
  EXPECT_EQ(commandRuns_, 1);

  const PanelMenuItem& run = panels_.menu_items[1];
  EXPECT_EQ(run.menu_label, "Tools");
  EXPECT_TRUE(run.checked());
  run.action();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"run"}));

  const PanelMenuItem& recent = panels_.menu_items[2];
  EXPECT_FALSE(recent.enabled());
  // An entry has either an action or a children provider, so the function that does not apply is
  // empty and must be tested before it is called.
  EXPECT_FALSE(recent.action);
  ASSERT_TRUE(recent.children);
  EXPECT_TRUE(recent.children().empty());
  // Two entries share the identifier tools_2-x, yet the menu is listed once. The built-in menus
  // file and tray are not part of this list.
  EXPECT_EQ(panels_.CustomMenus(), (std::vector<std::pair<std::string, std::string>>{{"tools_2-x", "Tools"}}));

  // A command that goes away leaves its entry disabled.
  host_.commands.Unregister("known.command");
  // The same record answered true above. The state of the command is looked up at each evaluation
  // and not copied at registration.
  EXPECT_FALSE(open.enabled());
}

TEST_F(MenuRegistryTest, ConflictingMenuLabels) {
  EXPECT_EQ(Register(R"(return {
    { menu = 'mine', menu_label = 'Mine', label = 'a', callback = note('a') },
    { menu = 'mine', menu_label = 'Other', label = 'b', callback = note('b') } })"),
            "menus[2]: conflicting menu_label");
  // The clash lies within one call, between two entries not yet stored, so the first of them is
  // dropped together with the second.
  EXPECT_TRUE(panels_.menu_items.empty());
  ASSERT_EQ(Register("return { { menu = 'mine', menu_label = 'Mine', label = 'a', callback = note('a') } }", "beta"),
            "");
  // The label that beta gave binds other plug-ins too. Alpha may add to the menu 'mine' only with
  // exactly the same text, which the next call does, giving two entries in all.
  EXPECT_EQ(Register("return { { menu = 'mine', menu_label = 'Mine!', label = 'b', callback = note('b') } }"),
            "menus[1]: conflicting menu_label");
  EXPECT_EQ(Register("return { { menu = 'mine', menu_label = 'Mine', label = 'b', callback = note('b') } }"), "");
  EXPECT_EQ(panels_.menu_items.size(), 2u);
}

TEST_F(MenuRegistryTest, PredicatesAndFailingCallbacks) {
  LogCapture log;
  ASSERT_EQ(Register(R"(return {
    { menu = 'edit', label = 'a', callback = raise('callback broke') },
    { menu = 'edit', label = 'b', callback = note('b'), enabled = function() return nil end,
      checked = function() return 'yes' end },
    { menu = 'edit', label = 'c', callback = note('c'), enabled = raise('enabled broke'),
      checked = function() return true, false end },
  })"),
            "");
  ASSERT_EQ(panels_.menu_items.size(), 3u);
  const auto& items = panels_.menu_items;
  // The result must be the boolean true: nil and the string 'yes' both count as false. Of several
  // results the first decides, so "return true, false" reads as checked.
  EXPECT_FALSE(items[1].enabled());
  EXPECT_FALSE(items[1].checked());
  EXPECT_TRUE(items[2].checked());
  // A predicate that raises counts as false. It is asked twice on purpose, as each evaluation
  // writes its own warning, unlike a children provider, which warns once per entry.
  EXPECT_FALSE(items[2].enabled());
  EXPECT_FALSE(items[2].enabled());
  EXPECT_EQ(log.WithPrefix("menus[3]: enabled: enabled broke").size(), 2u);  // one warning per evaluation
  // The Lua error does not pass through action(). The callback runner logs it as an error labelled
  // with the entry's index and the field it came from.
  items[0].action();
  const auto failures = log.WithPrefix("lua callback failed [menus[1]: callback]: callback broke");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, kLogError);
  EXPECT_EQ(lua_gettop(host_.lua.raw()), 0);
}

TEST_F(MenuRegistryTest, DisposalRemovesExactlyThePluginsEntries) {
  ASSERT_EQ(Register("return { { menu = 'mine', menu_label = 'Mine', label = 'a', callback = note('a') } }", "beta"),
            "");
  ASSERT_EQ(Register(R"(return { { menu = 'mine', menu_label = 'Mine', label = 'b', callback = note('b') },
                                  { menu = 'file', label = 'c', callback = note('c') } })"),
            "");
  ASSERT_EQ(panels_.menu_items.size(), 3u);
  host_.registrar->DisposePlugin("alpha");
  // Both plug-ins had an entry in the custom menu 'mine'. Disposal goes by owner and not by menu,
  // so beta's entry stays and the menu with it.
  ASSERT_EQ(panels_.menu_items.size(), 1u);
  EXPECT_EQ(panels_.menu_items[0].plugin_id, "beta");
  EXPECT_EQ(panels_.MenuItemsFor("mine").size(), 1u);
  // Registered again, the entries come back with new ids.
  const std::string firstId = panels_.menu_items[0].id;
  ASSERT_EQ(Register("return { { menu = 'file', label = 'c', callback = note('c') } }"), "");
  EXPECT_NE(panels_.menu_items[1].id, firstId);
}

TEST_F(MenuRegistryTest, WithoutIconTableAnyIconPassesAndWithoutPanelsNothingIsAdded) {
  // This host gets neither an icon table nor a panel registry. The icon name cannot be checked and
  // passes, and the valid entry has nowhere to go, so the call succeeds without leaving a cleanup
  // behind.
  LuaHost bare;
  std::vector<LuaRef> results;
  ASSERT_TRUE(bare.lua.RunChunk(
      "return { { menu = 'file', label = 'x', callback = function() end, icon = 'no-such-icon' } }", "m", &results));
  bare.registrar->BeginPlugin("alpha");
  EXPECT_EQ(bare.registrar->RegisterMenus(ToSol(bare.lua.view(), results[0]), ""), "");
  bare.registrar->EndPlugin();
  EXPECT_FALSE(bare.registrar->HasCleanups("alpha"));
}

// --- Dynamic children -------------------------------------------------------------------

class MenuChildrenTest : public MenuRegistryTest {
 protected:
  // Registers one submenu entry whose provider is the Lua expression `provider`.
  std::function<std::vector<PanelMenuItem>()> Submenu(const std::string& provider) {
    EXPECT_EQ(Register("return { { menu = 'view', label = 'More', children = " + provider + " } }"), "");
    // Taking back() of an empty list would be undefined, so a failed registration returns an empty
    // function. Otherwise the newest entry's provider is returned as a copy, which stays usable
    // when the list changes.
    if (panels_.menu_items.empty()) return {};
    return panels_.menu_items.back().children;
  }
};

TEST_F(MenuChildrenTest, ProducedOnDemand) {
  ASSERT_TRUE(host_.Run("produced = 0"));
  auto children = Submenu(R"(function()
    produced = produced + 1
    return { { id = 'a', label = 'First', callback = note('a'), checked = true },
             { id = 'b', label = '', callback = note('b'), enabled = false } }
  end)");
  // Registration only stores the provider. The counter lives in Lua, so a call made too early
  // would show here.
  EXPECT_TRUE(host_.Run("assert(produced == 0, 'nothing before the submenu opens')"));
  auto list = children();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "a");
  EXPECT_EQ(list[0].label, "First");
  EXPECT_TRUE(list[0].checked());
  EXPECT_TRUE(list[0].enabled());
  // A child may have an empty label, whereas a top-level entry with one is refused.
  EXPECT_EQ(list[1].label, "");
  EXPECT_FALSE(list[1].enabled());
  EXPECT_FALSE(list[1].checked());
  EXPECT_TRUE(list[0].menu.empty() && list[0].plugin_id.empty() && !list[0].children);
  // The child is disabled, yet its action still runs. The enabled state is information for whoever
  // draws the menu and does not guard the call.
  list[1].action();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"b"}));
  // The list is not cached: a second opening calls the provider again and can show different
  // children.
  children();
  EXPECT_TRUE(host_.Run("assert(produced == 2, 'called every time')"));
}

TEST_F(MenuChildrenTest, CappedAt128) {
  LogCapture log;
  ASSERT_TRUE(host_.Run("count = 128"));
  // The provider reads count when it is called, so one registered entry serves both sides of the
  // limit.
  auto children = Submenu(R"(function()
    local list = {}
    for i = 1, count do list[i] = { id = 'c' .. i, label = 'C' .. i, callback = note('c') } end
    return list
  end)");
  EXPECT_EQ(children().size(), 128u);
  ASSERT_TRUE(host_.Run("count = 129"));
  // One child too many empties the whole submenu. The list is not cut down to its first 128
  // children.
  EXPECT_TRUE(children().empty());
  EXPECT_TRUE(log.Has(kLogWarn, "menus[1]: too many menu children"));
}

TEST_F(MenuChildrenTest, EachProblemHasItsWarning) {
  struct Case {
    const char* provider;
    const char* warning;
  };
  // Children follow stricter rules than entries: icon and shortcut are unknown fields, and enabled
  // and checked must be plain booleans, so even a function returning true is refused. An id must
  // be nonempty and unique in the list. The label may be empty but not absent. One bad child voids
  // the whole list.
  const Case cases[] = {
      {"function() return nil end", "children must return an array"},
      {"function() end", "children must return an array"},
      {"function() return 'x' end", "children must return an array"},
      {"function() return { [2] = { id = 'a', label = 'a', callback = note('a') }, x = 1 } end",
       "children must be a dense array"},
      {"function() return { 'text' } end", "invalid menu child"},
      {"function() return { { id = 'a', label = 'a', callback = note('a'), icon = 'gear' } } end",
       "unknown menu child field"},
      {"function() return { { id = 'a', label = 'a', callback = note('a'), shortcut = 'x' } } end",
       "unknown menu child field"},
      {"function() return { { id = 'a', label = 'a', callback = note('a'), [1] = 1 } } end",
       "unknown menu child field"},
      {"function() return { { id = 'a', label = 'a', callback = note('a') }, { id = 'a', label = 'b', callback = note('b') } } end",
       "invalid menu child fields"},
      {"function() return { { id = 'a', label = 'a', callback = note('a'), enabled = function() return true end } } end",
       "invalid menu child fields"},
      {"function() return { { id = '', label = 'a', callback = note('a') } } end", "invalid menu child fields"},
      {"function() return { { id = 'a', callback = note('a') } } end", "invalid menu child fields"},
      {"function() return { { id = 'a', label = 'a' } } end", "invalid menu child fields"},
      {"function() return { { id = 'a', label = 'a', callback = note('a'), checked = 1 } } end",
       "invalid menu child fields"},
      {"function() error('provider broke', 0) end", "provider broke"},
  };
  for (const Case& c : cases) {
    // A new capture clears the log, so a warning found below belongs to this case. Registering a
    // fresh entry matters as well, because an entry warns about its provider only once.
    LogCapture log;
    panels_.menu_items.clear();
    auto children = Submenu(c.provider);
    ASSERT_TRUE(children) << c.provider;
    EXPECT_TRUE(children().empty()) << c.provider;
    EXPECT_TRUE(log.Has(kLogWarn, std::string("menus[1]: ") + c.warning)) << c.provider;
  }
  // An empty array is an empty submenu without a warning; a callable table serves as provider
  // and as a child callback.
  LogCapture log;
  EXPECT_TRUE(Submenu("function() return {} end")().empty());
  auto callable = Submenu(R"(setmetatable({}, { __call = function()
    return { { id = 'x', label = 'X', callback = setmetatable({}, { __call = note('x') }) } } end }))");
  auto list = callable();
  ASSERT_EQ(list.size(), 1u);
  list[0].action();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(log.WithPrefix("menus[").empty());
}

TEST_F(MenuChildrenTest, OneWarningOverTheEntrysLife) {
  LogCapture log;
  ASSERT_TRUE(host_.Run("mode = 'raise'"));
  auto children = Submenu(R"(function()
    if mode == 'raise' then error('not ready', 0) end
    if mode == 'nil' then return nil end
    return { { id = 'a', label = 'A', callback = note('a') } }
  end)");
  auto copy = children;  // copies share the flag
  EXPECT_TRUE(children().empty());
  EXPECT_TRUE(copy().empty());
  ASSERT_TRUE(host_.Run("mode = 'ok'"));
  EXPECT_EQ(children().size(), 1u);
  ASSERT_TRUE(host_.Run("mode = 'nil'"));
  // The success in between does not rearm the warning. This failure has a different cause, but it
  // stays silent and the log keeps only the first message.
  EXPECT_TRUE(children().empty());
  EXPECT_EQ(log.WithPrefix("menus[1]: ").size(), 1u);
  EXPECT_TRUE(log.Has(kLogWarn, "menus[1]: not ready"));
  // A child's failing callback is the callback runner's error, not the flag's.
  ASSERT_TRUE(host_.Run("mode = 'ok'"));
  auto list = children();
  host_.Run("calls = nil");  // note() now fails
  list[0].action();
  // The label ends in "child callback", which sets this record apart from a top-level entry's
  // "callback". It is written although the entry has already used up its one provider warning.
  EXPECT_EQ(log.WithPrefix("lua callback failed [menus[1]: child callback]: ").size(), 1u);
  EXPECT_EQ(lua_gettop(host_.lua.raw()), 0);
}

}  // namespace
}  // namespace drelk
