// ui.chart in a real window: the description read from the plug-in's tables, the view state
// written back, the hover pick with its tooltip, turning by drag and the wheel's zoom.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "lua/api/UiTestFixture.h"

namespace drelk {
namespace {

// Charts are drawn from Lua in a real window and checked through the vertices they emit, the
// tooltip windows ImGui keeps and the view state they write back. Faces of a box are told apart by
// colour: each is the base colour times its own shade, so Shaded builds the packed colour and Of
// measures the vertices that carry it. Scripts call test_mark before the chart under test and
// test_item after it, which gives the tests a starting vertex and an item rectangle. Measurements
// are taken in the callback that runs with the frame, while its draw list is still valid.
class ApiUiChart : public test::UiFamilyFixture {
 protected:
  struct Extent {
    float minX = FLT_MAX, maxX = -FLT_MAX, minY = FLT_MAX, maxY = -FLT_MAX;
    int count = 0;
  };
  // Scans from the mark to the end of the draw list and matches the packed colour exactly. With no
  // match the count is 0 and the minimums stay above the maximums, so callers look at count before
  // they use the extents.
  Extent Of(ImU32 color) const {
    Extent e;
    for (int i = probe_.vertexMark; i < probe_.drawList->VtxBuffer.Size; ++i) {
      const ImDrawVert& v = probe_.drawList->VtxBuffer[i];
      if (v.col != color) continue;
      ++e.count;
      e.minX = std::min(e.minX, v.pos.x);
      e.maxX = std::max(e.maxX, v.pos.x);
      e.minY = std::min(e.minY, v.pos.y);
      e.maxY = std::max(e.maxY, v.pos.y);
    }
    return e;
  }
  // A box face of a colour at a shade, packed as the chart packs it.
  static ImU32 Shaded(float r, float g, float b, float shade) {
    return ImGui::GetColorU32(ImVec4(r * shade, g * shade, b * shade, 1.0f));
  }
  static bool TooltipShown() {
    // ImGui keeps windows from earlier frames in this list, so the Active flag is needed to tell a
    // tooltip shown now from one that was shown before.
    for (ImGuiWindow* w : GImGui->Windows)
      if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) return true;
    return false;
  }
  // A global that is missing or not convertible reads as 0. The pop leaves the Lua stack as it was
  // found.
  double Global(const char* name) {
    lua_getglobal(L, name);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }
};

// A NaN width, an infinite width and a height of 0.5 are all refused without moving the cursor,
// yet the first call still fills in the view defaults. The expected numbers are the floats nearest
// to -0.55 and 0.45 widened to Lua's doubles, hence the long digits.
TEST_F(ApiUiChart, TheViewIsWrittenBackEvenWhenNothingIsDrawn) {
  ASSERT_TRUE(Draw(R"(return function()
    state = {}
    local x1, y1 = test_cursor()
    ui.chart('bars', '2d', { { close = 1 } }, state, {}, 0 / 0, 100)
    ui.chart('bars', '2d', {}, {}, {}, math.huge, 100)
    ui.chart('bars', '2d', {}, {}, {}, 100, 0.5)
    local x2, y2 = test_cursor()
    moved = x1 ~= x2 or y1 ~= y2
  end)"));
  EXPECT_TRUE(host_->Run(R"(
    assert(not moved, 'no item is submitted')
    assert(string.format('%.15g', state.yaw) == '-0.550000011920929', state.yaw)
    assert(state.pitch == 0.44999998807907104 and state.zoom == 1)
  )"));
}

// The first table claims 600 entries through __len and counts every access through __index. The
// second mixes numbers, a string and a boolean with one table, and only that table becomes a bar.
TEST_F(ApiUiChart, SamplesAreReadLenientlyAndCapped) {
  // One table sample among others sits at the centre; a bar spans 1.28 world units.
  Extent front, back;
  ImRect item;
  ASSERT_TRUE(Draw(R"(return function()
    reads = 0
    local many = setmetatable({}, { __len = function() return 600 end,
      __index = function(_, i) reads = reads + 1 return 7 end })
    ui.chart('bars', '2d', many, {}, {}, 100, 100)
    test_mark()
    ui.chart('bars', '2d', { 5, 'x', { close = '9' }, true }, {}, { '#ff0000' }, 540, 350)
    test_item()
  end)", 1, {}, [&] {
    front = Of(Shaded(1, 0, 0, 0.72f));
    back = Of(Shaded(1, 0, 0, 0.65f));
    item = probe_.items.back();
  }));
  EXPECT_EQ(Global("reads"), 512) << "only the first 512 entries are read";
  ASSERT_GT(front.count, 0);
  // A close given as a string counts as 0: a flat bar at the baseline (y(0) = -1), width
  // 2.56 world units at 100 pixels each.
  EXPECT_NEAR(front.maxX - front.minX, 256.0f, 1.0f);
  EXPECT_NEAR((front.maxX + front.minX) / 2, item.GetCenter().x, 1.0f);
  // Screen y grows downwards, so world y -1 at 100 pixels a unit lies 100 pixels below the centre.
  EXPECT_NEAR(front.minY, item.GetCenter().y + 100, 1.0f);
  // Both faces are emitted even though the front one covers the other, so equal vertex counts show
  // that neither is left out in 2D.
  EXPECT_EQ(back.count, front.count) << "2D: the back face lies under the front one";
}

// The sample gives a high of 4 below its close of 5 and has no low, so the high is raised to 5.
// The second colour in the list is the one for a close above the open.
TEST_F(ApiUiChart, CandlesWidenHighAndLowAroundOpenAndClose) {
  Extent body;
  ImRect item;
  ASSERT_TRUE(Draw(R"(return function()
    test_mark()
    ui.chart('candlestick', '2d', { { open = 3, close = 5, high = 4 } }, {}, { nil, '#00ff00', '#0000ff' }, 540, 350)
    test_item()
  end)", 1, {}, [&] {
    body = Of(Shaded(0, 1, 0, 0.72f));
    item = probe_.items.back();
  }));
  ASSERT_GT(body.count, 0) << "close above open: the rising colour";
  // Range 0..5 (high became 5): the top at world y 1.004, the body's bottom at y(3) = 0.2.
  EXPECT_NEAR(body.minY, item.GetCenter().y - 100.4f, 1.0f);
  // With 0..5 mapped onto -1..1, the open of 3 lands at -1 + 2 * 3/5 = 0.2, which is 20 pixels
  // above the centre.
  EXPECT_NEAR(body.maxY, item.GetCenter().y - 20.0f, 1.0f);
}

