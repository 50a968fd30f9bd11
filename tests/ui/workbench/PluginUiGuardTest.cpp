/*
 * Runs small Lua functions through PluginUiGuard inside real headless ImGui frames and checks what
 * the guard repairs, reports and pauses. The Lua code draws through a fake ui table whose
 * callbacks reach the fixture through globals, because Lua and ImGui take plain function pointers.
 * HostFrame opens a window and pushes a colour and an ID around the call, which gives a faulty
 * view something of the host's to damage. HostState snapshots taken before and after the call show
 * whether it did, while g_hostErrors and the log show how it was reported. SetUp must have run
 * before a ui function or a callback is used.
 */
#include "ui/workbench/PluginUiGuard.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../WorkbenchTestSupport.h"
#include "ui/ImGuiConfig.h"
#include "ui/UiErrorLog.h"

namespace drelk {
namespace {

using test::HeadlessImGui;
using test::TestLua;

// --- A stand-in for the plug-in UI family: the few widgets the tests draw with, asking the
// guard before every pop or end as the family does.

struct FakeFamily {
  // Both pointers are borrowed from the fixture and are needed only by ui.run, which has to call
  // the guard again on the same Lua state.
  PluginUiGuard* guard = nullptr;
  LuaState* lua = nullptr;
  std::vector<ImVec2> positions;  // recorded by ui.record()
  // Right edge of the window's work rectangle, stored at the same index as the position of that
  // ui.record() call.
  std::vector<float> workMaxX;
};
// Set in SetUp and cleared in TearDown; ui.record and ui.run use it without a null check, so they
// work only while a test runs.
FakeFamily* g_family = nullptr;

// Returns 1 because a Lua C function answers with the number of results it pushed, which lets a
// binding end in `return Bool(...)`.
int Bool(lua_State* L, bool value) {
  lua_pushboolean(L, value);
  return 1;
}

// The lambdas capture nothing, so they convert to lua_CFunction. The null pair at the end stops
// luaL_register.
const luaL_Reg kFakeUi[] = {
    {"push_color", [](lua_State*) { ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 0, 0, 255)); return 0; }},
    {"pop_color", [](lua_State* L) {
       // The count defaults to 1. The guard answers for the whole count, so a request for three
       // when the plug-in pushed two pops nothing at all.
       int n = static_cast<int>(luaL_optinteger(L, 1, 1));
       if (PluginUiGuard::CanPop(PluginPop_StyleColor, n)) ImGui::PopStyleColor(n);
       return 0;
     }},
    {"push_var", [](lua_State*) { ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f); return 0; }},
    {"push_id", [](lua_State* L) { ImGui::PushID(luaL_checkstring(L, 1)); return 0; }},
    {"pop_id", [](lua_State*) { if (PluginUiGuard::CanPop(PluginPop_ID, 1)) ImGui::PopID(); return 0; }},
    {"tree_node", [](lua_State* L) { return Bool(L, ImGui::TreeNodeEx(luaL_checkstring(L, 1), ImGuiTreeNodeFlags_DefaultOpen)); }},
    {"tree_pop", [](lua_State*) { if (PluginUiGuard::CanPop(PluginPop_TreePop, 1)) ImGui::TreePop(); return 0; }},
    {"begin_window", [](lua_State* L) { return Bool(L, ImGui::Begin(luaL_checkstring(L, 1))); }},
    {"end_window", [](lua_State*) { if (PluginUiGuard::CanPop(PluginPop_End, 1)) ImGui::End(); return 0; }},
    {"begin_child", [](lua_State* L) {
       // The padding is taken before the child begins, because ImGui reads WindowPadding inside
       // BeginChild.
       ChildPadding owed = PluginUiGuard::TakeChildPadding();
       if (owed.owed) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, owed.padding);
       // A child without a border ignores WindowPadding unless this flag is set.
       bool shown = ImGui::BeginChild(luaL_checkstring(L, 1), ImVec2(100, 100), owed.owed ? ImGuiChildFlags_AlwaysUseWindowPadding : 0);
       // Popped straight after BeginChild, so the helper's own push never shows up as something
       // the plug-in left behind.
       if (owed.owed) ImGui::PopStyleVar();
       return Bool(L, shown);
     }},
    {"end_child", [](lua_State*) { if (PluginUiGuard::CanPop(PluginPop_EndChild, 1)) ImGui::EndChild(); return 0; }},
    {"open_popup", [](lua_State* L) { ImGui::OpenPopup(luaL_checkstring(L, 1)); return 0; }},
    {"begin_popup", [](lua_State* L) {
       bool open = ImGui::BeginPopup(luaL_checkstring(L, 1));
       // Told only when the popup really opened, which is also the only case where an EndPopup is
       // due.
       if (open) PluginUiGuard::NotePopupBegun();
       return Bool(L, open);
     }},
    {"end_popup", [](lua_State*) { if (PluginUiGuard::CanPop(PluginPop_EndPopup, 1)) ImGui::EndPopup(); return 0; }},
    {"begin_tab_bar", [](lua_State* L) { return Bool(L, ImGui::BeginTabBar(luaL_checkstring(L, 1))); }},
    {"end_tab_bar", [](lua_State*) { if (PluginUiGuard::CanPop(PluginPop_EndTabBar, 1)) ImGui::EndTabBar(); return 0; }},
    {"begin_tab_item", [](lua_State* L) { return Bool(L, ImGui::BeginTabItem(luaL_checkstring(L, 1))); }},
    {"end_tab_item", [](lua_State*) { if (PluginUiGuard::CanPop(PluginPop_EndTabItem, 1)) ImGui::EndTabItem(); return 0; }},
    {"split_channels", [](lua_State*) {
       // Splitting is no pop, but it asks the guard too: a draw list that is already split cannot
       // be split again, and the channels might be the host's.
       if (PluginUiGuard::CanPop(PluginPop_DrawChannels, 1)) ImGui::GetWindowDrawList()->ChannelsSplit(2);
       return 0;
     }},
    {"begin_group", [](lua_State*) { ImGui::BeginGroup(); return 0; }},
    {"begin_disabled", [](lua_State*) { ImGui::BeginDisabled(true); return 0; }},
    {"begin_table", [](lua_State* L) {
       // With ScrollY the table opens an inner window of its own, so leaving it open also leaves a
       // window on the stack.
       ImGuiTableFlags flags = lua_toboolean(L, 2) ? ImGuiTableFlags_ScrollY : 0;
       bool shown = ImGui::BeginTable(luaL_checkstring(L, 1), 2, flags, ImVec2(200, 100));
       // A cell has to be entered before anything is drawn, and only when BeginTable returned
       // true.
       if (shown) ImGui::TableNextColumn();
       return Bool(L, shown);
     }},
    {"text", [](lua_State* L) { ImGui::TextUnformatted(luaL_checkstring(L, 1)); return 0; }},
    {"set_cursor", [](lua_State* L) {
       ImGui::SetCursorPos(ImVec2(static_cast<float>(luaL_checknumber(L, 1)), static_cast<float>(luaL_checknumber(L, 2))));
       return 0;
     }},
    {"can_pop", [](lua_State* L) {
       // Only asks and pops nothing, so a test can put several questions to the same stacks.
       return Bool(L, PluginUiGuard::CanPop(static_cast<int>(luaL_checkinteger(L, 1)), static_cast<int>(luaL_checkinteger(L, 2))));
     }},
    {"take_padding", [](lua_State* L) {
       // Always gives three results (flag, x, y), so that {ui.take_padding()} in Lua has the flag
       // at index 1 and the padding at 2 and 3.
       ChildPadding owed = PluginUiGuard::TakeChildPadding();
       lua_pushboolean(L, owed.owed);
       lua_pushnumber(L, owed.padding.x);
       lua_pushnumber(L, owed.padding.y);
       return 3;
     }},
    {"record", [](lua_State*) {
       // Reads the cursor before the view draws, which is where its content would start.
       g_family->positions.push_back(ImGui::GetCursorScreenPos());
       g_family->workMaxX.push_back(ImGui::GetCurrentWindow()->WorkRect.Max.x);
       return 0;
     }},
    {"view_node", [](lua_State* L) {
       luaL_checktype(L, 1, LUA_TFUNCTION);
       // RunViewNode is static and needs no guard object; its error text goes back to Lua as a
       // string, empty when the node drew cleanly.
       std::string error = PluginUiGuard::RunViewNode(LuaRef::FromStack(L, 1), {});
       lua_pushlstring(L, error.data(), error.size());
       return 1;
     }},
    {"run", [](lua_State* L) {
       // A guarded call made from inside a guarded call (a view that hosts another view).
       luaL_checktype(L, 1, LUA_TFUNCTION);
       LuaRef fn = LuaRef::FromStack(L, 1);
       // A failing inner view makes this return false to Lua rather than raise an error, so the
       // outer function carries on.
       return Bool(L, g_family->guard->Run(*g_family->lua, fn, luaL_checkstring(L, 2), luaL_checkstring(L, 3)));
     }},
    {nullptr, nullptr},
};

