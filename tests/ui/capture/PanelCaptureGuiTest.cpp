// Panel capture in a real window: the queue served between rendering and presenting, the
// frame loop's capture function reading the back buffer, and the PNG files it leaves under
// ".drelk/captures/panels", decoded again and compared pixel by pixel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../ImGuiTestWindow.h"
#include "../WorkbenchTestSupport.h"
#include "support/TestSupport.h"
#include "ui/capture/PanelCapture.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using nlohmann::json;

// Draws one plainly coloured panel in an OpenGL test window and checks what the capture queue
// saves from it. Each call to Frame clears the old rectangles, records the panel's new one, then
// serves the queue, which calls CapturePanelFromFramebuffer with that rectangle and the temporary
// folder. A request needs one frame at the front of the queue before it can be captured, so the
// tests count frames exactly. Results arrive through callbacks, and SavedFiles shows what really
// reached the disk.
constexpr int kWidth = 480;
constexpr int kHeight = 320;

class PanelCaptureGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display the test is skipped here, and GoogleTest then runs no test body, so
    // `files` staying empty does no harm.
    if (!window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
    ImGuiStyle& style = ImGui::GetStyle();
    // With no border and no rounded corners every pixel of the window has the background colour,
    // which the pixel comparison relies on.
    style.WindowBorderSize = 0;
    style.WindowRounding = 0;
    files = registry.AddSidebarPanel("Files", lua.Eval("return function() end"), "explorer", false);
  }

  // One frame of the frame loop: begin, draw the panel window in its own colour, render,
  // serve the capture queue from the back buffer, present.
  void Frame() {
    window.Frame(
        [&] {
          capture.BeginCaptureFrame();
          // A hidden panel returns before RecordCaptureRect, so this frame has no rectangle for
          // it, while the queue is still served below.
          if (!show_panel) return;
          ImGui::SetNextWindowPos(ImVec2(50, 40));
          ImGui::SetNextWindowSize(ImVec2(200, 120));
          ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(200, 50, 25, 255));
          ImGui::Begin("Files###files", nullptr, ImGuiWindowFlags_NoDecoration);
          RecordCaptureRect(registry, files);
          ImGui::End();
          ImGui::PopStyleColor();
        },
        [&] {
          int w = 0, h = 0;
          // The size is asked for in framebuffer pixels, since the back buffer is read in those
          // and not in window units.
          glfwGetFramebufferSize(window.window(), &w, &h);
          capture.ProcessCaptureQueue([&](const PanelRegistry::CaptureRect& rect, bool inline_image) {
            return CapturePanelFromFramebuffer(base.str(), rect, inline_image, w, h);
          });
        });
  }

  std::vector<fs::path> SavedFiles() const {
    std::vector<fs::path> out;
    const fs::path folder = base / ".drelk/captures/panels";
    // The folder exists only after a save, and directory_iterator would throw on a missing one; an
    // empty list therefore means nothing was written.
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    return out;
  }

  test::ImGuiTestWindow window{kWidth, kHeight};
  test::TestLua lua;
  test::TempDir base;
  // Members are destroyed in reverse order: the capture goes before the registry it refers to, and
  // the registry before the Lua state its panel function came from.
  PanelRegistry registry;
  PanelCapture capture{registry};
  std::string files;
  bool show_panel = true;
};

