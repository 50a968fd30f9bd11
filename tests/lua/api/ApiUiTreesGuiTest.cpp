// The `ui` tree and selectable rows (geometry, ellipsis, detail, label segments, icons,
// shared identities, the guarded tree_pop), and the popups and menu rows that open from them.
#include <gtest/gtest.h>

#include <cfloat>

#include "lua/api/UiTestFixture.h"

namespace drelk {
namespace {

using ApiUiTreesGui = test::UiFamilyFixture;

// The extent of the vertices of one colour drawn since test_mark().
struct Extent {
  // The limits start inverted, so the first matching vertex sets all four. With no match they stay
  // inverted and `count` is 0, which tells an empty result from a real one.
  float minX = FLT_MAX, maxX = -FLT_MAX, minY = FLT_MAX, maxY = -FLT_MAX;
  int count = 0;
};
// Looks only at vertices added after the mark and compares the whole colour, alpha included. The
// transparent fringe vertices of anti-aliased shapes therefore do not count, which the exact
// vertex counts below depend on.
Extent ExtentOf(const test::UiProbe& probe, ImU32 color) {
  Extent e;
  for (int i = probe.vertexMark; i < probe.drawList->VtxBuffer.Size; ++i) {
    const ImDrawVert& v = probe.drawList->VtxBuffer[i];
    if (v.col != color) continue;
    ++e.count;
    e.minX = std::min(e.minX, v.pos.x);
    e.maxX = std::max(e.maxX, v.pos.x);
    e.minY = std::min(e.minY, v.pos.y);
    e.maxY = std::max(e.maxY, v.pos.y);
  }
  return e;
}

// Full alpha matches what a '#rrggbb' style colour produces, so the result can be compared
// directly with vertex colours.
ImU32 Opaque(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

// Gives label and detail text different colours so that their extents can be measured apart, and
// records four rows with test_item(): a clipped label, a long detail, and a too small and a too
// large height.
TEST_F(ApiUiTreesGui, RowGeometryEllipsisAndDetail) {
  Extent label, detail;
  ImRect rows[4];
  ASSERT_TRUE(Draw(R"(return function()
    ui.push_style_color('Text', '#ff0000')
    ui.push_style_color('TextDisabled', '#00ff00')
    test_mark()
    if ui.tree_node('A label that is far too long for the row it is drawn in', 120) then ui.tree_pop() end
    test_item()
    ui.selectable_icon('item', '', false, 0, 300, nil, nil, nil, nil, 'a detail that is longer than half the row')
    test_item()
    ui.tree_node('short', nil, false, 2); test_item()
    ui.tree_node('tall', nil, false, 10000); test_item()
    ui.pop_style_color(2)
  end)", 1, {}, [&] {
    label = ExtentOf(probe_, Opaque(255, 0, 0));
    detail = ExtentOf(probe_, Opaque(0, 255, 0));
    for (int i = 0; i < 4; ++i) rows[i] = probe_.items[i];
  }));
  const float left = rows[0].Min.x;
  EXPECT_GT(label.count, 0);
  EXPECT_LE(label.maxX, left + 120 + 1) << "the label stops at the row's right edge";
  EXPECT_LE(detail.maxX, rows[1].Min.x + 300 + 1) << "the detail ends at the right edge";
  // The detail may take half of the width left after a 4 px gap: (300 - 4) / 2 = 148, so it starts
  // no earlier than 152 px from the row's left edge, less 1 px of tolerance.
  EXPECT_GE(detail.minX, rows[1].Min.x + 300 - (300 - 4) / 2.0f - 1) << "at most half the space";
  // The requested height is clamped at both ends: 2 is raised to the font size, and 10000 in the
  // next row is cut to 4096.
  EXPECT_FLOAT_EQ(rows[2].GetHeight(), ImGui::GetFontSize());
  EXPECT_FLOAT_EQ(rows[3].GetHeight(), 4096.0f);
}

// Each segment has its own colour, and the background box a third one, so position and size can be
// read from the vertices. A plain string among the segments must be passed over without shifting
// those after it.
TEST_F(ApiUiTreesGui, SegmentsColourAndBoxTheirText) {
  Extent a, box, b;
  float x0 = 0;
  ASSERT_TRUE(Draw(R"(return function()
    test_mark()
    ui.selectable_icon('segments', '', false, 0, 400, nil, nil, nil, nil, nil,
      { { text = 'a', color = '#ff0000' }, 'skipped', { text = 'b', bg_color = '#0000ff', color = '#00ff00' } })
    test_item()
  end)", 1, {}, [&] {
    a = ExtentOf(probe_, Opaque(255, 0, 0));
    box = ExtentOf(probe_, Opaque(0, 0, 255));
    b = ExtentOf(probe_, Opaque(0, 255, 0));
    x0 = probe_.items[0].Min.x;
  }));
  EXPECT_GT(a.count, 0);
  ASSERT_GT(box.count, 0);
  // The box extends past its text by half the inner item spacing on each side; a spacing of 4
  // would give 2 px per side and a box 4 px wider than the "b".
  const float pad = ImGui::GetStyle().ItemInnerSpacing.x * 0.5f;
  EXPECT_NEAR(box.maxX - box.minX, ImGui::CalcTextSize("b").x + 2 * pad, 0.01f);
  EXPECT_NEAR(box.minX, x0 + ImGui::CalcTextSize("a").x, 0.01f) << "the string element is skipped";
  EXPECT_GE(b.minX, box.minX + pad - 1);
  // An empty table draws the label; a table without array entries draws none.
  Extent plain, none;
  ASSERT_TRUE(Draw(R"(return function()
    ui.push_style_color('Text', '#ff00ff')
    test_mark()
    ui.tree_node('plain', nil, false, nil, {})
    ui.pop_style_color()
  end)", 1, {}, [&] { plain = ExtentOf(probe_, Opaque(255, 0, 255)); }));
  ASSERT_TRUE(Draw(R"(return function()
    ui.push_style_color('Text', '#ff00ff')
    test_mark()
    ui.tree_node('hidden', nil, false, nil, { text = 'x' })
    ui.pop_style_color()
  end)", 1, {}, [&] { none = ExtentOf(probe_, Opaque(255, 0, 255)); }));
  // Both rows draw the node's arrow (one triangle) in the text colour.
  EXPECT_GT(plain.count, 3);
  // Exactly three, because a single label character would add four more vertices in this colour. A
  // table with only named fields thus counts as given but empty, and does not fall back to the
  // label.
  EXPECT_EQ(none.count, 3);
}

TEST_F(ApiUiTreesGui, IconsReserveTheirBox) {
  std::vector<Extent> text;
  // The mark is set again before every row, so each report covers that row alone. The four icons
  // are a known glyph, an unknown name, an empty string and the chevron.
  ASSERT_TRUE(Draw(R"(return function()
    ui.push_style_color('Text', '#ffff00')
    for _, icon in ipairs({ 'codicon:folder', 'codicon:no-such-icon', '', 'codicon:chevron-right' }) do
      test_mark()
      ui.tree_node_icon('L', icon, nil, false, nil, 4, nil, 20)
      test_report()
    end
    ui.pop_style_color()
  end)", 1, [&](int) {
    // Installs test_report before the script runs. Lua takes a plain function pointer, so the
    // lambda cannot capture; the vector and the probe travel as upvalues 1 and 2 in the order
    // pushed, and both must stay alive while the script can call it.
    lua_pushlightuserdata(L, &text);
    lua_pushlightuserdata(L, &probe_);
    lua_pushcclosure(
        L,
        [](lua_State* S) {
          auto* out = static_cast<std::vector<Extent>*>(lua_touserdata(S, lua_upvalueindex(1)));
          out->push_back(ExtentOf(*static_cast<test::UiProbe*>(lua_touserdata(S, lua_upvalueindex(2))),
                                  Opaque(255, 255, 0)));
          return 0;
        },
        2);
    lua_setglobal(L, "test_report");
  }));
  ASSERT_EQ(text.size(), 4u);
  // Every row keeps the label at the same place; the known glyph and the chevron add ink.
  EXPECT_GT(text[0].count, text[1].count) << "the folder glyph is drawn";
  // Equal counts show that the unknown name drew no substitute glyph, and the equal right edges
  // checked below show that the label did not move either.
  EXPECT_EQ(text[1].count, text[2].count) << "an unknown name draws nothing but keeps its box";
  EXPECT_GT(text[3].count, text[1].count) << "the chevron is drawn as a polyline";
  EXPECT_FLOAT_EQ(text[1].maxX, text[2].maxX);
}

