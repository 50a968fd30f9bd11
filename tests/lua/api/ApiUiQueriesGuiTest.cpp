// The `ui` members for item and window queries, keyboard shortcuts and drag and drop, with
// input injected through ImGui's event queue.
#include <gtest/gtest.h>

#include <cmath>

#include "lua/api/UiTestFixture.h"

namespace drelk {
namespace {

using ApiUiQueriesGui = test::UiFamilyFixture;
using test::ImGuiTestWindow;

// Goes through the Lua stack and leaves it as it was. lua_tointeger gives 0 for nil or a
// non-number, so a global that was never set reads the same as a counter that stayed at zero.
int GlobalInt(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  const int value = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  return value;
}

// Builds a fresh Lua function per case, so `hits` starts at 0 each time and then counts the frames
// in which the shortcut was reported. One press must give one hit or none.
TEST_F(ApiUiQueriesGui, ShortcutsMatchModifiersExactly) {
  // `held` and `key` are the injected input, `shortcut` is the string the script asks about. They
  // vary separately, so that a case can hold more modifiers than the string names.
  struct Case {
    std::vector<ImGuiKey> held;
    ImGuiKey key;
    const char* shortcut;
    int hits;
  };
  // Ctrl and Shift held with S match "Ctrl+Shift+S" but not "Ctrl+S": an extra modifier is a
  // mismatch, not ignored. Naming a modifier twice does no harm, but one placed after the key
  // ("A+Ctrl"), a missing key ("Ctrl+"), a lower-case letter or a function key outside F1 to F12
  // matches nothing.
  const Case cases[] = {
      {{ImGuiMod_Ctrl}, ImGuiKey_S, "Ctrl+S", 1},
      {{ImGuiMod_Ctrl, ImGuiMod_Shift}, ImGuiKey_S, "Ctrl+S", 0},
      {{ImGuiMod_Ctrl, ImGuiMod_Shift}, ImGuiKey_S, "Ctrl+Shift+S", 1},
      {{}, ImGuiKey_S, "s", 0},
      {{}, ImGuiKey_S, "S", 1},
      {{ImGuiMod_Ctrl}, ImGuiKey_S, "Ctrl+", 0},
      {{}, ImGuiKey_A, "+A", 0},
      {{}, ImGuiKey_A, "Cmd+A", 0},
      {{ImGuiMod_Ctrl}, ImGuiKey_A, "A+Ctrl", 0},
      {{ImGuiMod_Shift}, ImGuiKey_A, "Shift+Shift+A", 1},
      {{}, ImGuiKey_F10, "F10", 1},
      {{}, ImGuiKey_F1, "F10", 0},
      {{}, ImGuiKey_F1, "F1", 1},
      {{}, ImGuiKey_F1, "F0", 0},
      {{}, ImGuiKey_F12, "F13", 0},
      {{}, ImGuiKey_GraveAccent, "`", 1},
      {{ImGuiMod_Alt}, ImGuiKey_Slash, "Alt+/", 1},
  };
  for (const Case& c : cases) {
    // The shortcut is pasted between single quotes in Lua source, so a new case containing a quote
    // or backslash would need escaping. `hits = 0` stands outside the returned function and
    // therefore runs once, not every frame.
    const LuaRef fn = Function(std::string("hits = 0\nreturn function() if ui.key_pressed('") + c.shortcut +
                               "') then hits = hits + 1 end end");
    Frames(fn, 6, [&](int frame) {
      // The modifiers go down a frame before the key (0 before 1) and come up two frames after it
      // (4 after 2), so the press lies wholly inside the hold and key order cannot affect the
      // match.
      for (ImGuiKey mod : c.held)
        if (frame == 0 || frame == 4) ImGuiTestWindow::Key(mod, frame == 0);
      if (frame == 1 || frame == 2) ImGuiTestWindow::Key(c.key, frame == 1);
    });
    EXPECT_EQ(GlobalInt(L, "hits"), c.hits) << c.shortcut;
  }
}

// After Alt+1 the release of Alt belongs to the shortcut; without the chord it is seen.
TEST_F(ApiUiQueriesGui, AltChordHidesTheAltRelease) {
  // The second pass is the control: the same keys without the query must show the release, which
  // proves that the input reaches ImGui and that the first pass is not empty.
  for (const bool chord : {true, false}) {
    // Gathered with |= over all six frames, because ImGui reports a release only in the frame
    // where it happens.
    bool released = false;
    const LuaRef fn = Function(chord ? "return function() ui.key_pressed('Alt+1') end" : "return function() end");
    Frames(
        fn, 6,
        [&](int frame) {
          // ImGui tracks the physical key and the modifier as separate keys. The chord is matched
          // on the modifier while the final check asks about LeftAlt, so both are sent; the comma
          // keeps the pair under one `if`.
          if (frame == 0) ImGuiTestWindow::Key(ImGuiKey_LeftAlt, true), ImGuiTestWindow::Key(ImGuiMod_Alt, true);
          if (frame == 1) ImGuiTestWindow::Key(ImGuiKey_1, true);
          if (frame == 2) ImGuiTestWindow::Key(ImGuiKey_1, false);
          if (frame == 3) ImGuiTestWindow::Key(ImGuiKey_LeftAlt, false), ImGuiTestWindow::Key(ImGuiMod_Alt, false);
        },
        // As a query that respects key ownership (ImGui's own Alt handling) sees it.
        [&] { released |= ImGui::IsKeyReleased(ImGuiKey_LeftAlt, ImGuiKeyOwner_NoOwner); });
    EXPECT_EQ(released, !chord) << (chord ? "after the chord" : "without it");
  }
}

// Draws once to learn where the buttons are, then drags between their centres. Exactly one
// delivery may result: the target gets all 4096 bytes in the frame of the release, and the source
// never receives its own payload.
TEST_F(ApiUiQueriesGui, DragAPayloadFromOneButtonOntoAnother) {
  // `drops` is created once by the chunk, so deliveries from all frames pile up in it. The
  // target's entry holds both length and frame number, which lets one string comparison check the
  // data and the timing.
  const LuaRef fn = Function(R"(
    drops = {}
    local big = string.rep('x', 4096)
    return function()
      ui.button('Source')
      source = { ui.item_rect() }
      local a = ui.drag_drop_item('probe', big, 'dragging')
      if a then drops[#drops + 1] = 'source got ' .. #a end
      ui.button('Target')
      target = { ui.item_rect() }
      local b = ui.drag_drop_item('probe', 'from target', 'target')
      if b then drops[#drops + 1] = 'target got ' .. #b .. ' at ' .. ui.frame_count() end
      ui.button('Too big')
      ui.drag_drop_item('probe', big .. 'y', 'too big')
      ui.text('plain text')
      plain = ui.drag_drop_item('probe', 'x', 'x')
      long_type = ui.drag_drop_item(string.rep('t', 32), 'x', 'x')
      empty_type = ui.drag_drop_item('', 'x', 'x')
    end)");
  // The item rectangles exist only after a frame has been drawn. The drag relies on the same
  // layout being repeated in the later frames.
  ASSERT_TRUE(Frames(fn, 1));
  // Reads one element of a global rectangle, whose order is left, top, right, bottom: 1 and 3 are
  // the x values, 2 and 4 the y values. Both the element and the table are popped.
  auto corner = [&](const char* name, int i) {
    lua_getglobal(L, name);
    lua_rawgeti(L, -1, i);
    const auto v = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 2);
    return v;
  };
  const ImVec2 from((corner("source", 1) + corner("source", 3)) / 2, (corner("source", 2) + corner("source", 4)) / 2);
  const ImVec2 to((corner("target", 1) + corner("target", 3)) / 2, (corner("target", 2) + corner("target", 4)) / 2);
  int releaseFrame = 0;
  Frames(fn, 14, [&](int frame) {
    if (frame == 0) ImGuiTestWindow::MouseMove(from.x, from.y);
    if (frame == 1) ImGuiTestWindow::MouseButton(0, true);
    // Seven steps take the pointer from the source at frame 2, through the midpoint at frame 5, to
    // the target at frame 8. The float difference is multiplied before the division by 6, so the
    // steps do not truncate. Frame 9 leaves the pointer resting on the target before the release.
    if (frame >= 2 && frame <= 8)
      ImGuiTestWindow::MouseMove(from.x + (to.x - from.x) * (frame - 2) / 6, from.y + (to.y - from.y) * (frame - 2) / 6);
    if (frame == 10) {
      ImGuiTestWindow::MouseButton(0, false);
      // This callback feeds input before the next ImGui frame starts, so the frame that sees the
      // release has a count one higher than the current one.
      releaseFrame = ImGui::GetFrameCount() + 1;
    }
  });
  host_->Run(R"(
    assert(#drops == 1, table.concat(drops, '; '))
    assert(plain == nil and long_type == nil and empty_type == nil)
  )");
  lua_getglobal(L, "drops");
  lua_rawgeti(L, -1, 1);
  EXPECT_EQ(std::string(lua_tostring(L, -1)), "target got 4096 at " + std::to_string(releaseFrame));
  lua_pop(L, 2);
}

// The 4097-byte payload never starts a drag, so dropping it delivers nothing.
TEST_F(ApiUiQueriesGui, OversizedPayloadIsNotCarried) {
  const LuaRef fn = Function(R"(
    dropped = 0
    return function()
      ui.button('Big'); big = { ui.item_rect() }
      ui.drag_drop_item('probe', string.rep('x', 4097), 'big')
      ui.button('Target'); target = { ui.item_rect() }
      if ui.drag_drop_item('probe', 'y', 'target') then dropped = dropped + 1 end
    end)");
  ASSERT_TRUE(Frames(fn, 1));
  // The rectangle is read again in each frame, and the grab point lies 5 px in from the button's
  // top left corner.
  Frames(fn, 12, [&](int frame) {
    lua_getglobal(L, "big");
    lua_rawgeti(L, -1, 1);
    lua_rawgeti(L, -2, 2);
    const float bx = static_cast<float>(lua_tonumber(L, -2)) + 5, by = static_cast<float>(lua_tonumber(L, -1)) + 5;
    lua_pop(L, 3);
    if (frame == 0) ImGuiTestWindow::MouseMove(bx, by);
    if (frame == 1) ImGuiTestWindow::MouseButton(0, true);
    // Moves straight down in 8 px steps, from 8 px at frame 2 to 40 px at frame 6, towards the
    // target laid out below. The first step already exceeds ImGui's default drag threshold of 6
    // px.
    if (frame >= 2 && frame <= 6) ImGuiTestWindow::MouseMove(bx, by + 8.0f * (frame - 1));
    if (frame == 8) ImGuiTestWindow::MouseButton(0, false);
  });
  EXPECT_EQ(GlobalInt(L, "dropped"), 0);
}

TEST_F(ApiUiQueriesGui, ItemWindowAndTextQueries) {
  // In Lua 1/0 is infinity and 0/0 is NaN, which feed the queries values that are not finite. The
  // closing `dummy` submits an item after the cursor was moved by hand, as ImGui expects before a
  // window ends.
  ASSERT_TRUE(Draw(R"(return function()
    r = {}
    ui.button('Measure me')
    r.rect = { ui.item_rect() }
    r.item = { test_item() }
    r.clicked7 = ui.is_item_clicked(7)
    r.clicked_neg = ui.is_item_clicked(-1)
    r.hover_bad = ui.is_rect_hovered(10, 0, 5, 100)
    r.hover_inf = ui.is_rect_hovered(0, 0, 1/0, 100)
    r.size = { ui.calc_text_size('ab##cd') }
    r.empty = { ui.calc_text_size('') }
    r.font = test_font_size()
    r.window = { ui.window_width(), ui.window_height(), ui.content_width(), ui.content_height() }
    local x, y = ui.get_cursor_screen_pos()
    ui.set_cursor_screen_pos(0/0, 5)
    local x2, y2 = ui.get_cursor_screen_pos()
    r.unmoved = x == x2 and y == y2
    ui.set_cursor_screen_pos(x + 30, y)
    r.moved = select(1, ui.get_cursor_screen_pos()) - x
    ui.dummy(1, 1)
  end)"));
  // item_rect gives two corners while test_item gives position and size, hence the additions.
  // Buttons 7 and -1, a rectangle whose right edge is left of its left edge and an infinite edge
  // all answer false without an error, and a NaN position leaves the cursor where it was.
  host_->Run(R"(
    assert(r.rect[1] == r.item[1] and r.rect[2] == r.item[2] and r.rect[3] == r.item[1] + r.item[3]
           and r.rect[4] == r.item[2] + r.item[4])
    assert(r.clicked7 == false and r.clicked_neg == false and r.hover_bad == false and r.hover_inf == false)
    assert(r.empty[1] == 0 and r.empty[2] == r.font)
    assert(r.window[1] == 800 and r.window[2] == 600 and r.window[3] > 0 and r.window[4] > 0)
    assert(r.unmoved and r.moved == 30)
  )");
  lua_getglobal(L, "r");
  lua_getfield(L, -1, "size");
  lua_rawgeti(L, -1, 1);
  // The last argument, false, makes ImGui measure the text after "##" as well, so the Lua query
  // must return the width of all six characters and not just of "ab".
  EXPECT_FLOAT_EQ(static_cast<float>(lua_tonumber(L, -1)), ImGui::CalcTextSize("ab##cd", nullptr, false).x);
  lua_pop(L, 3);
}

// The arguments are two corners, not a corner and a size: x = 250 lies outside 100 to 200, but
// would be inside a box 200 wide that starts at 100.
TEST_F(ApiUiQueriesGui, RectHoverFollowsTheMouse) {
  const LuaRef fn = Function("return function() inside = ui.is_rect_hovered(100, 100, 200, 150) end");
  Frames(fn, 3, [](int frame) {
    if (frame == 0) ImGuiTestWindow::MouseMove(150, 120);
  });
  host_->Run("assert(inside == true)");
  Frames(fn, 3, [](int frame) {
    if (frame == 0) ImGuiTestWindow::MouseMove(250, 120);
  });
  host_->Run("assert(inside == false)");
}

TEST_F(ApiUiQueriesGui, DoubleClicksAreReportedOnlyOnTheSecondPress) {
  // Generous, so that two presses a few frames apart count as one double click when loaded.
  ImGui::GetIO().MouseDoubleClickTime = 5.0f;
  // The second button records its frame as a negative number, so a report from the wrong item
  // shows up in the same list and spoils the comparison.
  const LuaRef fn = Function(R"(
    frame, doubled = 0, {}
    return function()
      frame = frame + 1
      ui.button('Twice')
      button = { ui.item_rect() }
      if ui.is_item_double_clicked() then doubled[#doubled + 1] = frame end
      ui.button('Elsewhere')
      if ui.is_item_double_clicked() then doubled[#doubled + 1] = -frame end
    end)");
  ASSERT_TRUE(Frames(fn, 1));
  lua_getglobal(L, "button");
  lua_rawgeti(L, -1, 1);
  lua_rawgeti(L, -2, 2);
  const float x = static_cast<float>(lua_tonumber(L, -2)) + 5, y = static_cast<float>(lua_tonumber(L, -1)) + 5;
  lua_pop(L, 3);
  // One click: no double click.
  ASSERT_TRUE(Frames(fn, 4, ClickAt(x, y)));
  EXPECT_TRUE(host_->Run("assert(#doubled == 0, #doubled)"));
  // Far apart in time from the first, a pair of presses: reported once, in the second press's
  // frame, and only by the item under the mouse.
  ImGui::GetIO().MouseClickedTime[0] = -100.0;
  // Restarts the Lua counter so that it can be matched with the callback's `f`. The script
  // increments before it draws, so f = 3, the second press, is seen as frame 4.
  host_->Run("frame = 0");
  // Presses fall at f = 1 and 3, with a release after each. Without the click time set back above,
  // the press at 1 could pair with the earlier single click, since the window is five seconds.
  ASSERT_TRUE(Frames(fn, 6, [&](int f) {
    if (f == 1 || f == 3) test::ImGuiTestWindow::MouseButton(0, true);
    if (f == 2 || f == 4) test::ImGuiTestWindow::MouseButton(0, false);
  }));
  EXPECT_TRUE(host_->Run("assert(#doubled == 1 and doubled[1] == 4, table.concat(doubled, ','))"));
}

TEST_F(ApiUiQueriesGui, FocusWindowFocusesTheChildAndItsRootReportsFocus) {
  // Focus is requested once, in frame 2, from inside the pane. Frame 1 serves as the baseline, and
  // the later frames read the state after the request.
  const LuaRef fn = Function(R"(
    frame = 0
    return function()
      frame = frame + 1
      host_focused = ui.window_focused()
      if ui.begin_child('pane', 200, 100, true) then
        if frame == 2 then ui.focus_window() end
        child_focused = ui.window_focused()
        ui.text('inside')
      end
      ui.end_child()
      if ui.begin_child('other', 200, 100, true) then
        other_focused = ui.window_focused()
      end
      ui.end_child()
    end)");
  ASSERT_TRUE(Frames(fn, 1));
  // Reads ImGui's own navigation window, or an empty name when there is none. ImGui builds a
  // child's name from its parent's name and an id, so the checks search for "pane" instead of
  // comparing whole names.
  const auto navName = [] { return std::string(GImGui->NavWindow ? GImGui->NavWindow->Name : ""); };
  EXPECT_EQ(navName().find("pane"), std::string::npos) << navName();
  ASSERT_TRUE(Frames(fn, 3));
  // The focused child makes every window under the same root report focus (root and child
  // windows): the host and the sibling child too.
  EXPECT_TRUE(host_->Run(
      "assert(child_focused == true and host_focused == true and other_focused == true, "
      "tostring(child_focused) .. tostring(host_focused) .. tostring(other_focused))"));
  // The Lua flags are equal for all three windows, so only this check shows that the pane itself
  // took the focus.
  EXPECT_NE(navName().find("pane"), std::string::npos) << navName();
}

}  // namespace
}  // namespace drelk