// The host's ImGui error capture as the guard sees it: every message it is handed.
std::vector<std::string> g_hostErrors;
// Expressions of failed ImGui assertions. They are collected instead of stopping the process, and
// TearDown fails the test if there are any.
std::vector<std::string> g_asserts;

// The text is copied into the vector, so the record does not depend on the message pointer staying
// valid.
void RecordHostError(ImGuiContext*, void*, const char* message) { g_hostErrors.emplace_back(message); }
void RecordAssert(const char* expression, const char*, int) { g_asserts.emplace_back(expression); }

// The state the host owns around a plug-in call, compared before and after it.
struct HostState {
  // ImGui's own record of how deep its stacks are. It leaves out tab bars, open popups, draw
  // channels and the current table, hence the separate fields.
  ImGuiErrorRecoveryState stacks;
  ImGuiWindow* window = nullptr;
  int tabBars = 0;
  int openPopups = 0;
  int channels = 0;
  ImGuiTable* table = nullptr;
  ImGuiTabBar* tabBar = nullptr;

  // Reads the current window without a check, so it must be called inside a frame.
  static HostState Take() {
    ImGuiContext& g = *GImGui;
    HostState s;
    ImGui::ErrorRecoveryStoreState(&s.stacks);
    s.window = g.CurrentWindow;
    s.tabBars = g.CurrentTabBarStack.Size;
    s.openPopups = g.OpenPopupStack.Size;
    // The splitter count tells whether the draw list is split: ui.split_channels sets it to 2.
    s.channels = g.CurrentWindow->DrawList->_Splitter._Count;
    s.table = g.CurrentTable;
    s.tabBar = g.CurrentTabBar;
    return s;
  }
  bool operator==(const HostState& o) const {
    // The recovery state is a plain run of stack sizes, so comparing its bytes is enough. The
    // window, table and tab bar are compared by address: the same object must be current again,
    // not just one like it.
    return std::memcmp(&stacks, &o.stacks, sizeof(stacks)) == 0 && window == o.window && tabBars == o.tabBars &&
           openPopups == o.openPopups && channels == o.channels && table == o.table && tabBar == o.tabBar;
  }
};

class PluginUiGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger is shared by the whole process, so lines from an earlier test would otherwise be
    // counted here.
    Logger::Instance().Clear();
    g_hostErrors.clear();
    g_asserts.clear();
    family_.guard = &guard_;
    family_.lua = &lua_.state();
    g_family = &family_;
    luaL_register(lua_.raw(), "ui", kFakeUi);
    // luaL_register leaves the ui table on the stack; popping it keeps the stack level for the
    // tests.
    lua_pop(lua_.raw(), 1);
    ImGuiContext& g = *imgui_.context();
    // With assertions, debug log and tooltip all off, ImGui's recovery reports go only to the
    // callback set below.
    g.IO.ConfigErrorRecoveryEnableAssert = false;
    g.IO.ConfigErrorRecoveryEnableDebugLog = false;
    g.IO.ConfigErrorRecoveryEnableTooltip = false;
    g.ErrorCallback = &RecordHostError;
    SetImGuiAssertHandler(&RecordAssert);
  }
  void TearDown() override {
    SetImGuiAssertHandler(nullptr);
    g_family = nullptr;
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty vector. The same holds for the g_hostErrors checks below.
    EXPECT_TRUE(g_asserts.empty()) << g_asserts.front();
  }

  // One frame: the host window with host-owned state pushed around `body`.
  void HostFrame(const std::function<void()>& body) {
    imgui_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(500, 400));
      ImGui::Begin("Host");
      // This colour and the ID below are the host-owned entries that a stray pop would consume.
      // The matching pops after the body rely on the guard having left both in place.
      ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(1, 2, 3, 255));
      ImGui::PushID("host");
      body();
      ImGui::PopID();
      ImGui::PopStyleColor();
      ImGui::End();
    });
  }

  // Runs `code` (a function body) under Run in one frame and checks that the host's state
  // is untouched. Returns Run's answer.
  bool RunGuarded(const LuaRef& fn, const std::string& key, const std::string& label) {
    bool result = false;
    HostFrame([&] {
      // Taken inside the body, after the host's pushes, so the comparison covers exactly the
      // guarded call.
      HostState before = HostState::Take();
      result = guard_.Run(lua_.state(), fn, key, label);
      EXPECT_TRUE(HostState::Take() == before) << label;
    });
    return result;
  }

  // Reads the Lua global `calls`, which the test must set to 0 first; the pushed value is popped
  // again so the stack stays level.
  int Calls() {
    LuaRef n = lua_.Eval("return calls");
    n.Push(lua_.raw());
    int value = static_cast<int>(lua_tointeger(lua_.raw(), -1));
    lua_pop(lua_.raw(), 1);
    return value;
  }

  // Members are destroyed in reverse order, so the guard goes before the Lua state and the ImGui
  // context it was used with.
  HeadlessImGui imgui_;
  TestLua lua_;
  PluginUiGuard guard_;
  FakeFamily family_;
};