TEST_F(ApiUiTreesGui, SameLabelRowsShareOpenStateAndTreePopIsGuarded) {
  // `first` keeps the rectangle of the first row only, which is the one clicked. The unmatched
  // tree_pop runs inside ui.guarded in every frame, so its refusal comes back as a result instead
  // of ending the render.
  const LuaRef fn = Function(R"(return function()
    opened = {}
    for i = 1, 2 do
      if ui.tree_node('same') then opened[i] = true; ui.tree_pop() end
      if i == 1 then first = { test_item() } end
    end
    pop_ok, pop_msg = ui.guarded(function() ui.tree_pop() end)
    drawn = (drawn or 0) + 1
  end)");
  ASSERT_TRUE(Frames(fn, 1));
  const ImRect row = probe_.items[0];
  // One frame before the click and eight here make the nine that `drawn` must reach, which proves
  // that the refused pop never cut a frame short. Only the first row is clicked, yet both must end
  // up open.
  EXPECT_TRUE(Frames(fn, 8, ClickAt(row.GetCenter().x, row.GetCenter().y)));
  host_->Run(R"(
    assert(opened[1] == true and opened[2] == true, 'the second row shares the open state')
    assert(pop_ok == false and pop_msg == 'unbalanced UI state: Plugin pop/end would consume host-owned UI state; ignored')
    assert(drawn == 9)
  )");
  // The refusal is handed to the guarded caller and must not also appear in the error log.
  EXPECT_TRUE(Logged(kLogError).empty());
}

