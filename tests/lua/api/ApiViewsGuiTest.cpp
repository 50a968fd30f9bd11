// A plug-in's views in a real workbench window: a side-bar, a right and a bottom view, an
// editor-area document, an overlay and an activity item, all made through drelk.views,
// drelk.overlays and drelk.activity, each painting a colour of its own. One screenshot shows
// them all (DRELK_TEST_SHOT_DIR keeps it); after the plug-in's deactivation none is drawn.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lua/PluginTestHost.h"
#include "support/TestSupport.h"
#include "ui/ImGuiTestWindow.h"
#include "ui/PixelTestSupport.h"
#include "ui/fonts/FontTestSupport.h"
#include "ui/fonts/IconFont.h"
#include "ui/layout/Layout.h"
#include "ui/layout/LayoutTestWindow.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Runs a Lua plug-in through activation, renders the real layout in an OpenGL window and counts
// pixels of exact colours in the frame read back. The plug-in's registrations land in the same
// PanelRegistry that the layout draws from, so nothing is passed between the two by hand. The
// globals `paint` and `mark` link the Lua callbacks to ImGui's draw lists, and each block has a
// known size and a colour of its own. The blocks are counted once while the plug-in is active and
// once after its deactivation.
constexpr int kWidth = 1280, kHeight = 800;

// Reads Lua arguments 1 to 3 and raises a Lua error if one is not a number. Alpha is fixed at 255,
// so blending cannot shift the colour that the pixel count later looks for.
ImU32 Colour(lua_State* L) {
  return IM_COL32(luaL_checkinteger(L, 1), luaL_checkinteger(L, 2), luaL_checkinteger(L, 3), 255);
}

// paint(r, g, b): a solid block in the window being drawn.
int LuaPaint(lua_State* L) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 60, at.y + 30), Colour(L));
  // A draw-list rectangle takes no layout space by itself; the dummy item claims the same 60 by 30
  // area for the window's content.
  ImGui::Dummy(ImVec2(60, 30));
  return 0;
}

// mark(r, g, b): a block over everything, near the window's top right corner.
int LuaMark(lua_State* L) {
  // With a width of 1280 the block spans x 980 to 1040 and y 120 to 150. That is again 60 by 30,
  // so the overlay can share the expected count of the views.
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(size.x - 300, 120), ImVec2(size.x - 240, 150), Colour(L));
  return 0;
}

// Each view is focused after registration because a side-bar view stays hidden until then. The
// callbacks look up `paint` and `mark` when they run, so these must be globals by the first
// rendered frame.
constexpr const char* kGallery = R"(
local function painter(r, g, b) return function() paint(r, g, b) end end
return {
  manifest = { display_name = 'Gallery' },
  activate = function()
    local views = {
      drelk.views.register({ title = 'Shelf', region = 'sidebar', icon = 'library', render = painter(200, 40, 40) }),
      drelk.views.register({ title = 'Inspector', region = 'right', render = painter(40, 200, 40) }),
      drelk.views.register({ title = 'Console', region = 'bottom', render = painter(40, 40, 200) }),
      drelk.views.register({ title = 'Sketch', mode = 'document', render = painter(200, 200, 40) }),
    }
    for _, view in ipairs(views) do assert(view.focus(), view.id) end
    -- Overlays run with the status bar's items: one item keeps them running.
    drelk.statusbar.add_item({ text = 'Gallery ready' })
    drelk.overlays.add(function() mark(200, 40, 200) end)
    drelk.activity.add_item({ icon = 'gear', title = 'Gallery settings', on_activate = function() end })
  end,
}
)";

using test::Rgb;