// rfind with position 0 matches only at the start of the text, so a line that merely mentions a
// quarantine is not counted.
std::vector<std::string> QuarantineLines() {
  std::vector<std::string> lines;
  for (const std::string& text : test::LogTexts(kLogError))
    if (text.rfind("Plugin UI quarantined [", 0) == 0) lines.push_back(text);
  return lines;
}

struct UnbalancedCase {
  const char* name;
  const char* body;
  const char* report;  // the message the repair (or the failure) is reported with
  int reports = 1;     // how often: once per thing repaired
};

// Each body is pasted into a Lua function. A body may leave more than one thing open: the missing
// EndChild case also leaves a colour, but only messages containing `report` are counted. The
// scrolling table in a child leaves two windows open, the child and the table's inner one, hence
// 2.
const UnbalancedCase kUnbalanced[] = {
    {"missing PopStyleColor", "ui.push_color()", "Missing PopStyleColor()"},
    {"missing PopStyleVar", "ui.push_var()", "Missing PopStyleVar()"},
    {"missing PopID", "ui.push_id('x')", "Missing PopID()"},
    {"missing TreePop", "ui.tree_node('node')", "Missing TreePop()"},
    {"missing EndGroup", "ui.begin_group(); ui.text('in group')", "Missing EndGroup()"},
    {"missing EndDisabled", "ui.begin_disabled()", "Missing EndDisabled()"},
    {"missing End", "ui.begin_window('Leaky plug-in window'); ui.text('left open')", "Unclosed plugin window"},
    {"missing EndChild", "ui.begin_child('leaky child'); ui.push_color()", "Unclosed plugin window"},
    {"missing EndPopup", "ui.open_popup('menu'); ui.begin_popup('menu'); ui.text('item')", "Unclosed plugin window"},
    {"missing EndTabBar", "if ui.begin_tab_bar('tabs') then ui.begin_tab_item('one') end", "Missing plugin EndTabBar()"},
    {"missing EndTable", "ui.begin_table('grid', false); ui.text('cell')", "Missing EndTable()"},
    {"missing EndTable in a child", "ui.begin_child('c'); ui.begin_table('scrolling', true)", "Unclosed plugin window", 2},
    {"unclosed draw channels", "ui.split_channels()", "Unclosed plugin draw channels"},
    {"pop of the host's colour", "ui.pop_color(1)", "Plugin pop/end would consume host-owned UI state; ignored"},
    {"end of the host's window", "ui.end_window()", "Plugin pop/end would consume host-owned UI state; ignored"},
    {"raised error", "error('view exploded')", "view exploded"},
    {"error after a push", "ui.push_color(); error('half drawn')", "half drawn"},
};

