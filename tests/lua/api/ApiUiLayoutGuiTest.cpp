// The `ui` members for layout, child windows, tooltips, tab bars, the style, ID and font
// stacks and the global font size, drawn in a real window.
#include <gtest/gtest.h>

#include <cmath>

#include "lua/api/UiTestFixture.h"

namespace drelk {
namespace {

using ApiUiLayoutGui = test::UiFamilyFixture;

// Reads a Lua global as text and leaves the stack as it was. Strings and numbers give their text,
// as lua_isstring accepts both; other types give their type name in angle brackets, so true and
// false both read "<boolean>" and an unset name reads "<nil>".
std::string Global(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : std::string("<") + luaL_typename(L, -1) + ">";
  lua_pop(L, 1);
  return text;
}

// The guarded cases compare this text whole, behind a prefix, while the quarantine case searches
// for it inside the logged records.
constexpr const char* kRefused = "Plugin pop/end would consume host-owned UI state; ignored";
constexpr const char* kBadCount = "Invalid plugin pop count; ignored";

// Each case runs guarded: what it reports and how many colours stay pushed by the plug-in.
TEST_F(ApiUiLayoutGui, PopCountsAreValidatedAndTruncated) {
  struct Case {
    const char* pops;
    const char* report;  // empty: none
    int left;            // of three pushed colours
  };
  // A fraction is cut towards zero: 2.9 pops two of the three colours and leaves 1, 0.5 pops none.
  // A count that is no number at all acts like a missing one and pops a single colour. NaN,
  // infinity, negative and huge counts are refused with their own message, and 4 is refused whole
  // instead of popping the three that are there.
  const Case cases[] = {
      {"ui.pop_style_color(-1)", kBadCount, 3},   {"ui.pop_style_color(0/0)", kBadCount, 3},
      {"ui.pop_style_color(2e6)", kBadCount, 3},  {"ui.pop_style_color(1/0)", kBadCount, 3},
      {"ui.pop_style_color(0)", "", 3},           {"ui.pop_style_color(0.5)", "", 3},
      {"ui.pop_style_color(2.9)", "", 1},         {"ui.pop_style_color('x')", "", 2},
      {"ui.pop_style_color()", "", 2},            {"ui.pop_style_color(4)", kRefused, 3},
      {"ui.pop_style_color(-0.0)", "", 3},
  };
  std::string script = "results = {}\n";
  // The base depth is read before the guard starts, so `left` counts just this case's colours. A
  // refused pop does not stop the function: it goes on to record `left` and to pop the rest, so
  // the refused pop is the sole thing the guard can report. The message is stored after the
  // guarded call because it is one of its results.
  for (const Case& c : cases)
    script += std::string("do local base = test_stacks()\n") +
              "local ok, message = ui.guarded(function()\n"
              "  for i = 1, 3 do ui.push_style_color('Text', '#fff') end\n  " + c.pops + "\n"
              "  local left = test_stacks() - base\n"
              "  results[#results + 1] = { left = left }\n"
              "  ui.pop_style_color(left)\n"
              "end)\n"
              "results[#results].message = message or '' end\n";
  ASSERT_TRUE(Draw("return function() " + script + " end"));
  lua_getglobal(L, "results");
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    // With the entry on top, the two fields are pushed above it: the message ends at -2 and the
    // count at -1. Popping three removes both and the entry, which leaves `results` on top for the
    // next round. The message is copied into a std::string before that, since Lua owns the
    // characters.
    lua_rawgeti(L, -1, i + 1);
    lua_getfield(L, -1, "message");
    lua_getfield(L, -2, "left");
    const std::string message = lua_tostring(L, -2);
    const int left = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 3);
    // The guard puts its own prefix before a report; a case without a report expects an empty
    // message and no prefix.
    const std::string expected = cases[i].report[0] ? std::string("unbalanced UI state: ") + cases[i].report : "";
    EXPECT_EQ(message, expected) << cases[i].pops;
    EXPECT_EQ(left, cases[i].left) << cases[i].pops;
  }
  lua_pop(L, 1);
}

