// ui.canvas in a real window: the checks of its arguments and commands with their one-time log
// lines, the command cap, depth-tested meshes and the batches they form read back from the
// screen, and the keyboard focus that a click arms and Escape, Alt, a click elsewhere and a
// frame without the canvas release.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/FrameScheduler.h"
#include "script/Sol.h"
#include "lua/api/UiTestFixture.h"
#include "ui/canvas/CanvasMesh.h"

namespace drelk {
namespace {

using test::ImGuiTestWindow;

// Base for the drawing tests here and, through CanvasFocusGui, for the focus tests. It adds what
// they need to look at a canvas from outside the script: the number of mesh batches in the draw
// list, exact log line counts and single screen pixels.
class CanvasPainterGui : public test::UiFamilyFixture {
 protected:
  void SetUp() override {
    test::UiFamilyFixture::SetUp();
    host_->Run(test::kLuaCheckHelpers);
    // How many mesh batches the window's draw list holds.
    lua_register(L, "test_mesh_batches", [](lua_State* S) {
      int n = 0;
      // A batch is recognised by its callback pointer, so draw commands for ordinary shapes add
      // nothing. GetWindowDrawList returns the current window's list, which is why scripts call
      // this function inside the frame, after ui.canvas.
      for (const ImDrawCmd& cmd : ImGui::GetWindowDrawList()->CmdBuffer) n += cmd.UserCallback == &DrawCanvasMeshBatch;
      lua_pushinteger(S, n);
      return 1;
    });
  }

  // The mesh program belongs to this test's GL context.
  void TearDown() override {
    // Comes before the base teardown, so that the release runs while the rest of the fixture is
    // still in place.
    ShutdownCanvasMesh();
    test::UiFamilyFixture::TearDown();
  }