TEST_F(PluginUiGuardTest, UnbalancedDrawsAreRepairedReportedOnceAndQuarantinedUntilRetry) {
  for (const UnbalancedCase& c : kUnbalanced) {
    SCOPED_TRACE(c.name);
    // The cases share one guard and one log, so both records are emptied for each case and the
    // keys differ by name.
    Logger::Instance().Clear();
    g_hostErrors.clear();
    lua_.Run("calls = 0");
    // The counter goes up before the body, so a call is counted even when the body raises an
    // error.
    LuaRef fn = lua_.Eval(std::string("return function() calls = calls + 1; ") + c.body + " end");
    const std::string key = std::string("panel:") + c.name;
    const std::string label = std::string("view ") + c.name;

    EXPECT_FALSE(RunGuarded(fn, key, label));
    EXPECT_EQ(Calls(), 1);
    EXPECT_TRUE(guard_.IsPaused(key));
    const std::string prefix = "plugin render [" + label + "]: ";
    int matching = 0;
    for (const std::string& message : g_hostErrors) {
      // Every message must carry the view's label, including those that ImGui words itself.
      EXPECT_EQ(message.rfind(prefix, 0), 0u) << "not the plug-in's: " << message;
      // Searches inside the message, because a raised Lua error comes with its source position in
      // front of the text.
      if (message.find(c.report) != std::string::npos) ++matching;
    }
    EXPECT_EQ(matching, c.reports) << "reported once per repair";
    EXPECT_EQ(QuarantineLines(), std::vector<std::string>{"Plugin UI quarantined [" + label +
                                                          "]; other views remain available. Reload or "
                                                          "disable/enable the plugin to retry."});

    // Quarantined: the function is not called, the notice takes its place, nothing is reported.
    const std::size_t reports = g_hostErrors.size();
    // Holds the size of the last item the paused call draws, which is the notice.
    ImVec2 notice;
    HostFrame([&] {
      EXPECT_FALSE(guard_.Run(lua_.state(), fn, key, label));
      notice = ImGui::GetItemRectSize();
    });
    EXPECT_EQ(Calls(), 1);
    EXPECT_EQ(g_hostErrors.size(), reports);
    EXPECT_EQ(QuarantineLines().size(), 1u);
    // Compares widths rather than text, since ImGui does not keep the string: the notice must be
    // as wide as this text would be.
    EXPECT_EQ(notice.x, ImGui::CalcTextSize(("UI paused: " + label + " (Ctrl+Alt+E)").c_str()).x);

    // Retry after the owner forgets the key: the function runs again.
    guard_.Forget(key);
    // The view is still broken, so it fails and is paused a second time; the count of 2 shows that
    // it really ran.
    EXPECT_FALSE(RunGuarded(fn, key, label));
    EXPECT_EQ(Calls(), 2);
    guard_.Forget(key);
  }
  // A balanced frame afterwards reports nothing: no repair leaked into the next frame.
  g_hostErrors.clear();
  HostFrame([] {});
  EXPECT_TRUE(g_hostErrors.empty()) << g_hostErrors.front();
}

TEST_F(PluginUiGuardTest, BalancedDrawRunsEveryFrame) {
  lua_.Run("calls = 0");
  // EndTabBar and EndTabItem are due only when their begin returned true, while EndChild is due in
  // either case, as ImGui requires.
  LuaRef fn = lua_.Eval(R"(return function()
    calls = calls + 1
    ui.push_color(); ui.push_id('a'); ui.text('hello'); ui.pop_id(); ui.pop_color()
    if ui.begin_tab_bar('tabs') then
      if ui.begin_tab_item('one') then ui.text('1'); ui.end_tab_item() end
      ui.end_tab_bar()
    end
    ui.begin_child('child'); ui.text('x'); ui.end_child()
  end)");
  // The same key is used in all three frames, so a success that paused the view would show in the
  // count.
  for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(RunGuarded(fn, "k", "balanced"));
  EXPECT_EQ(Calls(), 3);
  EXPECT_TRUE(g_hostErrors.empty()) << g_hostErrors.front();
}

TEST_F(PluginUiGuardTest, HostTablesAndTabBarsAroundThePluginSurviveItsRepairs) {
  // Both functions leave open the same kind of thing the host has open around them, so a repair
  // that closed one level too many would take the host's table or tab bar.
  LuaRef fn = lua_.Eval("return function() ui.begin_table('inner', false); ui.push_color() end");
  LuaRef tabs = lua_.Eval("return function() ui.begin_tab_bar('plugin tabs'); ui.push_id('p') end");
  HostFrame([&] {
    ASSERT_TRUE(ImGui::BeginTable("host table", 2));
    ImGui::TableNextColumn();
    ImGuiTable* hostTable = GImGui->CurrentTable;
    // The two calls use different keys, because this failure pauses "table" and a paused view
    // would not draw.
    EXPECT_FALSE(guard_.Run(lua_.state(), fn, "table", "table"));
    EXPECT_EQ(GImGui->CurrentTable, hostTable);
    ImGui::EndTable();

    ASSERT_TRUE(ImGui::BeginTabBar("host tabs"));
    ASSERT_TRUE(ImGui::BeginTabItem("host tab"));
    ImGuiTabBar* hostBar = GImGui->CurrentTabBar;
    EXPECT_FALSE(guard_.Run(lua_.state(), tabs, "tabs", "tabs"));
    EXPECT_EQ(GImGui->CurrentTabBar, hostBar);
    ImGui::EndTabItem();
    ImGui::EndTabBar();
  });
  // The host's own begin and end calls must not have caused a report; any without the prefix would
  // be theirs.
  for (const std::string& message : g_hostErrors) EXPECT_EQ(message.rfind("plugin render [", 0), 0u) << message;
}

