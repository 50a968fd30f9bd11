/*
 * Checks the registry that maps command ids to Lua callbacks and key chords: how shortcut texts
 * are parsed, which registrations are refused, and how commands run by id or by key press. The
 * fixture owns one Lua state, a gate flag and a registry that asks the gate before running
 * anything. Callbacks leave their traces in Lua globals, which the tests read back. Key presses
 * come from a Dear ImGui context without a window, where events are queued first and take effect
 * in the next frame.
 */
#include "lua/CommandRegistry.h"

#include <gtest/gtest.h>

#include "lua/LuaTestHost.h"
#include "imgui.h"

namespace drelk {
namespace {

using test::LogCapture;

// A chord is the key number plus one bit for each modifier: Ctrl 0x1000, Shift 0x2000, Alt 0x4000,
// Super 0x8000. Ctrl+Shift+P is 0x3000 + 561 = 12849 in either order of the modifiers. An empty
// text gives 0, no shortcut, and a malformed one -1. Names are case-sensitive, the key comes last
// and exactly once, no modifier may repeat, and spaces are not skipped.
TEST(CommandRegistryTest, ShortcutGrammar) {
  struct Case {
    const char* text;
    int32_t chord;
  } cases[] = {
      {"", 0},
      {"Ctrl+S", 0x1000 + 564},
      {"S", 564},
      {"Ctrl+Shift+P", 12849},
      {"Shift+Ctrl+P", 12849},
      {"Alt+F4", 16959},
      {"Shift+Ctrl+/", 12888},
      {"Super+A", 0x8000 + 546},
      {"Ctrl+Alt+Shift+Super+0", 0xF000 + 536},
      {"9", 545},
      {"F", 551},
      {"F1", 572},
      {"F12", 583},
      {"Tab", 512},
      {"Left", 513},
      {"Right", 514},
      {"Up", 515},
      {"Down", 516},
      {"PageUp", 517},
      {"PageDown", 518},
      {"Home", 519},
      {"End", 520},
      {"Insert", 521},
      {"Delete", 522},
      {"Backspace", 523},
      {"Space", 524},
      {"Enter", 525},
      {"Escape", 526},
      {"'", 596},
      {",", 597},
      {"-", 598},
      {".", 599},
      {"/", 600},
      {";", 601},
      {"=", 602},
      {"[", 603},
      {"\\", 604},
      {"]", 605},
      {"`", 606},
      {"Ctrl+Ctrl+S", -1},
      {"S+Ctrl", -1},
      {"Ctrl+S+T", -1},
      {"Ctrl+", -1},
      {"Ctrl", -1},
      {"Ctrl+Shift", -1},
      {"ctrl+s", -1},
      {"Ctrl+s", -1},
      {"Ctrl+F13", -1},
      {"F0", -1},
      {"F01", -1},
      {"Ctrl++", -1},
      {"Ctrl++A", -1},
      {"+A", -1},
      {"Cmd+S", -1},
      {"Ctrl+ S", -1},
      {"Ctrl + S", -1},
      {"+", -1},
      {"Keypad1", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandRegistry::ParseShortcut(c.text), c.chord) << "'" << c.text << "'";
  }
}

class CommandRegistryFixture : public ::testing::Test {
 protected:
  // Runs a chunk that returns a function and hands out a reference to that function, so the body
  // itself has not run yet. If the chunk fails, at(0) throws and ends the test.
  LuaRef Function(const std::string& body) {
    std::vector<LuaRef> results;
    std::string error;
    EXPECT_TRUE(lua.RunChunk("return function() " + body + " end", "command", &results, &error)) << error;
    return results.at(0);
  }
  // An unset global is nil, which lua_tointeger turns into 0, so an expected 0 means that the
  // callback never ran. The pop keeps the stack level, which some tests check at their end.
  int Global(const char* name) {
    lua_getglobal(lua.raw(), name);
    int value = static_cast<int>(lua_tointeger(lua.raw(), -1));
    lua_pop(lua.raw(), 1);
    return value;
  }