// Popping deeper than the view pushed fails the render, which the guard quarantines; the
// fixture checks every frame that the host's own colours and IDs are still there.
TEST_F(ApiUiLayoutGui, PoppingHostStateIsRefusedAndQuarantinesTheView) {
  const char* cases[] = {
      "ui.pop_style_color(3)", "ui.pop_style_var()", "ui.pop_font()", "ui.pop_id()", "ui.end_child()",
      "ui.end_tab_bar()", "ui.end_tab_item()",
  };
  hostTabs_ = true;
  for (const char* pop : cases) {
    // A refused pop quarantines the view, so the guard has to forget it before the next case can
    // draw. The log is emptied as well: all the cases expect the same text, and a record left by
    // the previous one would satisfy the search below.
    guard_.Forget("uitest");
    Logger::Instance().Clear();
    errorLog_.ForgetReported();
    EXPECT_FALSE(Draw(std::string("return function() ui.text('x'); ") + pop + " end")) << pop;
    bool reported = false;
    for (const LogEntry& e : Logged(kLogError)) reported |= e.text.find(kRefused) != std::string::npos;
    EXPECT_TRUE(reported) << pop;
  }
}

// The second pop_id runs when 'row' is already gone. ImGui keeps an ID stack per window, so what
// is left there belongs to the child window and not to the plug-in. The guard catches the refusal,
// so end_child still runs and the frame as a whole succeeds.
TEST_F(ApiUiLayoutGui, IdsInAChildPopOnlyWhatTheChildPushed) {
  ASSERT_TRUE(Draw(R"(return function()
    ui.begin_child('pane', 100, 60)
    ui.push_id('row')
    ui.pop_id()
    ok_inside, msg_inside = ui.guarded(function() ui.pop_id() end)
    ui.end_child()
  end)"));
  EXPECT_EQ(Global(L, "ok_inside"), "<boolean>");
  EXPECT_EQ(Global(L, "msg_inside"), std::string("unbalanced UI state: ") + kRefused);
}

TEST_F(ApiUiLayoutGui, StyleColoursVariablesAndFonts) {
  // Names are matched with their case, and a hex colour needs its '#'. A refused push returns
  // false and leaves nothing on the stack, which is why one pop balances four colour pushes and
  // one pop balances three variable pushes. The font scale differs: 0 and -2 still push, with a
  // scale of 1, so those calls need their pop too, and 50 is cut to 10.
  const LuaRef fn = Function(R"(return function()
    r = {}
    r.tab = ui.push_style_color('TabActive', '#fff')
    r.lower = ui.push_style_color('text', '#fff')
    r.dock = ui.push_style_color('DockingPreview', '#fff')
    r.nohash = ui.push_style_color('Text', 'ffffff')
    r.colors = test_stacks()
    ui.pop_style_color()
    r.var_upper = ui.push_style_var('Frame_rounding', 3)
    r.var = ui.push_style_var('frame_rounding', 3, 99)
    r.var_nan = ui.push_style_var('item_spacing', 1, 0/0)
    r.vars = select(2, test_stacks())
    ui.pop_style_var()
    local fonts0 = select(3, test_stacks())
    r.mono = ui.push_font('mono')
    r.mono_font = test_font_size()
    r.other = ui.push_font('Mono')
    ui.pop_font()
    r.fonts_balanced = select(3, test_stacks()) == fonts0
    local base = test_font_size()
    ui.push_font_scale(0); r.scale0 = test_font_size() / base; ui.pop_font()
    ui.push_font_scale(-2); r.scale_neg = test_font_size() / base; ui.pop_font()
    ui.push_font_scale(50); r.scale50 = test_font_size() / base; ui.pop_font()
  end)");
  ASSERT_TRUE(Frames(fn, 1));
  host_->Run(R"(
    assert(r.tab == true and r.lower == false and r.dock == false and r.nohash == false)
    assert(r.var_upper == false and r.var == true and r.var_nan == false)
    assert(r.mono == true and r.other == false and r.fonts_balanced)
    assert(r.scale0 == 1 and r.scale_neg == 1 and math.abs(r.scale50 - 10) < 0.01, r.scale50)
  )");
}

// The previous case shows which pushes are accepted; this one shows where the values land, by
// reading ImGui's style and font between the pushes and the pops. After the pops the old values
// are back, so reading them once Draw returns would be too late.
TEST_F(ApiUiLayoutGui, StyleSlotsAndValuesReachImGui) {
  struct Seen {
    ImVec4 tab;
    float rounding = 0;
    ImFont* font = nullptr;
  } seen;
  // A lambda can become a lua_CFunction only without captures, so the address of `seen` travels as
  // an upvalue. It points into this stack frame, so test_seen may be called only while the test
  // body runs.
  lua_pushlightuserdata(L, &seen);
  lua_pushcclosure(
      L,
      [](lua_State* S) {
        auto* s = static_cast<Seen*>(lua_touserdata(S, lua_upvalueindex(1)));
        s->tab = ImGui::GetStyle().Colors[ImGuiCol_TabSelected];
        s->rounding = ImGui::GetStyle().FrameRounding;
        s->font = ImGui::GetFont();
        return 0;
      },
      1);
  lua_setglobal(L, "test_seen");
  ASSERT_TRUE(Draw(R"(return function()
    ui.push_style_color('TabActive', '#fff')
    ui.push_style_var('frame_rounding', 3, 99)
    ui.push_font('mono')
    test_seen()
    ui.pop_font()
    ui.pop_style_var()
    ui.pop_style_color()
  end)"));
  // The short form '#fff' fills the colour channels and, with no alpha given, comes out opaque.
  EXPECT_EQ(seen.tab.x, 1.0f);
  EXPECT_EQ(seen.tab.w, 1.0f);
  // frame_rounding is a single number, so the second value, 99, has no effect.
  EXPECT_EQ(seen.rounding, 3.0f);
  EXPECT_EQ(seen.font, fonts_.editorRegular);
}

// Zero, negative and non-finite scales fall back to 1, while finite positive ones are held between
// 0.1 and 10: 0.01 becomes 0.1, 2 passes and 50 becomes 10. The script ends by setting the scale
// to 1 again.
TEST_F(ApiUiLayoutGui, WindowFontScaleIsSanitised) {
  std::vector<float> scales;
  lua_pushlightuserdata(L, &scales);
  lua_pushcclosure(
      L,
      [](lua_State* S) {
        static_cast<std::vector<float>*>(lua_touserdata(S, lua_upvalueindex(1)))
            ->push_back(ImGui::GetCurrentWindow()->FontWindowScale);
        return 0;
      },
      1);
  lua_setglobal(L, "test_window_scale");
  ASSERT_TRUE(Draw(R"(return function()
    for _, s in ipairs({ 0, -1, 0/0, 1/0, 0.01, 2, 50 }) do ui.set_window_font_scale(s); test_window_scale() end
    ui.set_window_font_scale(1)
  end)"));
  const std::vector<float> expected = {1, 1, 1, 1, 0.1f, 2, 10};
  EXPECT_EQ(scales, expected);
}

// The global size is kept as a factor on the base size: with a base of 13, a size of 26 gives a
// FontScaleMain of 2. Sizes are held between 8 and 48, and NaN goes back to the base, a factor of
// 1. A font size pushed locally changes ui.font_size but not ui.get_font_size, which stays at 26.
TEST_F(ApiUiLayoutGui, FontSizeFollowsTheBaseSize) {
  fonts_.uiSize = 13.0f;
  ASSERT_TRUE(Draw(R"(return function()
    r = {}
    ui.set_font_size(26); r.m26 = test_scale(); r.g26 = ui.get_font_size()
    ui.set_font_size(4); r.g4 = ui.get_font_size()
    ui.set_font_size(100); r.g100 = ui.get_font_size()
    ui.set_font_size(0/0); r.mnan = test_scale()
    ui.set_font_size(26)
    test_push_font_size(40); r.pushed = ui.font_size(); r.global = ui.get_font_size(); test_pop_font()
    ui.set_font_size(13)
  end)", 1, [&](int) {
    lua_pushcfunction(L, [](lua_State* S) {
      lua_pushnumber(S, ImGui::GetStyle().FontScaleMain);
      return 1;
    });
    lua_setglobal(L, "test_scale");
  }));
  host_->Run(R"(
    assert(r.m26 == 2 and r.g26 == 26 and r.g4 == 8 and r.g100 == 48 and r.mnan == 1)
    assert(r.global == 26 and r.pushed ~= 26, r.pushed)
  )");
  // An infinite size falls back to the base, and the lower limit still applies to that: a base of
  // 6 is raised to 8, so the factor is 8/6. Zero and NaN would make the division useless, so 13
  // stands in for them and the factor is 13/13.
  for (float base : {6.0f, 0.0f, std::nanf("")}) {
    fonts_.uiSize = base;
    ASSERT_TRUE(Draw("return function() ui.set_font_size(1/0); size = ui.get_font_size() end"));
    const float scale = ImGui::GetStyle().FontScaleMain;
    EXPECT_TRUE(std::isfinite(scale)) << base;
    if (base == 6.0f) { EXPECT_FLOAT_EQ(scale, 8.0f / 6.0f); }
    if (base != 6.0f) { EXPECT_FLOAT_EQ(scale, 1.0f) << "a base of " << base << " counts as 13"; }
  }
  ImGui::GetStyle().FontScaleMain = 1.0f;
}

// A separator is one pixel high, and a negative length counts as zero. The splitter's thickness is
// held between 1 and 64, so 0.5 becomes 1 and 100 becomes 64. A splitter of zero or infinite
// length returns 0 and false and takes no room, which the unchanged cursor shows.
TEST_F(ApiUiLayoutGui, SeparatorsAndSplitterSizes) {
  ASSERT_TRUE(Draw(R"(return function()
    ui.separator(0); test_item()
    ui.separator(-3); test_item()
    ui.separator(120); test_item()
    r = {}
    r.a = { ui.splitter('s1', 200, 0.5) }; test_item()
    ui.splitter('s2', 200, 100); test_item()
    local y = select(2, test_cursor())
    r.zero = { ui.splitter('s3', 0, 4) }
    r.inf = { ui.splitter('s4', 1/0, 4) }
    r.moved = select(2, test_cursor()) - y
  end)"));
  // One entry for each test_item call: three separators, then the splitters s1 and s2. The two
  // splitters without a usable length are not probed.
  ASSERT_EQ(probe_.items.size(), 5u);
  EXPECT_EQ(probe_.items[0].GetWidth(), 0.0f);
  EXPECT_EQ(probe_.items[0].GetHeight(), 1.0f);
  EXPECT_EQ(probe_.items[1].GetWidth(), 0.0f);
  EXPECT_EQ(probe_.items[2].GetWidth(), 120.0f);
  EXPECT_EQ(probe_.items[3].GetHeight(), 1.0f);
  EXPECT_EQ(probe_.items[3].GetWidth(), 200.0f);
  EXPECT_EQ(probe_.items[4].GetHeight(), 64.0f);
  host_->Run(R"(
    assert(r.a[1] == 0 and r.a[2] == false and r.zero[1] == 0 and r.zero[2] == false)
    assert(r.inf[1] == 0 and r.moved == 0, r.moved)
  )");
}

// A delta is the movement since the previous frame and not since the press: moving to +10 and then
// to +14 reports 10 and then 4. The release is reported as true in one frame, with a delta of 0.
TEST_F(ApiUiLayoutGui, SplitterDragReportsDeltasAndRelease) {
  const LuaRef fn = Function(R"(
    events = {}
    return function()
      test_cursor()
      local delta, released = ui.splitter('split', 300, 6)
      bar = { test_item() }
      events[#events + 1] = string.format('%g %s', delta, tostring(released))
    end)");
  // The first frame serves to find out where the bar is. Its event is dropped by the reset below,
  // so the six frames that follow give exactly six events.
  ASSERT_TRUE(Frames(fn, 1));
  const ImRect bar = probe_.items[0];
  const float x = bar.GetCenter().x, y = bar.GetCenter().y;
  host_->Run("events = {}");
  Frames(fn, 6, [&](int frame) {
    if (frame == 0) test::ImGuiTestWindow::MouseMove(x, y);
    if (frame == 1) test::ImGuiTestWindow::MouseButton(0, true);
    if (frame == 2) test::ImGuiTestWindow::MouseMove(x, y + 10);
    if (frame == 3) test::ImGuiTestWindow::MouseMove(x, y + 14);
    if (frame == 4) test::ImGuiTestWindow::MouseButton(0, false);
  });
  lua_getglobal(L, "events");
  std::vector<std::string> events;
  for (int i = 1; i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
    lua_rawgeti(L, -1, i);
    events.emplace_back(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  const std::vector<std::string> expected = {"0 false", "0 false", "10 false", "4 false", "0 true", "0 false"};
  EXPECT_EQ(events, expected);
}

// The panel's padding of 12 by 5 goes to the first child and is used up there; the second child
// must not get it again. The other two children check how arguments become ImGui flags: the number
// 1 in the place of the border does not count as true.
TEST_F(ApiUiLayoutGui, ChildWindowsTakeThePanelsPaddingOnce) {
  ASSERT_TRUE(Draw(R"(return function()
    ui.plugin_panel(function()
      ui.begin_child('first', 100, 50); first = { test_window() }; ui.end_child()
      ui.begin_child('second', 100, 50); second = { test_window() }; ui.end_child()
    end, false, 12, 5, 'child')
    ui.begin_child('plain', 80, 40, 1); flags_a = { test_flags() }; ui.end_child()
    ui.begin_child('bordered', 80, 40, true, true, { wheel_scroll = false, horizontal_scrollbar = true })
    flags_b = { test_flags() }; ui.end_child()
  end)", 1, [&](int) {
    // Returns the window flags first and the child flags second, which is the index passed to the
    // `flags` helper below. It has to be called between begin_child and end_child, while the child
    // is the current window.
    lua_pushcfunction(L, [](lua_State* S) {
      const ImGuiWindow* w = ImGui::GetCurrentWindow();
      lua_pushinteger(S, static_cast<lua_Integer>(w->Flags));
      lua_pushinteger(S, static_cast<lua_Integer>(w->ChildFlags));
      return 2;
    });
    lua_setglobal(L, "test_flags");
  }));
  host_->Run(R"(
    assert(first[2] == 12 and first[3] == 5, first[2] .. ',' .. first[3])
    assert(second[2] ~= 12)
  )");
  auto flags = [&](const char* name, int i) {
    lua_getglobal(L, name);
    lua_rawgeti(L, -1, i);
    const auto value = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 2);
    return value;
  };
  EXPECT_EQ(flags("flags_a", 2) & ImGuiChildFlags_Borders, 0) << "only a boolean counts";
  EXPECT_EQ(flags("flags_a", 1) & ImGuiWindowFlags_NoScrollWithMouse, 0);
  EXPECT_NE(flags("flags_b", 2) & ImGuiChildFlags_Borders, 0);
  EXPECT_NE(flags("flags_b", 1) & ImGuiWindowFlags_NoScrollWithMouse, 0);
  EXPECT_NE(flags("flags_b", 1) & ImGuiWindowFlags_HorizontalScrollbar, 0);
  EXPECT_NE(flags("flags_b", 1) & ImGuiWindowFlags_AlwaysVerticalScrollbar, 0);
}

TEST_F(ApiUiLayoutGui, TooltipPaddingFollowsTheFontSize) {
  struct Case {
    float size;
    ImVec2 padding;
  };
  // Half the font size gives half the padding: 8 by 6 becomes 4 by 3.
  for (const Case& c : {Case{17.29f, {8, 6}}, Case{17.29f / 2, {4, 3}}}) {
    // Stays at -1 if no tooltip was drawn, so a missing tooltip fails the comparison. The tooltip
    // is a window of its own and not the current one, hence the search through all windows; the
    // Active test passes over those not drawn in this frame.
    ImVec2 padding(-1, -1);
    Draw("return function() test_push_font_size(" + std::to_string(c.size) +
             ") ui.tooltip('A tip that says something') test_pop_font() end",
         1, {}, [&] {
           for (ImGuiWindow* w : GImGui->Windows)
             if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) padding = w->WindowPadding;
         });
    EXPECT_EQ(padding.x, c.padding.x) << c.size;
    EXPECT_EQ(padding.y, c.padding.y) << c.size;
  }
}

TEST_F(ApiUiLayoutGui, TabsReportOrderCloseAndReorder) {
  // Each tab has a state table that lives across frames, and begin_tab_item writes the tab's place
  // and its open state there. The rectangle is taken straight after that call, before the tab's
  // content becomes the last item.
  const LuaRef fn = Function(R"(
    tabs = { A = {}, B = {}, C = {} }
    log = {}
    return function()
      local open, reordered = ui.begin_tab_bar('bar', 'scroll', 'drag')
      if reordered then log[#log + 1] = 'reordered' end
      if open then
        for _, name in ipairs({ 'A', 'B', 'C' }) do
          local shown, clicked = ui.begin_tab_item(name, tabs[name])
          tabs[name].rect = { test_item() }
          if clicked then log[#log + 1] = 'clicked ' .. name end
          if shown then ui.text('content ' .. name); ui.end_tab_item() end
        end
        ui.end_tab_bar()
      end
    end)");
  ASSERT_TRUE(Frames(fn, 2));
  host_->Run("assert(tabs.A.order == 1 and tabs.B.order == 2 and tabs.C.order == 3 and tabs.A.open == true)");
  // Drag C onto A's place.
  auto rect = [&](const char* name) {
    lua_getglobal(L, "tabs");
    lua_getfield(L, -1, name);
    lua_getfield(L, -1, "rect");
    float v[4];
    for (int i = 0; i < 4; ++i) {
      lua_rawgeti(L, -1, i + 1);
      v[i] = static_cast<float>(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 3);
    // test_item yields a position and a size, while ImRect wants two corners.
    return ImRect(v[0], v[1], v[0] + v[2], v[1] + v[3]);
  };
  const ImRect a = rect("A"), c = rect("C");
  Frames(fn, 12, [&](int frame) {
    const float y = c.GetCenter().y;
    if (frame == 0) test::ImGuiTestWindow::MouseMove(c.Min.x + 4, y);
    if (frame == 1) test::ImGuiTestWindow::MouseButton(0, true);
    // Moves in six equal steps over frames 2 to 7. At frame 7 the fraction is 6/6 and the pointer
    // is at a.Min.x - 4, just past A's left edge. The button is released two frames later, so the
    // bar has settled by then.
    if (frame >= 2 && frame <= 7) test::ImGuiTestWindow::MouseMove(c.Min.x + 4 - (c.Min.x - a.Min.x + 8) * (frame - 1) / 6, y);
    if (frame == 9) test::ImGuiTestWindow::MouseButton(0, false);
  });
  // The script still submits A, B, C in that order, so `order` has to come from the tab's place in
  // the bar.
  host_->Run(R"(
    assert(tabs.C.order == 1 and tabs.A.order == 2 and tabs.B.order == 3,
           tabs.A.order .. tabs.B.order .. tabs.C.order)
    local seen = false
    for _, e in ipairs(log) do seen = seen or e == 'reordered' end
    assert(seen, table.concat(log, ','))
  )");
  // Close the selected tab with its close button at the right end of the tab.
  const ImRect sel = rect("C");
  const float closeX = sel.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() * 0.5f;
  host_->Run("log = {}");
  Frames(fn, 8, ClickAt(closeX, sel.GetCenter().y));
  host_->Run("assert(tabs.C.open == false, tostring(tabs.C.open))");
  host_->Run("for _, e in ipairs(log) do assert(e ~= 'clicked C', 'a closed tab is not clicked') end");
}

// Non-finite numbers never reach the window's layout state.
TEST_F(ApiUiLayoutGui, NonFiniteNumbersLeaveTheWindowFinite) {
  const char* cases[] = {
      "ui.same_line(0/0, 1/0)", "ui.dummy(0/0, 10)", "ui.dummy(1/0, -1/0)", "ui.dummy(1e12, 1e12)",
      "ui.indent(0/0); ui.unindent(0/0)", "ui.indent(1/0); ui.unindent(1/0)",
      "ui.begin_child('c', 0/0, 1/0); ui.end_child()",
      "assert(ui.push_style_var('item_spacing', 0/0, 1) == false)",
      "if ui.push_style_var('frame_padding', 1e9, -1e9) then ui.pop_style_var() end",
  };
  for (const char* code : cases) {
    ASSERT_TRUE(Draw(std::string("return function() ui.text('a'); ") + code + "; ui.text('b') end", 2, {}, [&] {
      const ImGuiWindow* w = ImGui::GetCurrentWindow();
      EXPECT_TRUE(std::isfinite(w->Scroll.y) && std::isfinite(w->ContentSize.x) && std::isfinite(w->ContentSize.y) &&
                  std::isfinite(w->DC.CursorPos.x) && std::isfinite(w->DC.CursorPos.y))
          << code;
      // A width of 1e12 is finite and would pass the checks above, so this one demands that it is
      // cut to about a million.
      EXPECT_LE(w->ContentSize.x, 1000100.0f) << code;
    })) << code;
  }
}

}  // namespace
}  // namespace drelk