TEST_F(PluginUiGuardTest, APopupOpenedEarlierIsClosedWhenTheViewFailsInsideIt) {
  // The popup is opened in the first frame and found again in the second. Its ID depends on the
  // window and the ID stack, and HostFrame makes both the same each time.
  LuaRef open = lua_.Eval("return function() ui.open_popup('menu'); if ui.begin_popup('menu') then ui.end_popup() end end");
  LuaRef fail = lua_.Eval("return function() if ui.begin_popup('menu') then ui.end_popup() end error('late') end");
  bool opened = false;
  HostFrame([&] { opened = guard_.Run(lua_.state(), open, "k", "popup"); });
  EXPECT_TRUE(opened);
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 1) << "a popup the view keeps open is no repair";
  bool result = true;
  // The key can be used again because the first call succeeded. Here begin and end are balanced
  // and only the error that follows makes the call fail.
  HostFrame([&] { result = guard_.Run(lua_.state(), fail, "k", "popup"); });
  EXPECT_FALSE(result);
  // One popup was open before this call and none is after it, so failure closes even a popup from
  // an earlier frame.
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
}

TEST_F(PluginUiGuardTest, NestedFailureQuarantinesBothKeys) {
  LuaRef inner = lua_.Eval("return function() error('inner broke') end");
  lua_.Run("");
  // lua_setglobal pops the pushed function, so the stack is level again and the outer function can
  // find it by name.
  inner.Push(lua_.raw());
  lua_setglobal(lua_.raw(), "inner");
  // The outer function ignores the false from ui.run and ends normally, yet it must be paused too.
  LuaRef outer = lua_.Eval("return function() ui.run(inner, 'inner-key', 'inner view') end");
  EXPECT_FALSE(RunGuarded(outer, "outer-key", "outer view"));
  EXPECT_TRUE(guard_.IsPaused("inner-key"));
  EXPECT_TRUE(guard_.IsPaused("outer-key"));
  // The inner report reaches the host through the outer scope, with both prefixes.
  ASSERT_FALSE(g_hostErrors.empty());
  // The inner scope adds its prefix first and the outer one puts its own in front, so the outer
  // label is read first.
  EXPECT_EQ(g_hostErrors.front().rfind("plugin render [outer view]: plugin render [inner view]: ", 0), 0u)
      << g_hostErrors.front();
  // One line for each of the two keys.
  EXPECT_EQ(QuarantineLines().size(), 2u);
}

TEST_F(PluginUiGuardTest, WithTheUiErrorLogTheReportsAreCountedAndNothingAborts) {
  // The log is local to the test body, so it is gone before TearDown runs.
  UiErrorLog log;
  log.Install();
  LuaRef fn = lua_.Eval("return function() ui.push_color(); ui.begin_window('Stray') end");
  EXPECT_FALSE(RunGuarded(fn, "k", "with log"));
  EXPECT_EQ(log.ErrorCount(), 2u);  // the window, then the colour
  // The stray window is closed before the colour is reported, so the text looked for names Host as
  // the window and not Stray.
  bool found = false;
  for (const std::string& text : test::LogTexts(kLogError))
    found |= text == "UI error in Host: plugin render [with log]: Missing PopStyleColor()";
  EXPECT_TRUE(found);
}