  // Declaration order matters: the registry refers to the state and its gate reads open, so both
  // are built before it and destroyed after it.
  LuaState lua{"/p"};
  bool open = true;
  CommandRegistry registry{lua, [this] { return open; }};
};

TEST_F(CommandRegistryFixture, RegistrationChecksInOrder) {
  LogCapture log;
  EXPECT_FALSE(registry.Register("", "t", Function(""), "p", ""));
  EXPECT_TRUE(log.Has(kLogWarn, "command register rejected: empty id or invalid callback"));
  // A default LuaRef holds no function and is refused like an empty id.
  EXPECT_FALSE(registry.Register("a", "t", LuaRef(), "p", ""));
  EXPECT_TRUE(registry.Register("a", "Title A", Function(""), "p", "Ctrl+K"));
  // The id check comes before the shortcut check.
  EXPECT_FALSE(registry.Register("a", "t", Function(""), "p", "bogus"));
  EXPECT_TRUE(log.Has(kLogWarn, "command id already registered: a"));
  EXPECT_FALSE(registry.Register("b", "t", Function(""), "p", "Ctrl+s"));
  EXPECT_TRUE(log.Has(kLogWarn, "command register rejected: invalid shortcut"));
  // The refused command must leave nothing behind: its id is still free for the last registration
  // below.
  EXPECT_FALSE(registry.Register("c", "t", Function(""), "p", "Ctrl+K"));
  EXPECT_TRUE(log.Has(kLogWarn, "command register rejected: duplicate shortcut"));
  EXPECT_TRUE(registry.Register("d", "t", Function(""), "p", "Shift+Ctrl+P"));
  // Written in another order than for "d", but both parse to 12849, so this is a duplicate.
  EXPECT_FALSE(registry.Register("e", "t", Function(""), "p", "Ctrl+Shift+P"));
  EXPECT_TRUE(registry.Register("f", "", Function(""), "q", ""));
  EXPECT_TRUE(registry.Register("g", "", Function(""), "q", ""));  // any number without shortcut
  auto list = registry.List();
  // The accepted ones are a, d, f and g.
  EXPECT_EQ(list.size(), 4u);
  EXPECT_TRUE(registry.Contains("a"));
  EXPECT_FALSE(registry.Contains("c"));
  EXPECT_TRUE(registry.Unregister("a"));
  EXPECT_FALSE(registry.Unregister("a"));
  EXPECT_TRUE(registry.Register("c", "t", Function(""), "p", "Ctrl+K"));  // the chord is free again
}

TEST_F(CommandRegistryFixture, RunReportsTheCallbackResult) {
  LogCapture log;
  ASSERT_TRUE(registry.Register("count", "Count", Function("count = (count or 0) + 1"), "p", ""));
  ASSERT_TRUE(registry.Register("fail", "Fail", Function("error('command broke')"), "p", ""));
  EXPECT_TRUE(registry.Run("count"));
  EXPECT_EQ(Global("count"), 1);
  EXPECT_FALSE(registry.Run("fail"));
  // A raised error makes Run return false and is logged once with its traceback; the command stays
  // registered.
  auto failures = log.WithPrefix("lua callback failed [command:fail]: ");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].text.find("command broke\nstack traceback:"), std::string::npos);
  EXPECT_TRUE(registry.Contains("fail"));
  EXPECT_FALSE(registry.Run("missing"));
  EXPECT_TRUE(log.Has(kLogWarn, "unknown command: missing"));
  EXPECT_EQ(lua_gettop(lua.raw()), 0);
}

TEST_F(CommandRegistryFixture, CommandMayUnregisterItselfWhileRunning) {
  std::vector<LuaRef> results;
  ASSERT_TRUE(lua.RunChunk("return function() unregister_self() ran = 1 end", "self", &results));
  // A lambda that becomes a C function cannot capture, so the registry's address travels as the
  // closure's first upvalue.
  lua_pushlightuserdata(lua.raw(), &registry);
  lua_pushcclosure(lua.raw(), [](lua_State* L) -> int {
    static_cast<CommandRegistry*>(lua_touserdata(L, lua_upvalueindex(1)))->Unregister("self");
    return 0;
  }, 1);
  lua_setglobal(lua.raw(), "unregister_self");
  ASSERT_TRUE(registry.Register("self", "", results.at(0), "p", ""));
  EXPECT_TRUE(registry.Run("self"));
  // Set by the statement after the self-removal, so the running function must outlive the loss of
  // its own registry entry.
  EXPECT_EQ(Global("ran"), 1);
  EXPECT_FALSE(registry.Contains("self"));
}

TEST_F(CommandRegistryFixture, ClosedGateRunsNothingAndLogsNothing) {
  ASSERT_TRUE(registry.Register("count", "", Function("count = (count or 0) + 1"), "p", "Ctrl+P"));
  open = false;
  // Created after the registration, so the capture covers only the calls made behind the closed
  // gate.
  LogCapture log;
  EXPECT_FALSE(registry.Run("count"));
  // The gate is asked before the id is looked up; otherwise this would log an unknown command.
  EXPECT_FALSE(registry.Run("missing"));
  EXPECT_TRUE(log.Records().empty());
  EXPECT_EQ(Global("count"), 0);
}

// A Dear ImGui context without a window, fed key events the way the platform layer does.
class HeadlessUi {
 public:
  HeadlessUi() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Null file names keep ImGui from writing its settings and log files into the working folder.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // NewFrame asserts a valid display size and a built font atlas. Asking for the texture data
    // below builds the atlas, though the pixels themselves are not used.
    io.DisplaySize = ImVec2(640, 480);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~HeadlessUi() { ImGui::DestroyContext(context_); }
  // Only queues the event; the key counts as down or up from the next NewFrame on.
  void Key(ImGuiKey key, bool down) { ImGui::GetIO().AddKeyEvent(key, down); }
  // One frame in which the registry dispatches its shortcuts.
  void Frame(CommandRegistry& registry) {
    // NewFrame has to come first, because it turns the queued events into the key state that the
    // dispatch reads. EndFrame closes the frame without rendering.
    ImGui::NewFrame();
    registry.DispatchShortcuts();
    ImGui::EndFrame();
  }

