// A plug-in binds a capture client during its activation and captures one of the panels
// of a real window: the PNG under ".drelk/captures/panels" is the panel's framebuffer
// rectangle, and the inline picture comes back to the plug-in's callback.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "lua/PluginTestHost.h"
#include "script/Sol.h"
#include "lua/api/WorkbenchFamilies.h"
#include "ui/ImGuiTestWindow.h"
#include "ui/capture/PanelCapture.h"
#include "ui/images/ImageDecode.h"
#include "ui/workbench/PanelRegistry.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Leaves room for the whole panel, which spans 36 to 266 across and 30 to 180 down.
constexpr int kWidth = 420, kHeight = 280;

// Joins a plug-in host, a panel registry and a capture queue to a real window. Requests made from
// Lua wait in the queue until Frame draws the panel, records its rectangle and processes the
// queue; the answers then arrive in the plug-in's callbacks.
class ApiCaptureGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown still runs after a skip, which is why it first checks that plugins_ was made.
    if (!window_) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
    // Without border and rounding the panel's colour reaches the edges of the captured rectangle.
    ImGui::GetStyle().WindowBorderSize = 0;
    ImGui::GetStyle().WindowRounding = 0;
    plugins_ = std::make_unique<test::PluginHost>([this](RegistrarServices& services) { services.panels = &panels_; });
    sol::state_view lua = plugins_->host->lua.view();
    sol::table panels = lua.create_table();
    lua["drelk"]["panels"] = panels;
    InstallPanelCapture(lua, *plugins_->host->registrar, panels, &capture_);
    std::vector<LuaRef> render;
    // The registry needs a render function, but an empty one will do, since Frame draws the window
    // itself.
    ASSERT_TRUE(plugins_->host->lua.RunChunk("return function() end", "render", &render));
    files_ = panels_.AddSidebarPanel("Files", render[0], "shooter", false);
  }
  // The order matters: the plug-ins are deactivated while queue and registry still work, then the
  // queued callbacks and the panels' render functions are dropped, and last the host with the Lua
  // state they refer to.
  void TearDown() override {
    if (!plugins_) return;
    plugins_->manager->DeactivateAll();
    capture_.capture_queue.clear();
    panels_.sidebar_panels.clear();
    plugins_.reset();
  }

  // One frame as the frame loop runs it: the queue's frame count, the panel's window in its
  // own colour with its rectangle recorded, then captures from the back buffer.
  void Frame() {
    window_.Frame(
        [&] {
          capture_.BeginCaptureFrame();
          ImGui::SetNextWindowPos(ImVec2(36, 30));
          ImGui::SetNextWindowSize(ImVec2(230, 150));
          ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(30, 140, 90, 255));
          ImGui::Begin("Files###files", nullptr, ImGuiWindowFlags_NoDecoration);
          ImGui::TextUnformatted("captured by a plug-in");
          // Has to stand between Begin and End, while the panel is the current window.
          RecordCaptureRect(panels_, files_);
          ImGui::End();
          ImGui::PopStyleColor();
        },
        [&] {
          int w = 0, h = 0;
          // The framebuffer is measured in pixels and can be larger than the window on a scaled
          // display, so its size is asked for in every frame.
          glfwGetFramebufferSize(window_.window(), &w, &h);
          capture_.ProcessCaptureQueue([&](const PanelRegistry::CaptureRect& rect, bool inline_image) {
            return CapturePanelFromFramebuffer(base_.str(), rect, inline_image, w, h);
          });
        });
  }

  test::ImGuiTestWindow window_{kWidth, kHeight};
  test::TempDir base_;
  // Declared before capture_, which refers to it, and before plugins_, whose services point to it,
  // so it is destroyed after both.
  PanelRegistry panels_;
  PanelCapture capture_{panels_};
  std::unique_ptr<test::PluginHost> plugins_;
  std::string files_;
};