TEST_F(ApiUiTreesGui, SelectableRowsReportClicks) {
  // `selected == true` turns the unset global into false for the first frames. The click result
  // feeds back into it, so the row is then drawn selected and must not report the click again.
  const LuaRef fn = Function(R"(return function()
    if ui.selectable_icon('row', 'codicon:folder', selected == true) then clicks = (clicks or 0) + 1; selected = true end
    row = { test_item() }
    spacing = ui.tree_label_spacing()
  end)");
  ASSERT_TRUE(Frames(fn, 1));
  const ImRect row = probe_.items[0];
  Frames(fn, 5, ClickAt(row.GetCenter().x, row.GetCenter().y));
  host_->Run("assert(clicks == 1 and selected == true)");
  host_->Run("assert(spacing > 0)");
}

// Opens two popups in turn from their buttons. The first is placed by item position near the top
// of the window, the second is a menu whose disabled row must neither answer nor close it.
TEST_F(ApiUiTreesGui, PopupsMenusAndModals) {
  const LuaRef fn = Function(R"(
    picked = {}
    return function()
      ui.text('top line')
      if ui.button('Open') then ui.open_popup('context') end
      button = { ui.item_rect() }
      if ui.begin_popup('context', nil, 'item_above') then
        popup = { test_window_pos() }
        ui.text('inside')
        ui.end_popup()
      end
      if ui.button('Menu') then ui.open_popup('menu') end
      menu_button = { ui.item_rect() }
      if ui.begin_popup('menu', 'menu') then
        if ui.menu_item('Enabled', 'Ctrl+E', true) then picked[#picked + 1] = 'enabled' end
        enabled_row = { ui.item_rect() }
        if ui.menu_item('Disabled', '', false) then picked[#picked + 1] = 'disabled' end
        disabled_row = { ui.item_rect() }
        ui.end_popup()
      end
      refused = select(2, ui.guarded(function() ui.end_popup() end))
      scroll = { ui.get_scroll_y(), ui.get_scroll_max_y() }
    end)");
  // Called between begin_popup and end_popup, where the current window is the popup, so it returns
  // the popup's position and not the host's.
  lua_pushcfunction(L, [](lua_State* S) {
    const ImVec2 at = ImGui::GetWindowPos();
    lua_pushnumber(S, at.x);
    lua_pushnumber(S, at.y);
    return 2;
  });
  lua_setglobal(L, "test_window_pos");
  ASSERT_TRUE(Frames(fn, 1));
  // Turns a stored rectangle into a point to click: 10, 20, 110, 40 gives (60, 30). A missing
  // table is recorded with ADD_FAILURE, because the fatal ASSERT macros return nothing and cannot
  // be used in a function that returns a value.
  auto center = [&](const char* name) {
    lua_getglobal(L, name);
    float v[4] = {0, 0, 0, 0};
    if (!lua_istable(L, -1)) {
      ADD_FAILURE() << name << " was never drawn";
      lua_pop(L, 1);
      return ImVec2(0, 0);
    }
    for (int i = 0; i < 4; ++i) {
      lua_rawgeti(L, -1, i + 1);
      v[i] = static_cast<float>(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return ImVec2((v[0] + v[2]) / 2, (v[1] + v[3]) / 2);
  };
  const ImVec2 open = center("button");
  ASSERT_TRUE(Frames(fn, 5, ClickAt(open.x, open.y)));
  host_->Run(R"(
    assert(popup, 'the popup opened')
    local sp = 4
    assert(popup[2] >= 0, 'kept inside the work area: ' .. popup[2])
    assert(refused == 'unbalanced UI state: Plugin pop/end would consume host-owned UI state; ignored', refused)
    assert(scroll[1] == 0 and scroll[2] >= 0)
  )");
  // Close the popup with a click outside, open the menu, click the disabled row, then the
  // enabled one.
  ASSERT_TRUE(Frames(fn, 5, ClickAt(700, 550)));
  const ImVec2 menu = center("menu_button");
  ASSERT_TRUE(Frames(fn, 5, ClickAt(menu.x, menu.y)));
  // The row's rectangle exists only once the menu has been drawn, so it has to be read after the
  // click that opens it.
  const ImVec2 disabled = center("disabled_row");
  ASSERT_TRUE(Frames(fn, 5, ClickAt(disabled.x, disabled.y)));
  const ImVec2 enabled = center("enabled_row");
  // This click can only succeed if the menu survived the one on the disabled row, so the single
  // 'enabled' entry checked next covers both behaviours.
  ASSERT_TRUE(Frames(fn, 5, ClickAt(enabled.x, enabled.y)));
  host_->Run("assert(#picked == 1 and picked[1] == 'enabled', table.concat(picked, ','))");
}

// test_window_rect(): the current window's position and size.
int PushWindowRect(lua_State* S) {
  // Gives position and size, unlike ui.item_rect, which gives two corners; the scripts therefore
  // add elements 1 and 3 to get the right edge. Inside a child or a modal the current window is
  // that inner one.
  const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  lua_pushnumber(S, at.x);
  lua_pushnumber(S, at.y);
  lua_pushnumber(S, size.x);
  lua_pushnumber(S, size.y);
  return 4;
}

TEST_F(ApiUiTreesGui, AModalOpensCentredAndClosesFromInside) {
  // `modal` is cleared in every frame before the popup is tried, so afterwards it tells whether
  // the last frame drew it. `shown` is never reset and counts all the frames that did.
  const LuaRef fn = Function(R"(
    shown = 0
    return function()
      if ui.button('Ask') then ui.open_popup('Confirm') end
      ask = { ui.item_rect() }
      modal = nil
      if ui.begin_popup_modal('Confirm') then
        shown = shown + 1
        modal = { test_window_rect() }
        ui.text('Really?')
        if ui.button('Yes') then ui.close_current_popup() end
        yes = { ui.item_rect() }
        ui.end_popup()
      end
    end)");
  lua_pushcfunction(L, &PushWindowRect);
  lua_setglobal(L, "test_window_rect");
  ASSERT_TRUE(Frames(fn, 1));
  // A missing global skips the loop and gives (0, 0). After each pop the table is on top of the
  // stack again, which is why the loop can test it there every time.
  auto center = [&](const char* name) {
    lua_getglobal(L, name);
    float v[4] = {0, 0, 0, 0};
    for (int i = 0; lua_istable(L, -1) && i < 4; ++i) {
      lua_rawgeti(L, -1, i + 1);
      v[i] = static_cast<float>(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return ImVec2((v[0] + v[2]) / 2, (v[1] + v[3]) / 2);
  };
  const ImVec2 ask = center("ask");
  // An auto-sized window is measured from its contents in one frame and fitted in a later one, so
  // several frames pass before size and centre are compared. For an 800 by 600 area the centre is
  // 400, 300.
  ASSERT_TRUE(Frames(fn, 6, ClickAt(ask.x, ask.y)));
  // Centred on the work area whatever its fitted size, and without a close button.
  host_->Run(R"(
    assert(modal, 'the modal opened')
    local cx, cy = modal[1] + modal[3] / 2, modal[2] + modal[4] / 2
    assert(math.abs(cx - 400) <= 1 and math.abs(cy - 300) <= 1, cx .. ',' .. cy)
    assert(modal[3] < 400 and modal[4] < 300, 'fitted to its contents: ' .. modal[3] .. 'x' .. modal[4])
  )");
  // Looked up by name because the window's flags cannot be read from Lua. The result is null if
  // the modal was never created, so it is checked before use.
  ImGuiWindow* window = ImGui::FindWindowByName("Confirm");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->HasCloseButton);
  EXPECT_TRUE(window->Flags & ImGuiWindowFlags_AlwaysAutoResize);
  const ImVec2 yes = center("yes");
  ASSERT_TRUE(Frames(fn, 5, ClickAt(yes.x, yes.y)));
  host_->Run("assert(modal == nil, 'closed by its own button') kept = shown");
  // Closed, it stays closed.
  ASSERT_TRUE(Frames(fn, 2));
  // An unchanged `shown` proves that the modal was not drawn in either of the two extra frames,
  // not merely absent from the last one.
  host_->Run("assert(modal == nil and shown == kept)");
}

TEST_F(ApiUiTreesGui, ScrollHereBringsTheCursorLineToTheBottom) {
  const LuaRef fn = Function(R"(
    frame = 0
    return function()
      frame = frame + 1
      if ui.begin_child('list', 300, 120, true) then
        for i = 1, 60 do
          ui.text('line ' .. i)
          if i == 30 then
            line = { ui.item_rect() }
            if frame == 2 then ui.set_scroll_here_y() end
          end
        end
        window = { test_window_rect() }
        scroll_y = ui.get_scroll_y()
      end
      ui.end_child()
    end)");
  lua_pushcfunction(L, &PushWindowRect);
  lua_setglobal(L, "test_window_rect");
  ASSERT_TRUE(Frames(fn, 1));
  host_->Run("assert(scroll_y == 0)");
  // Runs frames 2 to 4. ImGui applies a scroll request when the window next begins, so `line` and
  // `scroll_y` have to come from a frame after the request.
  ASSERT_TRUE(Frames(fn, 3));
  // Line 30's bottom now lies at the child's bottom edge, within the window padding.
  host_->Run(R"(
    assert(scroll_y > 0, scroll_y)
    local bottom = window[2] + window[4]
    assert(line[4] <= bottom and line[4] >= bottom - 20, line[4] .. ' vs ' .. bottom)
  )");
}

// A render that raises inside its popup fails; the guard closes the popup it began.
TEST_F(ApiUiTreesGui, AFailingRenderClosesItsPopup) {
  // The error in frame 3 comes after begin_popup and before end_popup, so the script itself never
  // closes the popup. Frames 1 and 2 show that it works until then.
  const LuaRef fn = Function(R"(
    frame = 0
    return function()
      frame = frame + 1
      if frame == 1 then ui.open_popup('doomed') end
      if ui.begin_popup('doomed') then
        ui.text('about to fail')
        if frame == 3 then error('inside the popup') end
        ui.end_popup()
      end
    end)");
  EXPECT_TRUE(Frames(fn, 2));
  EXPECT_FALSE(Frames(fn, 1));
  // Starts as true, so the test also fails if the callback below never runs. The empty render
  // keeps the failing script from touching the popup again.
  bool open = true;
  Frames(Function("return function() end"), 1, {}, [&] { open = ImGui::IsPopupOpen("doomed"); });
  EXPECT_FALSE(open);
}

// Overlays sit in a corner of the work area, their sizes and margins clamped to it.
TEST_F(ApiUiTreesGui, OverlaysArePlacedAndClamped) {
  // `call` is the argument list pasted into ui.begin_overlay: name, corner, width, height, then
  // horizontal and vertical margin.
  struct Case {
    const char* call;
    ImVec2 pos;  // expected top-left; x < 0: not checked
    float width;
  };
  const float W = kWidth;
  // With a width of 800, top_right gives x = 800 - 10 - 100 = 690. In the third case the width is
  // cut to half, 400, and the margin to a quarter, 200, so x = 800 - 200 - 400 = 200. An unknown
  // corner falls back to the top left, and a NaN width becomes 1.
  const Case cases[] = {
      {"'a', 'top_left', 100, 50, 10, 20", {10, 20}, 100},
      {"'b', 'top_right', 100, 50, 10, 20", {W - 10 - 100, 20}, 100},
      {"'c', 'bottom_right', 1e9, 50, 1e9, 0", {W / 4, -1}, W - W / 2},
      {"'d', 'somewhere', 0/0, 50, 0, 0", {0, 0}, 1},
  };
  for (const Case& c : cases) {
    ImVec2 pos(-1, -1), size;
    // test_overlay runs between begin and end, where the overlay is the current window, and writes
    // to the two locals through upvalues. Every frame overwrites them, so the checks see the last
    // of the three.
    Draw(std::string("return function() ui.begin_overlay(") + c.call + ") test_overlay() ui.end_overlay() end", 3,
         [&](int) {
           lua_pushlightuserdata(L, &pos);
           lua_pushlightuserdata(L, &size);
           lua_pushcclosure(
               L,
               [](lua_State* S) {
                 *static_cast<ImVec2*>(lua_touserdata(S, lua_upvalueindex(1))) = ImGui::GetWindowPos();
                 *static_cast<ImVec2*>(lua_touserdata(S, lua_upvalueindex(2))) = ImGui::GetWindowSize();
                 return 0;
               },
               2);
           lua_setglobal(L, "test_overlay");
         });
    // A 1-pixel request gets ImGui's own smallest window (a few pixels), never a NaN.
    if (c.width > 1)
      EXPECT_FLOAT_EQ(size.x, c.width) << c.call;
    else
      EXPECT_TRUE(size.x >= 1 && size.x <= 8) << size.x;
    EXPECT_FLOAT_EQ(pos.x, c.pos.x) << c.call;
    if (c.pos.y >= 0) { EXPECT_FLOAT_EQ(pos.y, c.pos.y) << c.call; }
  }
  // An end without a begun overlay, or inside a child, is refused.
  ASSERT_TRUE(Draw(R"(return function()
    refused = select(2, ui.guarded(function() ui.end_overlay() end))
    ui.begin_child('c', 50, 50)
    in_child = select(2, ui.guarded(function() ui.end_overlay() end))
    ui.end_child()
  end)"));
  host_->Run(R"(
    local m = 'unbalanced UI state: Plugin pop/end would consume host-owned UI state; ignored'
    assert(refused == m and in_child == m, tostring(refused))
  )");
}

// A list of 100 rows of 20 px in a 200 px child without padding: 10 visible, 90 at most first.
TEST_F(ApiUiTreesGui, VirtualRowsFollowKeysTargetsAndLimits) {
  // `state` lives outside the returned function because virtual_rows keeps its position there
  // between frames. The range passed to the callback is half open, so the loop stops at last - 1.
  // The padding is zero while the child begins, which leaves the full 200 px for exactly ten rows.
  const LuaRef fn = Function(R"(
    state = {}
    calls = {}
    count = 100
    return function()
      ui.push_style_var('window_padding', 0, 0)
      ui.begin_child('list', 300, 200)
      ui.pop_style_var()
      ui.claim_wheel()  -- the rows follow the wheel, not ImGui's own window scroll
      ok, msg = ui.virtual_rows(state, count, 20, function(first, last)
        calls[#calls + 1] = first .. ',' .. last
        for i = first, last - 1 do ui.text('row ' .. i) end
      end)
      max_y = ui.get_scroll_max_y()
      ui.end_child()
    end)");
  ASSERT_TRUE(Frames(fn, 2));
  host_->Run("assert(ok == true and msg == '' and state.first == 0 and calls[#calls] == '0,10', calls[#calls])");
  // Focus the list with a click, then turn the wheel by 0.3 notches (1.5 rows) twice.
  Frames(fn, 4, ClickAt(100, 100));
  Frames(fn, 2, [](int frame) {
    if (frame == 0) ImGui::GetIO().AddMouseWheelEvent(0, -0.3f);
  });
  // 1.5 rows down moves one whole row and keeps the half in `_wheel` as -0.5. The second turn adds
  // up to 2 rows, so `first` goes from 1 to 3 and nothing is left over.
  host_->Run("assert(state.first == 1 and math.abs(state._wheel + 0.5) < 1e-6, state.first .. ' ' .. state._wheel)");
  Frames(fn, 2, [](int frame) {
    if (frame == 0) ImGui::GetIO().AddMouseWheelEvent(0, -0.3f);
  });
  host_->Run("assert(state.first == 3 and math.abs(state._wheel) < 1e-6, state.first .. ' ' .. state._wheel)");
  Frames(fn, 3, [](int frame) {
    if (frame == 0 || frame == 1) test::ImGuiTestWindow::Key(ImGuiKey_End, frame == 0);
  });
  // The last valid start is 100 - 10 = 90, so End shows rows 90 to 99. The key reaches the list
  // because of the earlier click.
  host_->Run("assert(state.first == 90 and calls[#calls] == '90,100', state.first .. ' ' .. calls[#calls])");
  // A script jumps to a row by setting `target`; the next draw uses it and clears it, so it does
  // not hold the list in place afterwards.
  host_->Run("state.target = 85");
  Frames(fn, 2);
  host_->Run("assert(state.first == 85 and state.target == nil)");
  // A page down from 85 would run past the end, so it stops at 90, just as the oversized target
  // below does.
  Frames(fn, 3, [](int frame) {
    if (frame == 0 || frame == 1) test::ImGuiTestWindow::Key(ImGuiKey_PageDown, frame == 0);
  });
  host_->Run("assert(state.first == 90, state.first)");
  host_->Run("state.target = 1e9");
  Frames(fn, 2);
  host_->Run("assert(state.first == 90)");
  // Ten million rows: the spacer stops at a million pixels and the last row is reachable.
  host_->Run("count = 1e7; state.target = 1e9");
  // At 20 px each, the rows would need 200 million pixels. The spacer is limited to 1,000,000, so
  // the scroll range is 999,800, while `first` still reaches 9,999,990: the row position cannot be
  // derived from the pixel scroll alone.
  Frames(fn, 3);
  host_->Run(R"(
    assert(state.first == 1e7 - 10, state.first)
    assert(math.abs(max_y - (1e6 - 200)) < 1, max_y)
    assert(calls[#calls] == '9999990,10000000', calls[#calls])
  )");
}

TEST_F(ApiUiTreesGui, VirtualRowsRejectBadCountsAndHeights) {
  // The rejected pairs are a fractional, a negative and a NaN count, then a height below 1 and one
  // above 4096. A count of zero is valid and still calls the callback, with an empty range. An
  // error raised in the callback comes back as false and its message.
  ASSERT_TRUE(Draw(R"(return function()
    called = 0
    results = {}
    for _, args in ipairs({ { 2.5, 20 }, { -1, 20 }, { 0/0, 20 }, { 10, 0.5 }, { 10, 5000 } }) do
      local ok, msg = ui.virtual_rows({}, args[1], args[2], function() called = called + 1 end)
      results[#results + 1] = tostring(ok) .. ':' .. msg
    end
    zero = {}
    ui.virtual_rows({}, 0, 20, function(a, b) zero = { a, b } end)
    fail_ok, fail_msg = ui.virtual_rows({}, 5, 20, function() error('row source broke', 0) end)
  end)"));
  // `called` stays 0 because bad arguments are refused before the callback is reached. `zero`
  // starts as an empty table, so finding 0 in it shows that its callback did run.
  host_->Run(R"(
    assert(called == 0)
    for _, r in ipairs(results) do
      assert(r == 'false:virtual_rows: expected an exact nonnegative row count and row height 1..4096px', r)
    end
    assert(zero[1] == 0 and zero[2] == 0)
    assert(fail_ok == false and fail_msg == 'row source broke', fail_msg)
  )");
}

}  // namespace
}  // namespace drelk