// Spelling decides the result: an unknown kind such as 'Bars' or 'Line' falls back to boxes, and
// an unknown mode such as '3D' stays flat.
TEST_F(ApiUiChart, KindAndModeCompareExactly) {
  struct Case {
    const char* kind;
    const char* mode;
    bool boxes;
    bool turned;
  };
  const Case cases[] = {{"bars", "3d", true, true},    {"Bars", "3D", true, false}, {"line", "2d", false, false},
                        {"Line", "2d", true, false},   {"area", "3d", false, false}};
  for (const Case& c : cases) {
    Extent top;
    ASSERT_TRUE(Draw(std::string("return function() test_mark() ui.chart('") + c.kind + "', '" + c.mode +
                         "', { { close = 1 } }, {}, { '#ff0000' }, 400, 300) end",
                     1, {}, [&] { top = Of(Shaded(1, 0, 0, 0.86f)); }));
    EXPECT_EQ(top.count > 0, c.boxes) << c.kind;
    // In a flat view the top face is seen edge-on, so its vertices span at most a pixel in height;
    // a larger span means the view is turned.
    if (c.boxes) {
      EXPECT_EQ(top.maxY - top.minY > 1.0f, c.turned) << c.kind << " " << c.mode << ": the top face shows";
    }
  }
}

// The same Lua function serves all the cases and reads the global kind on each call, so changing
// that global switches the chart without building a new one.
TEST_F(ApiUiChart, HoverPicksWithin24PixelsAndBarsOverTheirHeight) {
  const LuaRef fn = Function(R"(return function()
    ui.chart(kind, '2d', { { close = 0.5 } }, {}, {}, 540, 350)
    chart = { test_item() }
  end)");
  host_->Run("kind = 'line'");
  ASSERT_TRUE(Frames(fn, 1));
  // A close of 0.5 sits at the centre because the range still runs to 1; if it were fitted to the
  // sample, the point would be at the top.
  const ImVec2 centre = probe_.items.back().GetCenter();  // the single point: close 0.5 at y(0.5) = 0
  struct Case {
    const char* kind;
    ImVec2 at;
    bool shown;
  };
  // The pointer offsets bracket the limit at 23 and 25 pixels. For a line, 60 pixels below the
  // point is too far, while a bar reaches from the centre down to 100 pixels below it, so 80
  // pixels down still counts.
  const Case cases[] = {
      {"line", ImVec2(centre.x + 23, centre.y), true},
      {"line", ImVec2(centre.x + 25, centre.y), false},
      {"line", ImVec2(centre.x, centre.y + 60), false},
      {"bars", ImVec2(centre.x + 20, centre.y + 80), true},  // over the bar, below its top
      {"bars", ImVec2(centre.x + 25, centre.y + 80), false},
  };
  for (const Case& c : cases) {
    host_->Run(std::string("kind = '") + c.kind + "'");
    bool shown = false;
    // The pointer is placed again before each of three frames, and shown keeps the answer from the
    // last of them, once hovering has settled.
    ASSERT_TRUE(Frames(fn, 3, [&](int) { test::ImGuiTestWindow::MouseMove(c.at.x, c.at.y); },
                       [&] { shown = TooltipShown(); }));
    EXPECT_EQ(shown, c.shown) << c.kind << " at " << c.at.x - centre.x << "," << c.at.y - centre.y;
  }
}

