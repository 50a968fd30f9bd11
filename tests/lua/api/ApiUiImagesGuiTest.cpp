// The image views of `ui` on PNG files in a real window: the viewer's fit, zoom, pan, crop and
// text markers, its re-reading on a new version, the comparison of two files, and the error texts
// shown in place of an image.
#include <gtest/gtest.h>

#include <filesystem>

#include "imgui_internal.h"
#include "script/Sol.h"
#include "lua/api/UiTestFixture.h"
#include "ui/capture/Png.h"

namespace drelk {
namespace {

using test::ImGuiTestWindow;

// A PNG of `width` x `height` in one colour, with the pixel at (x, y) in another when given.
void WriteImage(const std::filesystem::path& path, int width, int height, std::array<uint8_t, 3> color,
                int x = -1, int y = -1, std::array<uint8_t, 3> other = {}) {
  // One operand is widened to size_t before the multiplication, so the buffer size is not computed
  // in int. Each pixel takes three bytes, row after row with no padding.
  std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int i = 0; i < width * height; ++i) {
    // The defaults x = -1 and y = -1 give the index -width - 1, which no pixel has, so the image
    // stays in one colour. For (3, 3) in a 10 pixel wide image the index is 33.
    const bool odd = i == y * width + x;
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = odd ? other[c] : color[c];
  }
  // A failed ASSERT returns from this helper only. The calling test is marked as failed but runs
  // on.
  ASSERT_TRUE(WritePng(path.string(), width, height, rgb));
}

// The tests share their data through Lua globals: `wide` and `folder` are set here, `state` by the
// test scripts, and ix0 to iy1 by view(). C++ reads them back through PixelOnScreen.
class ImageViewerGui : public test::UiFamilyFixture {
 protected:
  ImageViewerGui() { textures_ = &cache_; }