 private:
  ImGuiContext* context_ = nullptr;
};

TEST_F(CommandRegistryFixture, ShortcutRunsOncePerPress) {
  ASSERT_TRUE(registry.Register("palette", "", Function("palette = (palette or 0) + 1"), "p", "Ctrl+P"));
  ASSERT_TRUE(registry.Register("other", "", Function("other = (other or 0) + 1"), "p", "Ctrl+Shift+P"));
  registry.DispatchShortcuts();  // no context: nothing happens
  HeadlessUi ui;
  ui.Frame(registry);
  // ImGui matches chords against the ImGuiMod_ value, so the modifier is sent in that form besides
  // the physical key.
  ui.Key(ImGuiMod_Ctrl, true);
  ui.Key(ImGuiKey_LeftCtrl, true);
  ui.Frame(registry);
  ui.Key(ImGuiKey_P, true);
  ui.Frame(registry);
  EXPECT_EQ(Global("palette"), 1);
  // 90 frames of 1/60 s are 1.5 s, long enough for ImGui to report repeats, which must not run the
  // command again.
  for (int i = 0; i < 90; ++i) ui.Frame(registry);  // held well past the repeat delay
  EXPECT_EQ(Global("palette"), 1);
  ui.Key(ImGuiKey_P, false);
  ui.Frame(registry);
  ui.Key(ImGuiKey_P, true);
  ui.Frame(registry);
  EXPECT_EQ(Global("palette"), 2);
  ui.Key(ImGuiKey_P, false);
  ui.Frame(registry);
  // With Shift also held only the exact chord fires.
  ui.Key(ImGuiMod_Shift, true);
  ui.Key(ImGuiKey_LeftShift, true);
  ui.Frame(registry);
  ui.Key(ImGuiKey_P, true);
  ui.Frame(registry);
  // Ctrl is still held from above, so P now completes Ctrl+Shift+P; "palette" stays at 2 because
  // its chord lacks Shift.
  EXPECT_EQ(Global("palette"), 2);
  EXPECT_EQ(Global("other"), 1);
  EXPECT_EQ(lua_gettop(lua.raw()), 0);
}

TEST_F(CommandRegistryFixture, PressedShortcutsRunInIdOrder) {
  // "b.cmd" is registered first on purpose, so the result "ab" can only come from the order of the
  // ids.
  ASSERT_TRUE(registry.Register("b.cmd", "", Function("order = (order or '') .. 'b'"), "p", "Ctrl+B"));
  ASSERT_TRUE(registry.Register("a.cmd", "", Function("order = (order or '') .. 'a'"), "p", "Ctrl+A"));
  HeadlessUi ui;
  ui.Frame(registry);
  ui.Key(ImGuiMod_Ctrl, true);
  ui.Key(ImGuiKey_A, true);
  ui.Key(ImGuiKey_B, true);
  ui.Frame(registry);
  lua_getglobal(lua.raw(), "order");
  EXPECT_STREQ(lua_tostring(lua.raw(), -1), "ab");
  lua_pop(lua.raw(), 1);
}

TEST_F(CommandRegistryFixture, EarlierCommandCanPreventALaterOne) {
  lua_pushlightuserdata(lua.raw(), &registry);
  lua_pushcclosure(lua.raw(), [](lua_State* L) -> int {
    static_cast<CommandRegistry*>(lua_touserdata(L, lua_upvalueindex(1)))->Unregister("b.cmd");
    return 0;
  }, 1);
  lua_setglobal(lua.raw(), "drop_b");
  // "a.cmd" runs first by id and removes "b.cmd", whose key went down in the same frame. The
  // dispatch therefore has to check that a command is still registered just before running it.
  ASSERT_TRUE(registry.Register("a.cmd", "", Function("drop_b()"), "p", "Ctrl+A"));
  ASSERT_TRUE(registry.Register("b.cmd", "", Function("b_ran = 1"), "p", "Ctrl+B"));
  HeadlessUi ui;
  ui.Frame(registry);
  ui.Key(ImGuiMod_Ctrl, true);
  ui.Key(ImGuiKey_A, true);
  ui.Key(ImGuiKey_B, true);
  ui.Frame(registry);
  EXPECT_EQ(Global("b_ran"), 0);
}

TEST_F(CommandRegistryFixture, ClosedGateIgnoresPressedShortcuts) {
  ASSERT_TRUE(registry.Register("palette", "", Function("palette = 1"), "p", "Ctrl+P"));
  HeadlessUi ui;
  // The gate closes before any key event, so the press itself falls into a frame in which nothing
  // may run.
  open = false;
  ui.Frame(registry);
  ui.Key(ImGuiMod_Ctrl, true);
  ui.Key(ImGuiKey_P, true);
  ui.Frame(registry);
  EXPECT_EQ(Global("palette"), 0);
}

}  // namespace
}  // namespace drelk