  // The whole text has to match, so a line with an added prefix or suffix is not counted. A result
  // of 1 shows both that the line was logged and that it was not repeated. The records are held in
  // a local, so begin and end belong to the same sequence.
  int Count(const std::string& text) const {
    const auto records = log_.Records();
    return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const LogEntry& e) { return e.text == text; }));
  }

  // Pixels are three bytes each in rows of kWidth, the top row first as in window coordinates: x =
  // 2, y = 1 starts at byte (kWidth + 2) * 3. The caller keeps x and y inside the picture.
  static std::array<int, 3> At(const std::vector<uint8_t>& rgb, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

TEST_F(CanvasPainterGui, BadCommandsAreSkippedAndEachMessageIsLoggedOnce) {
  // Fifteen malformed commands come first and seven that paint follow, so a count of 7 also shows
  // that a bad command does not end the list. The pairs mark the borders: depth 1 is accepted and
  // 0.5 is not, a radius of 0.1 is accepted and 9000 is not, and a text of 2000 characters still
  // counts as painted.
  const LuaRef fn = Function(R"(
    local long = string.rep('x', 2000)
    local commands = {
      5,
      { 'rect', 'red', 0, 0, 1, 1 },
      { 'rect', 7, 0, 0, 1, 1 },
      { 'rect', '#12345', 0, 0, 1, 1 },
      { 7, '#fff', 0, 0, 1, 1 },
      { 'blob', '#fff', 0, 0, 1, 1 },
      { 'rect', '#fff', 0, 0, '1', 1 },
      { 'rect', '#fff', 0, 0, 1e7, 1 },
      { 'line', '#fff', 0, 0, 0/0, 1 },
      { 'quad', '#fff', 0, 0, 1, 1, 2, 2 },
      { 'circle', '#fff', 5, 5, 9000 },
      { 'circle', '#fff', 5, 5, '3' },
      { 'text', '#fff', 1, 1 },
      { 'triangle_depth', '#ff000080', 0, 0, 1, 10, 0, 1, 0, 10, 1 },
      { 'triangle_depth', '#f00', 0, 0, 0.5, 10, 0, 1, 0, 10, 1 },
      -- painted
      { 'rect', '#f00', 0, 0, 10, 10 },
      { 'line', '#0f0', 0, 0, 10, 10 },
      { 'circle', '#00f', 20, 20, 0.1 },
      { 'text', '#ffffff', 30, 30, long },
      { 'quad', '#ff0', 0, 0, 4, 0, 4, 4, 0, 4 },
      { 'triangle', '#0ff', 0, 0, 4, 0, 0, 4 },
      { 'triangle_depth', '#f0f', 0, 0, 1, 10, 0, 1, 0, 10, 1 },
    }
    calls = 0
    return function()
      results = {
        painted = ui.canvas('painted', 200, 100, function() calls = calls + 1; return commands end),
        zero = ui.canvas('zero', 0, 100, function() error('never called') end),
        nan = ui.canvas('nan', 0/0, 100, function() error('never called') end),
        negative = ui.canvas('negative', 100, -5, function() error('never called') end),
        mode = ui.canvas('mode', 10, 10, function() error('never called') end, 'hover'),
        none = ui.canvas('none', 10, 10, function() end),
        string = ui.canvas('string', 10, 10, function() return 'rect' end),
        raised = ui.canvas('raised', 10, 10, function() error('exploded') end),
        object = ui.canvas('object', 10, 10, function() error({}) end),
        empty = ui.canvas('empty', 10, 10, function() error('', 0) end),
      }
    end)");
  // The second frame repeats every mistake, which gives each message a chance to appear twice. The
  // results table is rebuilt in each frame, so the checks below see the second one.
  ASSERT_TRUE(Frames(fn, 2));
  // A callback that raises is reported in the error field. A nil error for zero, nan and negative
  // therefore proves that their callbacks, which would raise, were not entered; for mode the exact
  // message proves the same.
  host_->Run(R"(
    eq(calls, 2, 'one call a frame')
    eq(results.painted.primitives, 7, 'the well-formed commands'); eq(results.painted.error, nil, 'no error')
    assert(results.painted.paint_ms >= 0 and results.painted.lua_ms >= 0)
    for _, name in ipairs({ 'zero', 'nan', 'negative' }) do
      eq(results[name].primitives, 0, name); eq(results[name].error, nil, name)
    end
    eq(results.mode.error, 'canvas: interaction must be interactive or passive', 'mode')
    eq(results.none.error, 'canvas callback must return a command array', 'nothing')
    eq(results.string.error, 'canvas callback must return a command array', 'string')
    assert(results.raised.error:find('exploded', 1, true), results.raised.error)
    eq(results.raised.primitives, 0, 'raised')
    eq(results.object.error, 'Unknown exception', 'an error without text')
    eq(results.empty.error, 'Unknown exception', 'an error with an empty text')
  )");
  // A width of the wrong Lua type raises an argument error, while numbers out of range, such as 0,
  // NaN and -5 above, give a normal result with no primitives.
  const std::string bad = FailsInFrame("ui.canvas('id', '10', 10, function() end)");
  EXPECT_NE(bad.find("bad argument #2 to 'ui.canvas'"), std::string::npos) << bad;
  // Each message had several occasions: the invalid dimensions alone come from three canvases in
  // two frames, six in all, and still leave one line.
  for (const char* text :
       {"canvas: invalid dimensions; skipped", "canvas: invalid command; skipped",
        "canvas: invalid operation or color; skipped", "canvas: unknown operation; skipped",
        "canvas: invalid coordinates; skipped", "canvas: invalid radius; skipped", "canvas: invalid text; skipped",
        "canvas: invalid depth or nonopaque mesh; skipped"})
    EXPECT_EQ(Count(text), 1) << text;
}

TEST_F(CanvasPainterGui, CommandsBeyondTheCapAreSkippedWithOneLine) {
  // Of the 9000 commands 8192 are painted and 808 skipped in each of the two frames. The single
  // log line is thus neither one per command nor one per frame.
  ASSERT_TRUE(Draw(R"(return function()
    local commands = {}
    for i = 1, 9000 do commands[i] = { 'rect', '#808080', 0, 0, 1, 1 } end
    result = ui.canvas('many', 100, 100, function() return commands end)
  end)", 2));
  host_->Run("eq(result.primitives, 8192, 'painted'); eq(result.error, nil, 'error')");
  EXPECT_EQ(Count("canvas: command limit reached; excess skipped"), 1);
}

TEST_F(CanvasPainterGui, SizeIsClampedToTheAvailableSpace) {
  // The requested width of 10000 shrinks to the space there is, while the height of 50 fits and
  // stays. The child window is one pixel wide and leaves the second canvas no room, so thin_called
  // stays nil.
  ASSERT_TRUE(Draw(R"(return function()
    ui.canvas('wide', 10000, 50, function(input) seen = input; return {} end)
    x0, y0, w0, h0 = test_item()
    ui.begin_child('thin', 1, 40)
    thin = ui.canvas('thin', 100, 10, function() thin_called = true; return {} end)
    ui.end_child()
  end)"));
  // The callback's width must agree with the width of the item laid out in the window. On a canvas
  // without focus these keys read false and not nil.
  host_->Run(R"(
    eq(seen.width, w0, 'reported width'); eq(w0, 784, 'the available width')
    eq(seen.height, 50, 'height'); eq(seen.focused, false, 'not armed')
    for _, key in ipairs({ 'up', 'w', 'space', 'shift', 'ctrl' }) do eq(seen.keys[key], false, key) end
    assert(seen.dt >= 0 and seen.dt <= 0.1 and seen.frame_ms >= 0)
    eq(thin_called, nil, 'no room: no callback'); eq(thin.error, nil, 'and no message'); eq(thin.primitives, 0, 'nothing')
  )");
}

// Depth triangles cover one another by depth whatever their order; a rect between two runs of
// them splits the mesh into two batches, and the later batch lies over the rect.
TEST_F(CanvasPainterGui, MeshesAreDepthTestedAndBatchedAroundOtherPrimitives) {
  // Both triangles have legs of 100 pixels; the far one is shifted by 10 each way and lies at
  // depth 5 behind depth 2. The order table is global, so later chunks can swap its contents
  // between pictures without a new callback.
  const LuaRef fn = Function(R"(
    near = { 'triangle_depth', '#ff0000', 10, 10, 2, 110, 10, 2, 10, 110, 2 }
    far = { 'triangle_depth', '#00ff00', 20, 20, 5, 120, 20, 5, 20, 120, 5 }
    order = { near, far }
    return function()
      ox, oy = test_cursor()
      ui.canvas('depth', 300, 140, function() return order end)
      batches = test_mesh_batches()
    end)");
  const std::vector<uint8_t> nearFirst = Pixels(fn, "canvas-depth-near-first");
  // The frame itself stores the canvas origin, so it can be read only after the first picture has
  // been drawn.
  const int ox = static_cast<int>(host_->lua.view()["ox"].get<double>());
  const int oy = static_cast<int>(host_->lua.view()["oy"].get<double>());
  host_->Run("eq(batches, 1, 'consecutive depth triangles are one batch'); order = { far, near }");
  const std::vector<uint8_t> farFirst = Pixels(fn, "canvas-depth-far-first");
  for (const auto* picture : {&nearFirst, &farFirst}) {
    EXPECT_EQ(At(*picture, ox + 40, oy + 40), (std::array<int, 3>{255, 0, 0})) << "the nearer triangle";
    // At (100, 25) the offsets from the near corner add up to 90 + 15 = 105, beyond its legs of
    // 100, while those from the far corner give 80 + 5 = 85. Only the green triangle covers this
    // point.
    EXPECT_EQ(At(*picture, ox + 100, oy + 25), (std::array<int, 3>{0, 255, 0})) << "the farther where alone";
  }

  host_->Run(R"(order = {
    near,
    { 'rect', '#0000ff', 0, 60, 200, 80 },
    far,
  })");
  const std::vector<uint8_t> split = Pixels(fn, "canvas-depth-split");
  host_->Run("eq(batches, 2, 'two batches')");
  // This point is in the near triangle and left of the far one, which begins at x = 20, so blue
  // can come only from the rect painted after the first batch.
  EXPECT_EQ(At(split, ox + 12, oy + 70), (std::array<int, 3>{0, 0, 255})) << "the rect over the first batch";
  // Near triangle, rect and far triangle all cover this point, and the last one painted shows.
  EXPECT_EQ(At(split, ox + 30, oy + 70), (std::array<int, 3>{0, 255, 0})) << "the second batch over the rect";
  // The rect begins at y = 60 and does not reach this point. In one batch red won here by its
  // smaller depth; now green wins, because the second batch is not tested against the depths of
  // the first.
  EXPECT_EQ(At(split, ox + 40, oy + 40), (std::array<int, 3>{0, 255, 0})) << "each batch has a depth of its own";
}

TEST_F(CanvasPainterGui, TheSixtyFifthBatchOfAFrameIsDropped) {
  // The rect after each triangle keeps neighbouring triangles from merging, so 65 triangles ask
  // for 65 batches.
  ASSERT_TRUE(Draw(R"(return function()
    local commands = {}
    for i = 1, 65 do
      commands[#commands + 1] = { 'triangle_depth', '#ff0000', 0, 0, 1, 10, 0, 1, 0, 10, 1 }
      commands[#commands + 1] = { 'rect', '#0000ff', 20, 20, 21, 21 }
    end
    result = ui.canvas('batches', 100, 100, function() return commands end)
    batches = test_mesh_batches()
  end)", 2));
  // The primitives are 65 triangles and 65 rects, the dropped triangle included. The batch count
  // is that of the second frame, so the limit starts afresh with each frame.
  host_->Run("eq(batches, 64, 'accepted'); eq(result.primitives, 130, 'counted all the same')");
  EXPECT_EQ(Count("canvas mesh: frame batch limit reached"), 1);
}

// Focus: frames of a 200 x 150 canvas at the window's top-left, each recording what the
// callback saw; `shown` false leaves the canvas out of a frame.
class CanvasFocusGui : public CanvasPainterGui {
 protected:
  void SetUp() override {
    CanvasPainterGui::SetUp();
    // The callback copies its input into globals, which keep their last value in a frame where it
    // is not called. The w_command counter belongs to the host's shortcut and not to the canvas.
    fn_ = Function(R"(
      shown, focused, w_down, w_pressed, w_command = true, nil, nil, nil, 0
      return function()
        if shown then
          ui.canvas('keys', 200, 150, function(input)
            focused, w_down, w_pressed = input.focused, input.keys.w, input.pressed.w
            return {}
          end)
        end
      end)");
    commands_ = Function("return function() w_command = w_command + 1 end");
    // The host command listens to the same key as the canvas, so w_command tells which of the two
    // received W.
    ASSERT_TRUE(host_->commands.Register("test.w", "W", commands_, "test", "W"));
  }

  void TearDown() override {
    // Both references go before the base teardown, so that they do not outlive the Lua state they
    // point into.
    fn_ = LuaRef();
    commands_ = LuaRef();
    CanvasPainterGui::TearDown();
  }

  // `frames` frames; `before(frame)` feeds input; shortcuts are dispatched in every frame.
  void Run(int frames, const std::function<void(int)>& before = {}) {
    // Because shortcuts are dispatched in every frame, the host command has its chance at W, and
    // an unchanged w_command means that the canvas held the key.
    Frames(fn_, frames, before, [&] { host_->commands.DispatchShortcuts(); });
  }
  // Needs at least one frame with the canvas shown, since the global is nil until the callback has
  // run.
  bool Focused() { return host_->lua.view()["focused"].get<bool>(); }
  bool Animating() { return host_->scheduler.HasAnimations(MonotonicNowNs()); }
  // The point (60, 60) is inside the 200 x 150 canvas. A failed assertion here ends Arm alone; the
  // calling test goes on.
  void Arm() {
    Run(4, ClickAt(60, 60));
    ASSERT_TRUE(Focused()) << "a click arms the canvas";
  }
  // The key goes down in frame 0 and up in frame 1, so a run needs two frames or the key stays
  // down. The key is captured by value because the returned function outlives this call.
  static std::function<void(int)> Press(ImGuiKey key) {
    return [key](int frame) {
      if (frame == 0) ImGuiTestWindow::Key(key, true);
      if (frame == 1) ImGuiTestWindow::Key(key, false);
    };
  }

  LuaRef fn_, commands_;
};

TEST_F(CanvasFocusGui, AClickArmsAndTheCanvasOwnsItsKeys) {
  Run(2);
  EXPECT_FALSE(Focused());
  EXPECT_FALSE(Animating());
  Run(2, Press(ImGuiKey_W));
  host_->Run("eq(w_command, 1, 'an unarmed canvas leaves W to the host')");

  Arm();
  EXPECT_TRUE(Animating()) << "a focused canvas keeps frames coming";
  bool pressed = false, down = false;
  // Calls Frames directly because the input has to be read in every frame: the key is already up
  // again in the second one, so the flags collect what either frame saw. The shortcuts must then
  // be dispatched here as well.
  Frames(fn_, 2, Press(ImGuiKey_W), [&] {
    host_->commands.DispatchShortcuts();
    pressed = pressed || host_->lua.view()["w_pressed"].get<bool>();
    down = down || host_->lua.view()["w_down"].get<bool>();
  });
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(down);
  // The 1 is left from the press before the canvas was armed.
  host_->Run("eq(w_command, 1, 'the host shortcut does not fire while the canvas holds W')");
  EXPECT_TRUE(Focused());
}

TEST_F(CanvasFocusGui, EscapeAltAClickElsewhereAndAHiddenFrameDisarm) {
  Arm();
  Run(2, Press(ImGuiKey_Escape));
  EXPECT_FALSE(Focused()) << "Escape";
  EXPECT_FALSE(Animating()) << "the animation key goes with the focus";
  Run(2);
  EXPECT_FALSE(Focused()) << "until it is clicked again";

  Arm();
  // Alt stays down after this frame, so the next run has to release it before the canvas is armed
  // again.
  Run(1, [](int) { ImGuiTestWindow::Key(ImGuiMod_Alt, true); });
  EXPECT_FALSE(Focused()) << "Alt";
  Run(2, [](int frame) {
    if (frame == 0) ImGuiTestWindow::Key(ImGuiMod_Alt, false);
  });
  EXPECT_FALSE(Focused()) << "Alt released: still disarmed";

  Arm();
  Run(4, ClickAt(600, 400));
  EXPECT_FALSE(Focused()) << "a click elsewhere";

  Arm();
  // In the hidden frame the callback does not run and focused keeps the true left by Arm. A
  // further frame with the canvas shown is needed to learn the new state.
  host_->Run("shown = false");
  Run(1);
  host_->Run("shown = true");
  Run(1);
  EXPECT_FALSE(Focused()) << "a frame without the canvas";
}

TEST_F(CanvasFocusGui, APassiveCanvasIsNeverFocused) {
  // Replaces the function made in SetUp; w_command keeps the 0 set there, because this chunk does
  // not touch it.
  fn_ = Function(R"(
    calls = 0
    return function()
      ui.canvas('passive', 200, 150, function(input) calls = calls + 1; focused = input.focused; w = input.keys.w; return {} end, 'passive')
    end)");
  Run(4, ClickAt(60, 60));
  Run(2, Press(ImGuiKey_W));
  // Four frames for the click and two for the key make six calls.
  host_->Run("eq(calls, 6, 'called every frame'); eq(focused, false, 'focused'); eq(w, false, 'keys')");
  host_->Run("eq(w_command, 1, 'W reaches the host')");
}

}  // namespace
}  // namespace drelk