  void SetUp() override {
    test::UiFamilyFixture::SetUp();
    WriteImage(dir_ / "wide.png", 100, 50, {200, 40, 40});
    host_->lua.view()["wide"] = (dir_ / "wide.png").string();
    host_->lua.view()["folder"] = dir_.str();
    host_->Run(test::kLuaCheckHelpers);
    // The viewer, keeping where it drew the image for PixelOnScreen.
    host_->Run("function view(...) ui.image_viewer(...); ix0, iy0, ix1, iy1 = test_image_rect() end");
    // The bounds of the last image drawn in the window: x0, y0, x1, y1.
    lua_register(L, "test_image_rect", [](lua_State* S) {
      // This is the list of the window being filled at the time of the call, so a script must call
      // the helper inside its draw function, directly after the image it wants to measure.
      const ImDrawList* list = ImGui::GetWindowDrawList();
      // Text and plain shapes are drawn with the font atlas texture. Skipping that texture leaves
      // the commands that draw a picture.
      const ImTextureID font = ImGui::GetIO().Fonts->TexRef.GetTexID();
      const ImDrawCmd* last = nullptr;
      // The last match wins. After a side by side comparison the helper therefore measures the
      // right panel, not the left one.
      for (const ImDrawCmd& cmd : list->CmdBuffer)
        if (cmd.ElemCount > 0 && cmd.TexRef.GetTexID() != font) last = &cmd;
      // With no image drawn Lua gets no results, and the four globals assigned from the call
      // become nil.
      if (last == nullptr) return 0;
      // The box starts inside out, so the first vertex added sets both corners.
      ImRect r(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
      // The vertex buffer is shared by all commands of the list, so the vertices of this one are
      // reached through its own range of indices.
      for (unsigned i = 0; i < last->ElemCount; ++i) r.Add(list->VtxBuffer[list->IdxBuffer[last->IdxOffset + i]].pos);
      for (float v : {r.Min.x, r.Min.y, r.Max.x, r.Max.y}) lua_pushnumber(S, v);
      return 4;
    });
    // Text the window draws between the two calls, as ImGui's log sees it.
    lua_register(L, "test_log_begin", [](lua_State*) {
      ImGui::LogToBuffer();
      return 0;
    });
    lua_register(L, "test_log_end", [](lua_State* S) {
      // Lua copies the string here, before LogFinish ends the capture and clears the buffer. The
      // other order would return an empty text.
      lua_pushstring(S, GImGui->LogBuffer.c_str());
      ImGui::LogFinish();
      return 1;
    });
  }

  // The screen position of image pixel (px, py) in the last frame of view(), at its centre.
  ImVec2 PixelOnScreen(double px, double py) {
    // Needs an earlier frame of view() with a global named `state`, because both the rectangle and
    // the image width come from there.
    const sol::state_view lua = host_->lua.view();
    const double x0 = lua["ix0"], y0 = lua["iy0"], x1 = lua["ix1"];
    // Screen pixels per image pixel. A 100 pixel image drawn 400 wide gives 4, so px = 10 lands at
    // x0 + 10.5 * 4 = x0 + 42, in the middle of that pixel rather than on its border.
    const double scale = (x1 - x0) / lua["state"]["width"].get<double>();
    return ImVec2(static_cast<float>(x0 + (px + 0.5) * scale), static_cast<float>(y0 + (py + 0.5) * scale));
  }

  TextureCache cache_;
};

TEST_F(ImageViewerGui, FitAndActualScaleTheImageAndCentreIt) {
  // The state starts with a pan that is not zero, so the later check for 0 shows that fitting
  // resets it. The width limits the scale here: 400 / 100 = 4, while 300 / 50 would allow more.
  ASSERT_TRUE(Draw(R"(return function()
    state = { x = 50, y = -30 }
    test_log_begin()
    ui.image_viewer(wide, 'fit', 1, state, 400, 300, 'pan')
    caption = test_log_end()
    fx0, fy0, fx1, fy1 = test_image_rect()
    actual = { zoom = 1 }
    test_log_begin()
    ui.image_viewer(wide, 'actual', 1, actual, 400, 300, 'pan')
    actual_caption = test_log_end()
    ax0, ay0, ax1, ay1 = test_image_rect()
  end)"));
  // Both pictures are centred on the same 400 wide canvas, so their left edges lie (400 - 100) / 2
  // = 150 apart.
  host_->Run(R"(
    eq(state.width, 100, 'width'); eq(state.height, 50, 'height')
    eq(state.x, 0, 'a fitted image stays centred'); eq(state.y, 0, 'y')
    eq(state.zoom, 1, 'zoom')
    eq(fx1 - fx0, 400, 'fitted width: four screen pixels per image pixel')
    eq(fy1 - fy0, 200, 'fitted height')
    assert(caption:find('100 x 50 | 400%', 1, true), caption)
    assert(actual_caption:find('100 x 50 | 100%', 1, true), actual_caption)
    eq(ax1 - ax0, 100, 'actual width'); eq(ay1 - ay0, 50, 'actual height')
    eq(ax0 - fx0, 150, 'both centred in the same canvas')
  )");
}

// A named image takes its own pixel size unless a finite number replaces a side; a name the
// cache cannot supply draws nothing and takes no space.
TEST_F(ImageViewerGui, NamedImagesKeepTheirSizeUnlessGivenFiniteNumbers) {
  // The name 'tile' is looked up in this folder and finds tile.png, so the folder is set before
  // the script draws.
  cache_.SetFolder(dir_.str());
  WriteImage(dir_ / "tile.png", 30, 20, {40, 200, 40});
  // 0/0 is NaN, 1/0 is infinite and 'x' is no number. Each of them must leave its side at the
  // image's own size, even when the other side is given, as in 60 by 20.
  ASSERT_TRUE(Draw(R"(return function()
    r = {}
    ui.image('tile'); r.own = { ui.item_rect() }
    ui.image('tile', 0/0, 1/0); r.nan = { ui.item_rect() }
    ui.image('tile', 60, 'x'); r.wide = { ui.item_rect() }
    local _, y0 = test_cursor()
    ui.image('no such image'); ui.image('missing')
    local _, y1 = test_cursor()
    r.kept = y1 - y0
  end)"));
  host_->Run(R"(
    for _, k in ipairs({ 'own', 'nan' }) do
      eq(r[k][3] - r[k][1], 30, k .. ' width'); eq(r[k][4] - r[k][2], 20, k .. ' height')
    end
    eq(r.wide[3] - r.wide[1], 60, 'given width'); eq(r.wide[4] - r.wide[2], 20, 'own height')
    eq(r.kept, 0, 'no space for an image that is not there')
  )");
}

TEST_F(ImageViewerGui, ZoomIsClampedAndTheWheelZoomsAroundTheCentre) {
  // Each state starts with a value that cannot be used as it is. The viewer writes the corrected
  // one back into the table, where the checks below read it.
  ASSERT_TRUE(Draw(R"(return function()
    big = { zoom = 1000 }
    ui.image_viewer(wide, 'actual', 0, big, 400, 300)
    tiny = { zoom = 0.0001 }
    ui.image_viewer(wide, 'actual', 0, tiny, 400, 300)
    junk = { zoom = 0/0, x = 1/0 }
    ui.image_viewer(wide, 'actual', 0, junk, 400, 300)
  end)"));
  host_->Run("eq(big.zoom, 32, 'upper'); eq(tiny.zoom, 0.05, 'lower'); eq(junk.zoom, 1, 'NaN'); eq(junk.x, 0, 'infinite pan')");

  // At zoom 8 the image is 800 wide on a 400 wide canvas, so the pan may reach 200 and the
  // starting 100 is within it. Neither this pan nor the later 115 is cut by the edge limit.
  const LuaRef wheel = Function(R"(
    state = { zoom = 8, x = 100 }
    return function() view(wide, 'actual', 0, state, 400, 300) end)");
  // PixelOnScreen needs the rectangle and the size written by one drawn frame.
  Frames(wheel, 1);
  const ImVec2 centre = PixelOnScreen(50, 25);
  // The pointer moves one frame before the wheel turns, so the viewer already sees it over the
  // image when the wheel event arrives.
  Frames(wheel, 2, [&](int frame) {
    if (frame == 0) ImGuiTestWindow::MouseMove(centre.x, centre.y);
    if (frame == 1) ImGui::GetIO().AddMouseWheelEvent(0, 1);
  });
  // One wheel step multiplies the zoom by 1.15: 8 becomes 9.2 and the pan 100 becomes 115. Zooming
  // around the pointer would instead hold the pixel below it still and leave x near 99.4.
  host_->Run(R"(
    assert(math.abs(state.zoom - 9.2) < 1e-9, state.zoom)
    assert(math.abs(state.x - 115) < 1e-9, 'the pan grows with the zoom: ' .. state.x)
  )");
}

// An image larger than the canvas pans until its edge meets the canvas edge.
TEST_F(ImageViewerGui, PanStopsAtTheEdges) {
  const LuaRef fn = Function(R"(
    state = { zoom = 8, x = 100000, y = -100000 }
    return function() view(wide, 'actual', 0, state, 400, 300) end)");
  ASSERT_TRUE(Frames(fn, 1));
  // For y only a range is checked. The image is 400 high at this zoom, and a full 300 high canvas
  // would give a limit of (400 - 300) / 2 = 50.
  host_->Run("eq(state.x, 200, 'x: (800 - 400) / 2'); assert(state.y < 0 and state.y > -100, state.y)");
  // The drag starts from the centre, so that 60 and 20 stay inside the limits and no clamping
  // hides a wrong distance.
  host_->Run("state.x, state.y = 0, 0");
  Frames(fn, 1);
  const ImVec2 from = PixelOnScreen(50, 25);
  // The move is split over two frames with the button held. The final pan must equal the whole
  // distance of 60 and 20, neither the last step alone nor a sum that counts the first step twice.
  Frames(fn, 5, [&](int frame) {
    if (frame == 0) ImGuiTestWindow::MouseMove(from.x, from.y);
    if (frame == 1) ImGuiTestWindow::MouseButton(0, true);
    if (frame == 2) ImGuiTestWindow::MouseMove(from.x + 30, from.y + 10);
    if (frame == 3) ImGuiTestWindow::MouseMove(from.x + 60, from.y + 20);
    if (frame == 4) ImGuiTestWindow::MouseButton(0, false);
  });
  host_->Run("eq(state.x, 60, 'dragged x'); eq(state.y, 20, 'dragged y'); eq(state.text_dragging, false, 'pan mode')");
}

TEST_F(ImageViewerGui, CropDragMarksTheRectangleInImagePixels) {
  const LuaRef fn = Function(R"(
    state = {}
    return function() view(wide, 'fit', 0, state, 400, 300, 'crop') end)");
  ASSERT_TRUE(Frames(fn, 1));
  // These positions stay valid for both drags below, since a fitted image neither moves nor
  // changes its scale. Pixel 130 lies beyond the 100 pixel wide image.
  const ImVec2 a = PixelOnScreen(10, 20), b = PixelOnScreen(4, 30), past = PixelOnScreen(130, 20);
  Frames(fn, 5, [&](int frame) {
    if (frame == 0) ImGuiTestWindow::MouseMove(a.x, a.y);
    if (frame == 1) ImGuiTestWindow::MouseButton(0, true);
    if (frame == 2) ImGuiTestWindow::MouseMove((a.x + b.x) / 2, (a.y + b.y) / 2);
    if (frame == 3) ImGuiTestWindow::MouseMove(b.x, b.y);
    if (frame == 4) ImGuiTestWindow::MouseButton(0, false);
  });
  // The drag runs left and down from (10, 20) to (4, 30). The left edge is the smaller x, and both
  // end pixels belong to the crop: 10 - 4 + 1 = 7 wide and 30 - 20 + 1 = 11 high.
  host_->Run(R"(
    eq(state.anchor_x, 10, 'anchor x'); eq(state.anchor_y, 20, 'anchor y')
    eq(state.crop_x, 4, 'x'); eq(state.crop_y, 20, 'y'); eq(state.crop_width, 7, 'w'); eq(state.crop_height, 11, 'h')
  )");
  // The second drag ends far outside the picture. The rectangle must stop at the last column and
  // row, which the sums 100 and 50 check.
  Frames(fn, 5, [&](int frame) {
    if (frame == 0) ImGuiTestWindow::MouseMove(a.x, a.y);
    if (frame == 1) ImGuiTestWindow::MouseButton(0, true);
    if (frame == 2) ImGuiTestWindow::MouseMove(past.x, past.y + 1000);
    if (frame == 4) ImGuiTestWindow::MouseButton(0, false);
  });
  host_->Run("eq(state.crop_x + state.crop_width, 100, 'right edge'); eq(state.crop_y + state.crop_height, 50, 'bottom edge')");
}

TEST_F(ImageViewerGui, TextModeDragsTheMarkerAndOtherModesClearTheFlag) {
  const LuaRef fn = Function(R"(
    state = {}
    mode = 'text'
    return function() view(wide, 'fit', 0, state, 400, 300, mode); dragging = state.text_dragging end)");
  ASSERT_TRUE(Frames(fn, 1));
  const ImVec2 at = PixelOnScreen(70, 5);
  // The button is still down after the last of these frames, so `dragging` is true when it is
  // checked. The release comes later, together with the change of mode.
  Frames(fn, 3, [&](int frame) {
    if (frame == 0) ImGuiTestWindow::MouseMove(at.x, at.y);
    if (frame == 1) ImGuiTestWindow::MouseButton(0, true);
  });
  host_->Run("eq(dragging, true, 'dragging'); eq(state.text_x, 70, 'x'); eq(state.text_y, 5, 'y')");
  host_->Run("mode = 'pan'");
  // A single frame in another mode has to clear the flag, while the marker position stays in the
  // state for a return to text mode.
  Frames(fn, 1, [&](int) { ImGuiTestWindow::MouseButton(0, false); });
  host_->Run("eq(state.text_dragging, false, 'pan clears it'); eq(state.text_x, 70, 'the marker stays')");
}

TEST_F(ImageViewerGui, ANewVersionRereadsTheFileAndTheSameVersionDoesNot) {
  const LuaRef fn = Function(R"(
    state = {}
    version = 1
    return function() ui.image_viewer(wide, 'fit', version, state, 400, 300) end)");
  ASSERT_TRUE(Frames(fn, 1));
  // The file changes under the same path, so the version number is the viewer's only sign that it
  // should read again.
  WriteImage(dir_ / "wide.png", 20, 10, {0, 0, 255});
  Frames(fn, 2);
  host_->Run("eq(state.width, 100, 'the same version keeps the old image')");
  host_->Run("version = 2");
  Frames(fn, 1);
  host_->Run("eq(state.width, 20, 'a new version reads the file again'); eq(state.height, 10, 'height')");
}

TEST_F(ImageViewerGui, BrokenFilesShowTheirErrorAndLeaveTheState) {
  // A PNG cut in the middle of its data, and a file over 32 MiB.
  WriteImage(dir_ / "whole.png", 64, 64, {1, 2, 3});
  // The bytes are read before whole.png is enlarged below. In the other order cut.png would be
  // half of the 33 MiB file.
  const std::string whole = test::ReadFile(dir_ / "whole.png");
  test::WriteFile(dir_ / "cut.png", whole.substr(0, whole.size() / 2));
  // Growing the file is enough to pass the 32 MiB limit, because the size is refused whatever the
  // content. The expected text names the limit, not a decoding error.
  std::filesystem::resize_file((dir_ / "whole.png"), 33u * 1024 * 1024);
  ASSERT_TRUE(Draw(R"(return function()
    cut, huge = { zoom = 3 }, {}
    test_log_begin()
    ui.image_viewer(folder .. '/cut.png', 'fit', 0, cut, 400, 300)
    cut_text = test_log_end()
    test_log_begin()
    ui.image_viewer(folder .. '/whole.png', 'fit', 0, huge, 400, 300)
    huge_text = test_log_end()
    test_log_begin()
    ui.image_viewer(folder .. '/missing.png', 'fit', 0, {}, 400, 300)
    missing_text = test_log_end()
    -- Arguments that do not qualify draw nothing and raise nothing.
    local y0 = select(2, test_cursor())
    ui.image_viewer(wide, 'fit', 0, {}, 0, 300)
    ui.image_viewer(wide, 'fit', 0, 'state', 400, 300)
    ui.image_viewer(5, 'fit', 0, {}, 400, 300)
    ui.image_viewer(wide, 'fit', 0, {}, 400, 1/0)
    still = select(2, test_cursor()) == y0
  end)"));
  host_->Run(R"(
    assert(cut_text:find('Cannot decode image.', 1, true), cut_text)
    eq(cut.width, nil, 'untouched'); eq(cut.zoom, 3, 'zoom untouched')
    assert(huge_text:find('Image input must be between 1 byte and 32 MiB.', 1, true), huge_text)
    assert(missing_text:find('Cannot read image: ' .. folder .. '/missing.png', 1, true), missing_text)
    eq(still, true, 'unsuitable arguments draw nothing')
  )");
}

TEST_F(ImageViewerGui, CompareCountsDifferingPixelsOnTheCombinedCanvas) {
  // The odd pixel differs by 5 in one channel only and still counts, so the comparison has no
  // tolerance.
  WriteImage(dir_ / "left.png", 10, 10, {255, 0, 0}, 3, 3, {250, 0, 0});
  WriteImage(dir_ / "right.png", 12, 8, {255, 0, 0});
  // The last call passes the version as the string '1'. Lua's usual conversion to a number is not
  // applied: the call raises an error, and pcall keeps its message for the check.
  ASSERT_TRUE(Draw(R"(return function()
    local l, r = folder .. '/left.png', folder .. '/right.png'
    test_log_begin()
    ui.image_compare(l, r, 'side', 1, 440, 200)
    side = test_log_end()
    sx0, sy0, sx1, sy1 = test_image_rect()
    test_log_begin()
    ui.image_compare(l, r, 'difference', 1, 440, 200)
    diff = test_log_end()
    dx0, dy0, dx1, dy1 = test_image_rect()
    local y0 = select(2, test_cursor())
    ui.image_compare(l, r, 'side', 1, 0, 200)
    ui.image_compare(l, r, 'side', 1, 440, 0/0)
    nothing = select(2, test_cursor()) == y0
    raised = select(2, pcall(ui.image_compare, l, r, 'side', '1', 440, 200))
  end)"));
  // The same two paths and the same version as in the script, so this reads the comparison that
  // the drawn views used.
  const DiffTextures* diff = cache_.GetDiff((dir_ / "left.png").string(), (dir_ / "right.png").string(), 1);
  // The combined canvas takes the larger side of each image: 12 from the right one and 10 from the
  // left one. Pixels covered by one image only count as different: 10 x 2 rows below the right
  // image and 2 x 8 columns beside the left one.
  EXPECT_EQ(diff->difference.width, 12);
  EXPECT_EQ(diff->difference.height, 10);
  // 20 pixels only left, 16 only right, one differing pixel where both are.
  EXPECT_EQ(diff->differingPixels, 37u);
  host_->Run(R"(
    assert(side:find('Left 10 x 10 | Right 12 x 8 | 37 differing pixels', 1, true), side)
    assert(diff:find('37 differing pixels', 1, true), diff)
    -- One scale for both panels: min(220 / 12, (200 - line) / 10); the right panel is 12 wide.
    local scale = (sx1 - sx0) / 12
    assert(math.abs(sy1 - sy0 - 8 * scale) < 0.01, 'the right panel keeps the common scale')
    assert(math.abs(dx1 - dx0 - 12 * scale) < 0.01, 'the difference canvas at the same scale')
    eq(nothing, true, 'no size draws nothing, not even the caption')
    assert(raised:find("bad argument #4 to 'ui.image_compare'", 1, true), raised)
  )");
}

}  // namespace
}  // namespace drelk
