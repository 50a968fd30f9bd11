// The `ui` members for custom drawing: draw-list channel splits guarded against nesting and
// the host's own channels, rectangles drawn in channel order, and the canvas input members
// (pointer snapshot, wheel ownership, scrolling, cursor shapes, the invisible button, style
// queries and the line).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "lua/api/UiTestFixture.h"

namespace drelk {
namespace {

using ApiUiDrawListGui = test::UiFamilyFixture;
using test::ImGuiTestWindow;

// Two tests compare this with the whole message, so the prefix counts as much as the tail. It is
// pasted into single-quoted Lua strings and must therefore hold no quote or backslash.
constexpr const char* kNested = "unbalanced UI state: Invalid or nested plugin draw-channel split; ignored";

// A refused split does not stop the render function. It returns, the code after it runs, and
// ui.guarded hands back the message as its second result once the function ends. That is why
// r.kept and the r.after values can be read behind a refused call.
TEST_F(ApiUiDrawListGui, SplitsAndChannelsAreChecked) {
  // The counts 0, 65 and -1 lie just outside the accepted range, while 64 with channel 63 is its
  // upper end. With two channels, index 2 is one too high. The fraction 2.5 goes through pcall
  // because a wrong argument type raises directly instead of being reported as unbalanced state.
  ASSERT_TRUE(Draw(R"(return function()
    r = {}
    r.nested = { ui.guarded(function() ui.dl_split(2); ui.dl_split(3); r.kept = test_channels(); ui.dl_merge() end) }
    for _, n in ipairs({ 0, 65, -1 }) do
      r['count' .. n] = select(2, ui.guarded(function() ui.dl_split(n); r['after' .. n] = test_channels() end))
    end
    r.fraction = select(2, pcall(ui.dl_split, 2.5))
    r.index = select(2, ui.guarded(function() ui.dl_split(2); ui.dl_channel(2); ui.dl_merge() end))
    r.merged = test_channels()
    r.ok = { ui.guarded(function() ui.dl_split(64); ui.dl_channel(63); ui.dl_channel(0); ui.dl_merge() end) }
  end)"));
  // The literal needs its own delimiter, since the Lua text contains a closing parenthesis
  // followed by a double quote, which would end a plain raw string early. A channel count of 2 in
  // r.kept shows that the first split survived the refused second one; 1 means the list is not
  // split.
  host_->Run(std::string(R"lua(
    local nested = ')lua") + kNested + R"lua('
    assert(r.nested[1] == false and r.nested[2] == nested and r.kept == 2, tostring(r.nested[2]))
    assert(r.count0 == nested and r.count65 == nested and r['count-1'] == nested)
    assert(r.after0 == 1 and r.after65 == 1)
    assert(r.fraction:find("bad argument #1 to 'ui.dl_split' (integer expected, got number)", 1, true), r.fraction)
    assert(r.index == 'unbalanced UI state: Invalid plugin draw-channel index; ignored', r.index)
    assert(r.merged == 1 and r.ok[1] == true)
  )lua");
}

// The host split its draw list before the view drew: the view may neither switch nor merge
// those channels, nor split again; the fixture checks the host's channels every frame.
TEST_F(ApiUiDrawListGui, HostChannelsAreNotTheViews) {
  // This has to be set before Draw, so that the list is already split when the render function
  // starts.
  hostChannels_ = true;
  // Each call gets a guard of its own, so that each refusal is captured separately.
  ASSERT_TRUE(Draw(R"(return function()
    r = {}
    r.channel = select(2, ui.guarded(function() ui.dl_channel(1) end))
    r.merge = select(2, ui.guarded(function() ui.dl_merge() end))
    r.split = select(2, ui.guarded(function() ui.dl_split(2) end))
  end)"));
  // Switching and merging are refused as touching host-owned state. Splitting gets the
  // nested-split message instead, because the list is already split, no matter by whom.
  host_->Run(std::string(R"(
    local refused = 'unbalanced UI state: Plugin pop/end would consume host-owned UI state; ignored'
    assert(r.channel == refused and r.merge == refused, tostring(r.channel))
    assert(r.split == ')") + kNested + "')");
}

TEST_F(ApiUiDrawListGui, HigherChannelsCoverLowerOnesAndColoursAreChecked) {
  // Red is drawn first but into channel 1; green and blue go into channel 0. Merging joins the
  // channels by index, so the final order is green, blue, red. The last three rectangles have
  // colours that cannot be read: a name without '#', a table with a text element, and nil. They
  // raise nothing, or Draw would not succeed.
  ASSERT_TRUE(Draw(R"(return function()
    ui.dl_split(2)
    ui.dl_channel(1)
    ui.dl_rect_filled(10, 10, 60, 60, '#ff0000')
    ui.dl_channel(0)
    ui.dl_rect_filled(20, 20, 70, 70, { 0, 1, 0 }, '4')
    ui.dl_rect(5, 5, 80, 80, '#0000ff')
    ui.dl_merge()
    red, green, blue = test_draw_order(0xff0000), test_draw_order(0x00ff00), test_draw_order(0x0000ff)
    ui.dl_rect_filled(0, 0, 10, 10, 'white')
    ui.dl_rect_filled(0, 0, 10, 10, { 1, 'x' })
    ui.dl_rect_filled(0, 0, 10, 10, nil)
    white = test_draw_order(0xffffff)
  end)"));
  // The checks against 0 are needed because a colour that was not found gives -1, and red would
  // then count as higher than a rectangle that was not drawn at all.
  host_->Run("assert(green >= 0 and blue >= 0 and red > green and red > blue, red .. ' ' .. green .. ' ' .. blue)");
  host_->Run("assert(white == -1)");
}

// A rounding or thickness that is not a finite number takes its default: square corners, a
// one-pixel outline.
TEST_F(ApiUiDrawListGui, RoundingAndThicknessThatAreNotFiniteTakeTheirDefaults) {
  // Returns two values to Lua: how many vertices were added since the last test_mark, and whether
  // all their positions are finite. The lambda captures nothing, as a plain C function requires,
  // and so reaches the probe through CurrentUiProbe.
  lua_register(L, "test_vertices", [](lua_State* S) {
    const test::UiProbe& probe = *test::CurrentUiProbe();
    const ImDrawList* list = probe.drawList;
    bool finite = true;
    // Starting at the mark leaves out earlier shapes, so each count belongs to one rectangle only.
    for (int i = probe.vertexMark; i < list->VtxBuffer.Size; ++i)
      finite = finite && std::isfinite(list->VtxBuffer[i].pos.x) && std::isfinite(list->VtxBuffer[i].pos.y);
    lua_pushinteger(S, list->VtxBuffer.Size - probe.vertexMark);
    lua_pushboolean(S, finite);
    return 2;
  });
  // In Lua 0/0 is NaN and 1/0 is infinity. test_mark comes before each shape, and the first fill
  // and the first outline, drawn without the optional arguments, are the references for the
  // others.
  ASSERT_TRUE(Draw(R"(return function()
    r = {}
    test_mark(); ui.dl_rect_filled(10, 10, 60, 60, '#f00'); r.square = test_vertices()
    test_mark(); ui.dl_rect_filled(10, 10, 60, 60, '#f00', 0/0); r.nan = test_vertices()
    test_mark(); ui.dl_rect_filled(10, 10, 60, 60, '#f00', 1/0); r.inf = test_vertices()
    test_mark(); ui.dl_rect(10, 10, 60, 60, '#f00'); r.outline, r.outline_finite = test_vertices()
    test_mark(); ui.dl_rect(10, 10, 60, 60, '#f00', 0/0, 0/0); r.nan_outline, r.nan_finite = test_vertices()
    test_mark(); ui.dl_rect(10, 10, 60, 60, '#f00', -1/0, 1/0); r.inf_outline, r.inf_finite = test_vertices()
  end)"));
  // Rounded corners add arc points, so a vertex count equal to the plain call shows that the
  // corners stayed square. The finiteness check covers the thickness, which would otherwise carry
  // NaN or infinity into the positions.
  host_->Run(R"(
    assert(r.nan == r.square and r.inf == r.square, r.square .. ' ' .. r.nan .. ' ' .. r.inf)
    assert(r.outline_finite and r.nan_finite and r.inf_finite)
    assert(r.nan_outline == r.outline and r.inf_outline == r.outline, r.outline .. ' ' .. r.nan_outline .. ' ' .. r.inf_outline)
  )");
}

// A split the view leaves behind is merged for it, in channel order, with a report: in its own
// window by the guard, in a child of its own by end_child, where both rectangles are kept.
TEST_F(ApiUiDrawListGui, UnmergedSplitsAreMergedAndReported) {
  // The function raises no error of its own; the split left open is enough to make the draw count
  // as failed.
  EXPECT_FALSE(Draw("return function() ui.dl_split(2); ui.dl_channel(1); ui.dl_rect_filled(0, 0, 9, 9, '#f00') end"));
  bool reported = false;
  for (const LogEntry& e : Logged(kLogError)) reported |= e.text.find("Unclosed plugin draw channels") != std::string::npos;
  EXPECT_TRUE(reported);

  // The second half must start afresh. The first failure must not keep the view from drawing, the
  // old record must not satisfy the second search, and the same message must be allowed into the
  // log again.
  guard_.Forget("uitest");
  Logger::Instance().Clear();
  errorLog_.ForgetReported();
  int red = -1, green = -1;
  ImDrawList* child = nullptr;
  // The closure writes through a pointer to a local variable, so it may only be called while this
  // test body is running. The Lua code calls it between begin_child and end_child, where the
  // current draw list is the child's.
  lua_pushlightuserdata(L, &child);
  lua_pushcclosure(
      L,
      [](lua_State* S) {
        *static_cast<ImDrawList**>(lua_touserdata(S, lua_upvalueindex(1))) = ImGui::GetWindowDrawList();
        return 0;
      },
      1);
  lua_setglobal(L, "test_child_list");
  // Red goes into channel 1 before green goes into channel 0, and end_child arrives with the split
  // still open. Had the merge kept call order, red would come out first.
  EXPECT_FALSE(Draw(R"(return function()
    ui.begin_child('painted', 200, 120)
    test_child_list()
    local x, y = ui.get_cursor_screen_pos()
    ui.dl_split(2)
    ui.dl_channel(1)
    ui.dl_rect_filled(x, y, x + 50, y + 50, '#ff0000')
    ui.dl_channel(0)
    ui.dl_rect_filled(x + 10, y + 10, x + 60, y + 60, '#00ff00')
    ui.end_child()
  end)",
                    1, {}, [&] {
                      // A failed ASSERT leaves only this lambda. The test would go on with red and
                      // green still at -1, which the check on green below then catches.
                      ASSERT_NE(child, nullptr);
                      // The splitter's count is 1 when no split is open.
                      EXPECT_EQ(child->_Splitter._Count, 1);
                      // The walk follows the index buffer because channels separate indices and
                      // commands, not vertices. Vertices stay in call order, red first, whatever
                      // the channel, so only the indices show what is painted on top.
                      for (int i = 0; i < child->IdxBuffer.Size; ++i) {
                        const ImU32 c = child->VtxBuffer[child->IdxBuffer[i]].col;
                        if (red < 0 && c == IM_COL32(255, 0, 0, 255)) red = i;
                        if (green < 0 && c == IM_COL32(0, 255, 0, 255)) green = i;
                      }
                    }));
  EXPECT_GE(green, 0);
  EXPECT_GT(red, green) << "channel 1 above channel 0";
  reported = false;
  for (const LogEntry& e : Logged(kLogError)) reported |= e.text.find("Unclosed plugin draw channels") != std::string::npos;
  EXPECT_TRUE(reported);
}

// A global that is nil or not convertible reads as 0, so a test expecting 0 cannot tell it from a
// missing value.
double GlobalNumber(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  const double value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return value;
}

TEST_F(ApiUiDrawListGui, PointerOutsideTheWindowIsTheNoMouseMarker) {
  // ImGui uses -FLT_MAX in both coordinates for "no mouse". The snapshot passes it on as it is,
  // and p holds the one from the last frame.
  Frames(Function("return function() p = ui.pointer() end"), 2,
         [](int) { ImGuiTestWindow::MouseMove(-FLT_MAX, -FLT_MAX); });
  host_->Run(R"(
    assert(p.x < -1e38 and p.y < -1e38, p.x)
    assert(p.down.left == false and p.clicked.right == false and p.released.middle == false)
    assert(p.dx == 0 and p.dy == 0 and p.wheel == 0 and p.ctrl == false and p.text_input == false)
  )");
}

TEST_F(ApiUiDrawListGui, ScrollMovesOnlyForFiniteNumbers) {
  // step lives outside the returned function and so counts on across both Frames calls: steps 1 to
  // 3, then 4 and 5. ImGui applies a scroll request when the window next begins, so the 40 asked
  // for in step 2 is read in step 3.
  const LuaRef fn = Function(R"(
    step = 0
    return function()
      ui.begin_child('scroller', 200, 100)
      step = step + 1
      if step == 2 then ui.set_scroll(nil, 40) end
      if step == 4 then ui.set_scroll(0/0, '5') end
      s = { ui.scroll() }
      ui.dummy(1000, 1000)
      ui.end_child()
    end)");
  Frames(fn, 3);
  // The nil for x leaves that axis at 0. The last two values are the scroll limits, above zero
  // because the 1000 by 1000 dummy of earlier frames exceeds the 200 by 100 child.
  host_->Run("assert(s[1] == 0 and s[2] == 40 and s[3] > 0 and s[4] > 0, s[1] .. ' ' .. s[2])");
  // Step 4 asks for NaN and for a numeric string; step 5 would show any movement, yet y is still
  // 40.
  Frames(fn, 2);
  host_->Run("assert(s[1] == 0 and s[2] == 40)");
}

// Under a real wheel event the window scrolls, unless the view claimed the wheel.
TEST_F(ApiUiDrawListGui, ClaimedWheelDoesNotScrollTheWindow) {
  for (const bool claim : {false, true}) {
    // A child of its own per run: the scroll of a window outlives the frame.
    const LuaRef fn = Function(std::string("return function() ui.begin_child('wheel") + (claim ? "-claimed" : "") +
                               "', 200, 100) " +
                               (claim ? "ui.claim_wheel() " : "") +
                               "w = ui.pointer().wheel; s = select(2, ui.scroll()); ui.dummy(1000, 1000); ui.end_child() end");
    double seen = 0;
    // The pointer is placed two frames ahead so that the child is hovered when the wheel turns. A
    // wheel value lasts for one frame, so w is read one step after the event; by the last frame it
    // is 0 again. The remaining frames give the scroll time to take effect.
    Frames(fn, 6, [&](int frame) {
      if (frame == 0) ImGuiTestWindow::MouseMove(50, 50);
      if (frame == 2) ImGui::GetIO().AddMouseWheelEvent(0, -1);
      if (frame == 3) seen = GlobalNumber(L, "w");
    });
    EXPECT_EQ(seen, -1.0) << "the wheel is in the snapshot either way";
    if (claim)
      EXPECT_EQ(GlobalNumber(L, "s"), 0.0);
    else
      EXPECT_GT(GlobalNumber(L, "s"), 0.0);
  }
}

TEST_F(ApiUiDrawListGui, CursorShapesButtonAndStyleQueries) {
  std::vector<ImGuiMouseCursor> cursors;
  lua_pushlightuserdata(L, &cursors);
  lua_pushcclosure(
      L,
      [](lua_State* S) {
        static_cast<std::vector<ImGuiMouseCursor>*>(lua_touserdata(S, lua_upvalueindex(1)))->push_back(ImGui::GetMouseCursor());
        return 0;
      },
      1);
  lua_setglobal(L, "test_cursor_shape");
  // Only the horizontal scale is varied. The IO object outlives the frame, which is why the script
  // sets the scale back to 1 at its end.
  lua_pushcfunction(L, [](lua_State* S) {
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(static_cast<float>(lua_tonumber(S, 1)), 1.0f);
    return 0;
  });
  lua_setglobal(L, "test_fb_scale");
  // A width of 0.5 or NaN gives a button that reports false, while 1e9 is cut to 100000. A
  // framebuffer scale of 0 is answered as 1, so that callers do not multiply or divide by zero.
  ASSERT_TRUE(Draw(R"(return function()
    for _, name in ipairs({ 'Hand', 'hand', 'none', 'text', 'resize_all', 'not_allowed', '' }) do
      ui.set_mouse_cursor(name); test_cursor_shape()
    end
    r = {}
    local y = select(2, test_cursor())
    r.tiny = { ui.invisible_button('tiny', 0.5, 20) }
    r.tiny_height = select(2, test_cursor()) - y
    ui.invisible_button('wide', 1e9, 20); r.wide = { test_item() }
    r.nan = { ui.invisible_button('nan', 0/0, 20) }
    r.selection = ui.style_color('selection')
    r.nav = ui.style_color('nav')
    r.other = ui.style_color('')
    test_fb_scale(0); r.scale0 = ui.display_scale()
    test_fb_scale(2); r.scale2 = ui.display_scale()
    test_fb_scale(1)
  end)"));
  // Names are case-sensitive: 'Hand' gives the arrow and 'hand' the hand. The empty name gives the
  // arrow too, even right after another shape was set.
  const std::vector<ImGuiMouseCursor> expected = {ImGuiMouseCursor_Arrow,     ImGuiMouseCursor_Hand,
                                                  ImGuiMouseCursor_None,      ImGuiMouseCursor_TextInput,
                                                  ImGuiMouseCursor_ResizeAll, ImGuiMouseCursor_NotAllowed,
                                                  ImGuiMouseCursor_Arrow};
  EXPECT_EQ(cursors, expected);
  host_->Run(R"(
    assert(r.tiny[1] == false and r.tiny[2] == false and r.tiny[3] == false and r.nan[1] == false)
    assert(r.wide[3] == 100000 and r.wide[4] == 20, r.wide[3])
    assert(r.scale0 == 1 and r.scale2 == 2)
  )");
  const ImGuiStyle& style = ImGui::GetStyle();
  // Compares r[key] with a style colour channel by channel. Exact equality works because a float
  // survives the trip through Lua's double unchanged. The final pop removes both r and the colour
  // table.
  auto same = [&](const char* key, ImGuiCol slot) {
    lua_getglobal(L, "r");
    lua_getfield(L, -1, key);
    bool equal = true;
    const float want[4] = {style.Colors[slot].x, style.Colors[slot].y, style.Colors[slot].z, style.Colors[slot].w};
    for (int i = 0; i < 4; ++i) {
      lua_rawgeti(L, -1, i + 1);
      equal = equal && static_cast<float>(lua_tonumber(L, -1)) == want[i];
      lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return equal;
  };
  EXPECT_TRUE(same("selection", ImGuiCol_TextSelectedBg));
  EXPECT_TRUE(same("nav", ImGuiCol_NavCursor));
  EXPECT_TRUE(same("other", ImGuiCol_Text));
}

// Lines: the colour only as a table, clamped; thickness clamped to 0.5 .. 32.
TEST_F(ApiUiDrawListGui, LinesTakeTableColoursAndClampedThickness) {
  struct Case {
    const char* args;
    bool drawn;
    ImU32 color;
    float minExtent, maxExtent;  // height of the vertices of a horizontal line
  };
  // The hex text that rectangles accept draws no line here. In {2, -1, 0, 0.5} the channels clamp
  // to 1, 0, 0 and the alpha becomes 128 of 255. A thickness of 100 is cut to 32, hence the extent
  // of 31 to 35, and the text 'wide' falls back to the default thickness.
  const Case cases[] = {
      {"{1, 0, 0}", true, IM_COL32(255, 0, 0, 255), 0.5f, 4.0f},
      {"'#ff0000'", false, 0, 0, 0},
      {"{1, 0, 0}, 100", true, IM_COL32(255, 0, 0, 255), 31.0f, 35.0f},
      {"{2, -1, 0, 0.5}", true, IM_COL32(255, 0, 0, 128), 0.5f, 4.0f},
      {"{1, 'x', 0}", false, 0, 0, 0},
      {"{1, 0, 0}, 'wide'", true, IM_COL32(255, 0, 0, 255), 0.5f, 4.0f},
  };
  for (const Case& c : cases) {
    int added = 0;
    ImU32 color = 0;
    float top = FLT_MAX, bottom = -FLT_MAX;
    Draw(std::string("return function() test_mark(); ui.dl_line(10, 100, 200, 100, ") + c.args + ") end", 1, {}, [&] {
      const ImDrawList* list = probe_.drawList;
      added = list->VtxBuffer.Size - probe_.vertexMark;
      for (int i = probe_.vertexMark; i < list->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = list->VtxBuffer[i];
        // Fringe vertices have zero alpha. Counting them would widen the measured height and could
        // leave a transparent value in color.
        if ((v.col >> IM_COL32_A_SHIFT) == 0) continue;  // the anti-aliasing fringe
        color = v.col;
        top = std::min(top, v.pos.y);
        bottom = std::max(bottom, v.pos.y);
      }
    });
    EXPECT_EQ(added > 0, c.drawn) << c.args;
    // Without a line, top and bottom still hold their starting values, so there is no extent to
    // compare.
    if (!c.drawn) continue;
    EXPECT_EQ(color, c.color) << c.args;
    EXPECT_GE(bottom - top, c.minExtent - 1.0f) << c.args;
    EXPECT_LE(bottom - top, c.maxExtent) << c.args;
  }
}

}  // namespace
}  // namespace drelk