TEST_F(ApiCaptureGui, ClientBoundDuringActivationSavesThePanelAsPng) {
  // The client is stored in a global, because binding works only during activation while the
  // requests come later from another chunk.
  plugins_->Write(plugins_->BuiltinRoot(), "shooter", R"(
    return { manifest = {}, activate = function() client = assert(drelk.panels.bind()) end }
  )");
  plugins_->Scan();
  plugins_->manager->ActivateAll();
  ASSERT_TRUE(plugins_->Record("shooter").active) << plugins_->Record("shooter").error;
  // One request names the panel by title and the other by its ID. Neither is answered at once,
  // since a capture needs a drawn frame.
  plugins_->host->Run(R"(
    assert(drelk.panels.bind() == nil, 'outside activation')
    results = {}
    client.read('panel_save', { panel = 'Files' }, function(r) results[#results + 1] = r end)
    client.read('panel_capture', { panel = ')" + files_ + R"(' }, function(r) results[#results + 1] = r end)
    assert(#results == 0)
  )");
  for (int i = 0; i < 6; ++i) Frame();

  sol::state_view lua = plugins_->host->lua.view();
  sol::table results = lua["results"];
  ASSERT_EQ(results.size(), 2u);
  // The panel's rectangle in framebuffer pixels: far edges rounded up, near ones down.
  const PanelRegistry::CaptureRect rect = panels_.capture_rects.at(files_);
  int fw = 0, fh = 0, ww = 0, wh = 0;
  glfwGetFramebufferSize(window_.window(), &fw, &fh);
  glfwGetWindowSize(window_.window(), &ww, &wh);
  const float sx = static_cast<float>(fw) / static_cast<float>(ww), sy = static_cast<float>(fh) / static_cast<float>(wh);
  // Rounding outwards keeps partly covered pixels. At scale 1 the width is 266 - 36 = 230; at
  // scale 1.25 the edges 45 and 332.5 give 333 - 45 = 288.
  const int width = static_cast<int>(std::ceil((rect.pos.x + rect.size.x) * sx) - std::floor(rect.pos.x * sx));
  const int height = static_cast<int>(std::ceil((rect.pos.y + rect.size.y) * sy) - std::floor(rect.pos.y * sy));

  // The answers come in the order of the requests, the save first and the capture second, and both
  // leave a PNG file of the same size.
  for (int i = 1; i <= 2; ++i) {
    sol::table r = results[i];
    ASSERT_TRUE(r.get<bool>("ok")) << i;
    sol::table result = r["result"];
    EXPECT_EQ(result.get<std::string>("panel"), files_);
    EXPECT_EQ(result.get<std::string>("title"), "Files");
    EXPECT_EQ(result.get<int>("width"), width);
    EXPECT_EQ(result.get<int>("height"), height);
    const fs::path path = result.get<std::string>("path");
    EXPECT_EQ(path.parent_path(), fs::path(base_.path()) / ".drelk/captures/panels");
    const DecodedImage image = DecodeImageFile(path.string(), 4096, 1 << 24);
    ASSERT_TRUE(image.error.empty()) << image.error;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    std::printf("screenshot: %s\n", path.c_str());
    // With the variable set, copies are kept outside the test's temporary directory; the index in
    // the name keeps the second from replacing the first.
    if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
      fs::create_directories(keep);
      fs::copy_file(path, fs::path(keep) / ("api-capture-" + std::to_string(i) + ".png"),
                    fs::copy_options::overwrite_existing);
    }
    // Inside the border column the panel's own colour fills the picture.
    const std::size_t at = (static_cast<std::size_t>(height - 5) * static_cast<std::size_t>(width) + 10) * 4;
    // Four bytes make a pixel. The sample is column 10 of the fifth row from the bottom, far below
    // the line of text: for 230 x 150 that is (145 * 230 + 10) * 4 = 133440. The values are the
    // colour pushed in Frame.
    EXPECT_EQ(image.pixels[at], 30);
    EXPECT_EQ(image.pixels[at + 1], 140);
    EXPECT_EQ(image.pixels[at + 2], 90);
  }
  // Only the capture request carries the picture itself in its answer; the save gives just the
  // path and the size.
  sol::object saved = results[1]["result"]["image"];
  EXPECT_FALSE(saved.valid()) << "panel_save returns no picture";
  sol::table image = results[2]["result"]["image"];
  EXPECT_EQ(image.get<std::string>("mime_type"), "image/png");
  EXPECT_EQ(image.get<int>("width"), width);
  EXPECT_FALSE(image.get<std::string>("data").empty());
}

}  // namespace
}  // namespace drelk