TEST_F(PanelCaptureGui, VisiblePanelIsSavedAsPngAndTheListenerHearsOfIt) {
  std::vector<json> heard, results;
  capture.capture_listener = [&](const json& r) { heard.push_back(r); };
  ASSERT_EQ(capture.RequestCapture("Files", false, [&](const json& r) { results.push_back(r); }), 1);
  // The first frame at the front only reveals the panel; the second captures it.
  Frame();
  EXPECT_TRUE(results.empty());
  Frame();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], results[0]);
  const json& r = results[0];
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["result"]["panel"], files);
  EXPECT_EQ(r["result"]["title"], "Files");
  EXPECT_EQ(r["result"]["width"], 200);
  EXPECT_EQ(r["result"]["height"], 120);
  EXPECT_FALSE(r["result"].contains("image"));

  const fs::path path = r["result"]["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), base / ".drelk/captures/panels");
  const std::string name = path.filename().string();
  EXPECT_EQ(name.rfind("panel-", 0), 0u) << name;
  EXPECT_EQ(path.extension(), ".png");
  EXPECT_EQ(SavedFiles(), std::vector<fs::path>{path});

  const DecodedImage image = DecodeImageFile(path.string(), 4096, 1 << 24);
  ASSERT_TRUE(image.error.empty()) << image.error;
  ASSERT_EQ(image.width, 200);
  ASSERT_EQ(image.height, 120);
  int wrong = 0;
  // Pixels are four bytes each and the first three must match the pushed colour exactly: 200 x 120
  // gives 24000 pixels, none of which may differ.
  for (size_t i = 0; i < image.pixels.size(); i += 4)
    if (image.pixels[i] != 200 || image.pixels[i + 1] != 50 || image.pixels[i + 2] != 25) ++wrong;
  EXPECT_EQ(wrong, 0);
  const std::vector<LogEntry> log = Logger::Instance().Recent();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().text, "Panel capture saved: " + path.string());
}

TEST_F(PanelCaptureGui, InlineImageAndASecondCaptureNeverReplaceAFile) {
  std::vector<json> results;
  capture.RequestCapture(files, true, [&](const json& r) { results.push_back(r); });
  capture.RequestCapture("Files", false, [&](const json& r) { results.push_back(r); });
  // Four frames serve both requests, two each: the second starts counting only when the first has
  // left the front.
  for (int i = 0; i < 4; ++i) Frame();
  ASSERT_EQ(results.size(), 2u);
  const json& image = results[0]["result"]["image"];
  EXPECT_EQ(image["mime_type"], "image/png");
  EXPECT_EQ(image["width"], 200);
  EXPECT_EQ(image["height"], 120);
  EXPECT_FALSE(image["data"].get<std::string>().empty());
  EXPECT_NE(results[0]["result"]["path"], results[1]["result"]["path"]);
  EXPECT_EQ(SavedFiles().size(), 2u);
}

TEST_F(PanelCaptureGui, HiddenPanelIsRefusedAndNothingIsWritten) {
  show_panel = false;
  std::vector<json> results;
  capture.RequestCapture("Files", false, [&](const json& r) { results.push_back(r); });
  // Frames 1 to 29 leave the request waiting for a rectangle; the 30th gives up, so the callback
  // must be silent until then.
  for (int i = 0; i < 29; ++i) Frame();
  EXPECT_TRUE(results.empty());
  Frame();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], json::parse(R"({"ok":false,"error":{"code":"panel_unavailable",)"
                                    R"("message":"Panel was removed, hidden or covered before capture."}})"));
  EXPECT_TRUE(SavedFiles().empty());
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// A link planted where the capture folder goes is never followed: nothing lands in its target.
TEST_F(PanelCaptureGui, PlantedFolderLinkIsNotFollowed) {
  // Each round plants the link one level deeper, so every folder on the way to the saved file is
  // tried as a link.
  for (const std::string planted : {".drelk", ".drelk/captures", ".drelk/captures/panels"}) {
    test::TempDir target;
    // Clears the link or folders of the round before; remove_all deletes a link itself and not
    // what it points to.
    fs::remove_all(base / ".drelk");
    fs::create_directories((base / planted).parent_path());
    fs::create_directory_symlink(target.path(), base / planted);
    std::vector<json> results;
    capture.RequestCapture("Files", false, [&](const json& r) { results.push_back(r); });
    // The attempt falls on the second frame; the third shows that a failed request is answered
    // once and not tried again.
    for (int i = 0; i < 3; ++i) Frame();
    ASSERT_EQ(results.size(), 1u) << planted;
    EXPECT_EQ(results[0], MakeCaptureFailure()) << planted << ": " << results[0].dump();
    EXPECT_TRUE(fs::is_empty(target.path())) << planted;
    // The link must also survive, so a refused save does not swap it for a real folder.
    EXPECT_TRUE(fs::is_symlink(base / planted)) << planted;
  }
}

}  // namespace
}  // namespace drelk