// The Lua function looks up the globals mode and state on each call, so the test can replace both
// between frames.
TEST_F(ApiUiChart, DraggingTurnsOnlyIn3DAndTheWheelZooms) {
  const LuaRef fn = Function(R"(
    state = {}
    return function() ui.chart('bars', mode, { { close = 1 } }, state, {}, 400, 300) chart = { test_item() } end)");
  for (const char* mode : {"3d", "2d"}) {
    host_->Run(std::string("mode = '") + mode + "' state = {}");
    ASSERT_TRUE(Frames(fn, 1));
    const ImVec2 c = probe_.items.back().GetCenter();
    ASSERT_TRUE(Frames(fn, 8, [&](int frame) {
      if (frame == 0) test::ImGuiTestWindow::MouseMove(c.x, c.y);
      if (frame == 1) test::ImGuiTestWindow::MouseButton(0, true);
      // Frames 2 to 5 move the held pointer in four steps to 80 pixels right and 20 down. The
      // steps follow the press in frame 1, because movement counts as a drag only while the button
      // is down.
      if (frame >= 2 && frame <= 5) test::ImGuiTestWindow::MouseMove(c.x + 20.0f * (frame - 1), c.y + 5.0f * (frame - 1));
      if (frame == 6) test::ImGuiTestWindow::MouseButton(0, false);
    }));
    // In 3D both angles must have grown from their defaults of -0.55 and 0.45. In 2D the same
    // gesture must leave the exact default floats.
    if (std::string(mode) == "3d")
      EXPECT_TRUE(host_->Run("assert(state.yaw > -0.55 + 0.3 and state.pitch > 0.45, state.yaw)"));
    else
      EXPECT_TRUE(host_->Run("assert(state.yaw == -0.550000011920929 and state.pitch == 0.44999998807907104)"));
  }
  host_->Run("state = { zoom = 9 }");
  ASSERT_TRUE(Frames(fn, 1));
  EXPECT_TRUE(host_->Run("assert(state.zoom == 2.5)")) << "clamped on the next frame";
  // Frame 0 brings the pointer over the chart and frame 1 turns the wheel, so the chart is already
  // hovered when the wheel event arrives.
  ASSERT_TRUE(Frames(fn, 2, [&](int frame) {
    const ImVec2 c = probe_.items.empty() ? ImVec2(200, 150) : probe_.items.back().GetCenter();
    test::ImGuiTestWindow::MouseMove(c.x, c.y);
    if (frame == 1) ImGui::GetIO().AddMouseWheelEvent(0, -2);
  }));
  // Two notches back from the clamped 2.5 give 2.3, which is 0.1 a notch. The tolerance absorbs
  // float rounding.
  EXPECT_TRUE(host_->Run("assert(math.abs(state.zoom - 2.3) < 1e-5, state.zoom)"));
}

TEST_F(ApiUiChart, ArgumentTypesAreChecked) {
  EXPECT_NE(FailsInFrame("ui.chart(1, '2d', {}, {}, {}, 10, 10)").find("bad argument #1 to 'ui.chart' (string expected, got number)"),
            std::string::npos);
  // A surplus eighth argument is refused too, and the state in the fourth place may not be nil.
  EXPECT_NE(FailsInFrame("ui.chart('bars', '2d', {}, {}, {}, 10, 10, 5)").find("bad argument #8"), std::string::npos);
  EXPECT_NE(FailsInFrame("ui.chart('bars', '2d', {}, nil, {}, 10, 10)").find("bad argument #4"), std::string::npos);
}

}  // namespace
}  // namespace drelk