TEST_F(PluginUiGuardTest, CanPopAllowsOnlyThePluginsOwnPushes) {
  lua_.Run("results = {}");
  // The questions depend on what has been pushed so far, so their order is fixed. The last line
  // pops everything, which leaves the refusals as the only reason for the call to fail.
  LuaRef fn = lua_.Eval(R"(return function()
    local r = results
    ui.push_color(); ui.push_color()
    r[#r+1] = ui.can_pop(0, 2)      -- both are the plug-in's
    r[#r+1] = ui.can_pop(0, 3)      -- the third would be the host's
    r[#r+1] = ui.can_pop(0, -1)     -- a negative count is refused
    r[#r+1] = ui.can_pop(1, 1)      -- no style variable pushed
    r[#r+1] = ui.can_pop(3, 1)      -- the host's ID
    ui.push_id('mine')
    r[#r+1] = ui.can_pop(3, 1)
    r[#r+1] = ui.can_pop(6, 1)      -- the host's window
    r[#r+1] = ui.can_pop(5, 1)      -- not in a child
    ui.begin_child('c')
    r[#r+1] = ui.can_pop(5, 1)
    r[#r+1] = ui.can_pop(3, 1)      -- another window: only above its root ID
    ui.end_child()
    r[#r+1] = ui.can_pop(8, 1)      -- no tab bar of its own
    r[#r+1] = ui.can_pop(10, 1)     -- the host's draw list had one channel
    r[#r+1] = ui.can_pop(42, 0)     -- unknown kinds allow nothing, but zero pops are fine
    r[#r+1] = ui.can_pop(42, 1)
    ui.pop_id(); ui.pop_color(2)
  end)");
  EXPECT_FALSE(RunGuarded(fn, "k", "pops"));  // every refusal counts as a failure
  LuaRef results = lua_.Eval("return results");
  std::vector<bool> got;
  results.Push(lua_.raw());
  // Lua arrays start at 1. The table stays on top of the stack between rounds because each fetched
  // element is popped again.
  for (int i = 1; i <= static_cast<int>(lua_objlen(lua_.raw(), -1)); ++i) {
    lua_rawgeti(lua_.raw(), -1, i);
    got.push_back(lua_toboolean(lua_.raw(), -1));
    lua_pop(lua_.raw(), 1);
  }
  lua_pop(lua_.raw(), 1);
  // Fourteen answers in the order asked. The first pair shows the limit: two colours pushed, so
  // two may be popped but not three.
  EXPECT_EQ(got, (std::vector<bool>{true, false, false, false, false, true, false, false, true, false, false, true,
                                    true, false}));
  int refusals = 0;
  for (const std::string& m : g_hostErrors) refusals += m == "plugin render [pops]: Plugin pop/end would consume host-owned UI state; ignored";
  // One report for each false above: answers 2, 3, 4, 5, 7, 8, 10, 11 and 14.
  EXPECT_EQ(refusals, 9);
  // Outside any guarded call everything is allowed.
  HostFrame([] { EXPECT_TRUE(PluginUiGuard::CanPop(PluginPop_StyleColor, 5)); });
}

TEST_F(PluginUiGuardTest, ViewNodeReturnsTheFirstRepairWithoutLoggingOrQuarantine) {
  // Leaves two things open, a colour and a style variable, so that the result shows which repair
  // is returned.
  LuaRef unbalanced = lua_.Eval("return function(a, b) seen = a .. b; ui.push_color(); ui.push_var() end");
  // Level 0 keeps Lua from adding the source position, so the text can be compared exactly.
  LuaRef failing = lua_.Eval("return function() error('node failed', 0) end");
  LuaRef fine = lua_.Eval("return function() ui.text('ok') end");
  LuaRef a = lua_.Eval("return 'x'"), b = lua_.Eval("return 'y'");
  std::string r1, r2, r3;
  HostFrame([&] {
    // One snapshot spans all three nodes, so nothing left over by one may reach the next or the
    // host.
    HostState before = HostState::Take();
    r1 = PluginUiGuard::RunViewNode(unbalanced, {a, b});
    r2 = PluginUiGuard::RunViewNode(failing, {});
    r3 = PluginUiGuard::RunViewNode(fine, {});
    EXPECT_TRUE(HostState::Take() == before);
  });
  // The colour is repaired before the style variable, and only that first message comes back.
  EXPECT_EQ(r1, "unbalanced UI state: Missing PopStyleColor()");
  EXPECT_EQ(r2, "node failed") << "the error as raised, without a traceback";
  EXPECT_EQ(r3, "");
  // 'x' .. 'y' gives 'xy' only if both arguments arrived, in the order they were listed.
  LuaRef seen = lua_.Eval("return seen == 'xy'");
  seen.Push(lua_.raw());
  EXPECT_TRUE(lua_toboolean(lua_.raw(), -1));
  lua_pop(lua_.raw(), 1);
  EXPECT_TRUE(g_hostErrors.empty());
  EXPECT_TRUE(test::LogTexts(kLogError).empty());
  // Outside a frame the call is only protected.
  LuaRef plain = lua_.Eval("return function(x) seen = x end");
  EXPECT_EQ(PluginUiGuard::RunViewNode(plain, {a}), "");
  EXPECT_EQ(PluginUiGuard::RunViewNode(failing, {}), "node failed");
}

TEST_F(PluginUiGuardTest, MountedPanelIsPaddedOnEverySide) {
  LuaRef fn = lua_.Eval("return function() ui.record(); ui.text('content') end");
  ImVec2 start, groupSize;
  float workMax = 0, textHeight = 0;
  std::string result = "unset";
  HostFrame([&] {
    // The position and the right edge are read before the panel moves them, as the reference for
    // the checks below.
    start = ImGui::GetCursorScreenPos();
    workMax = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    textHeight = ImGui::GetTextLineHeight();
    result = PluginUiGuard::RunMountedPanel(fn, false, 8, 6, false);
    // The whole panel counts as ImGui's last item once it has returned, so this size includes the
    // padding.
    groupSize = ImGui::GetItemRectSize();
    EXPECT_EQ(ImGui::GetCurrentWindow()->WorkRect.Max.x, workMax) << "the rectangles are restored";
  });
  EXPECT_EQ(result, "");
  ASSERT_EQ(family_.positions.size(), 1u);
  // 8 to the right and 6 down from where the host's cursor stood.
  EXPECT_EQ(family_.positions[0], start + ImVec2(8, 6));
  // The left padding moves the cursor, while the right one has to narrow the work rectangle, or
  // content that fills the width would touch the edge.
  EXPECT_EQ(family_.workMaxX[0], workMax - 8);
  EXPECT_EQ(groupSize.y, 6 + textHeight + 6);
}

TEST_F(PluginUiGuardTest, MountedPanelInAPopupSubtractsThePopupsPadding) {
  LuaRef fn = lua_.Eval("return function() ui.record() end");
  ImVec2 start;
  HostFrame([&] {
    // Must be pushed before BeginPopup, which reads it to place the popup's content.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
    ImGui::OpenPopup("host popup");
    if (ImGui::BeginPopup("host popup")) {
      start = ImGui::GetCursorScreenPos();
      EXPECT_EQ(PluginUiGuard::RunMountedPanel(fn, false, 10, 4, false), "");
      ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
  });
  // Also catches a popup that did not open, since the panel would then never have run.
  ASSERT_EQ(family_.positions.size(), 1u);
  // The popup already pads by 8 on each side. Across, 10 - 8 leaves 2; down, 4 - 8 would be
  // negative and gives 0.
  EXPECT_EQ(family_.positions[0], start + ImVec2(2, 0));
}

TEST_F(PluginUiGuardTest, MountedPanelReportsImbalanceAndErrors) {
  LuaRef leaky = lua_.Eval("return function() ui.push_color() end");
  LuaRef failing = lua_.Eval("return function() error('mounted failed', 0) end");
  std::string r1, r2;
  HostFrame([&] {
    HostState before = HostState::Take();
    r1 = PluginUiGuard::RunMountedPanel(leaky, false, 4, 4, false);
    r2 = PluginUiGuard::RunMountedPanel(failing, true, 0, 0, false);
    EXPECT_TRUE(HostState::Take() == before);
  });
  // The caller gets a fixed sentence; what was left open is named only in the report checked
  // below.
  EXPECT_EQ(r1, "Unbalanced UI state in mounted plugin panel");
  EXPECT_EQ(r2, "mounted failed");
  // ImGui's report is logged through the scope as usual; the Lua error is only returned.
  EXPECT_EQ(g_hostErrors, std::vector<std::string>{"plugin render [mounted plugin panel]: Missing PopStyleColor()"});
}

TEST_F(PluginUiGuardTest, ChildPaddingGoesToTheFirstChildOfTheMountedPanel) {
  lua_.Run("taken = {}");
  // Asks for the padding in three places in turn and keeps each answer in `taken`, at the index of
  // its place in the order.
  LuaRef fn = lua_.Eval(R"(return function()
    ui.run(function() taken[#taken+1] = {ui.take_padding()} end, 'nested', 'nested')
    ui.view_node(function() taken[#taken+1] = {ui.take_padding()} end)
    taken[#taken+1] = {ui.take_padding()}
  end)");
  std::string result = "unset";
  // The last argument is true only in this test; with it the padding of 5 and 7 is held back for a
  // child to take.
  HostFrame([&] { result = PluginUiGuard::RunMountedPanel(fn, false, 5, 7, true); });
  EXPECT_EQ(result, "");
  // Not inside a nested Run; inside a view node called by the panel; then it is taken.
  LuaRef check = lua_.Eval(R"(return #taken == 3 and taken[1][1] == false and taken[2][1] == true
                                 and taken[2][2] == 5 and taken[2][3] == 7 and taken[3][1] == false)");
  // The Lua expression gives one boolean: the first answer is empty, the second holds 5 and 7, and
  // the third is empty because the padding can be taken only once.
  check.Push(lua_.raw());
  EXPECT_TRUE(lua_toboolean(lua_.raw(), -1));
  lua_pop(lua_.raw(), 1);
}

}  // namespace
}  // namespace drelk