class ApiViewsGui : public ::testing::Test {
 protected:
  // A failed assertion leaves `plugins_` null, which TearDown checks for. The registry pointer is
  // handed over while the host is being built, before a plug-in can register anything.
  void SetUp() override {
    ASSERT_TRUE(window_) << "no window with an OpenGL 3.2 context";
    ASSERT_TRUE(test::AddWorkbenchTestFonts(ImGui::GetIO(), dir_.path(), icons_));
    panels_.icon_font = &icons_;
    plugins_ = std::make_unique<test::PluginHost>([this](RegistrarServices& services) { services.panels = &panels_; });
    lua_State* L = plugins_->host->lua.raw();
    lua_pushcfunction(L, LuaPaint);
    lua_setglobal(L, "paint");
    lua_pushcfunction(L, LuaMark);
    lua_setglobal(L, "mark");
    layout_.BindServices(&plugins_->host->lua, &panels_, nullptr);
  }
  // The order matters: plug-ins are deactivated while the Lua state still lives, and the layout
  // lets go of its pointers to that state before the host is destroyed.
  void TearDown() override {
    if (!plugins_) return;
    plugins_->manager->DeactivateAll();
    layout_.BindServices(nullptr, nullptr, nullptr);
    plugins_.reset();
  }

  // Renders `n` frames and returns the last one's pixels; with `shot`, saved under that name.
  std::vector<uint8_t> Frames(int n, const char* shot = nullptr) {
    // Starts at 1, so this loop draws n - 1 frames and the call below draws the last one, the only
    // one read back. Frames(8) drops seven.
    for (int i = 1; i < n; ++i) window_.Frame([&] { layout_.Render(window_.window()); });
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    window_.Frame([&] { layout_.Render(window_.window()); }, [&] { pixels = window_.ReadPixels(w, h); });
    if (shot) test::SaveTestShot(dir_.path(), shot, w, h, pixels);
    return pixels;
  }
  static int Count(const std::vector<uint8_t>& pixels, Rgb colour) {
    return test::CountColor(pixels, kWidth, kHeight, colour, 0, 0, kWidth, kHeight, 0);
  }

  test::LayoutTestWindow window_{kWidth, kHeight};
  test::TempDir dir_;
  IconFont icons_;
  PanelRegistry panels_;
  Layout layout_;
  std::unique_ptr<test::PluginHost> plugins_;
};

// The five colours differ from each other, so a wrong count names the one kind of view that
// failed.
TEST_F(ApiViewsGui, EveryKindOfViewShowsAndGoesWithTheDeactivation) {
  plugins_->Write(plugins_->BuiltinRoot(), "gallery", kGallery);
  plugins_->Scan();
  PluginRecord& record = plugins_->Record("gallery");
  plugins_->manager->ActivatePlugin(record);
  ASSERT_TRUE(record.active) << record.error;
  ASSERT_EQ(panels_.overlays.size(), 1u);
  ASSERT_FALSE(panels_.activity_entries.empty());

  const struct {
    const char* what;
    Rgb colour;
  } views[] = {{"side bar", {200, 40, 40}},   {"right", {40, 200, 40}},    {"bottom", {40, 40, 200}},
               {"document", {200, 200, 40}}, {"overlay", {200, 40, 200}}};
  const std::vector<uint8_t> shown = Frames(8, "plugin-views-workbench");
  // Exactly 1800 pixels are expected. A block that is clipped, partly covered or blended gives
  // fewer, and one drawn at two places gives more.
  for (const auto& view : views) EXPECT_EQ(Count(shown, view.colour), 60 * 30) << view.what;
  EXPECT_EQ(Count(shown, {255, 0, 255}), 0) << "every pixel of the frame is drawn";

  // The registry is checked before more frames are drawn, which separates records left behind from
  // pixels that the layout still shows.
  plugins_->manager->DeactivatePlugin(record);
  EXPECT_TRUE(panels_.sidebar_panels.empty() && panels_.right_panels.empty() && panels_.bottom_panels.empty());
  EXPECT_TRUE(panels_.main_views.empty());
  EXPECT_TRUE(panels_.overlays.empty());
  EXPECT_TRUE(panels_.activity_entries.empty());
  const std::vector<uint8_t> gone = Frames(4);
  for (const auto& view : views) EXPECT_EQ(Count(gone, view.colour), 0) << view.what;
}

}  // namespace
}  // namespace drelk
