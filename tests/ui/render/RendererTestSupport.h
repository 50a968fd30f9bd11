#pragma once
// A hidden window with our renderer and an ImGui context, for drawing text into the
// framebuffer and reading it back. Meant to run inside a forked child (GLFW and the GL
// driver then start fresh, and environment set just before takes effect).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../GlTestWindow.h"
#include "../PixelTestSupport.h"
#include "imgui.h"
#include "ui/capture/Capture.h"
#include "ui/capture/Png.h"
#include "ui/render/OpenGl3Renderer.h"

namespace drelk::test {

class RenderHarness {
 public:
  RenderHarness(int width, int height) : window_(width, height), width_(width), height_(height) {
    if (!window_) return;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DeltaTime = 1.0f / 60.0f;
    initialised_ = ImGui_ImplOpenGL3_Init("#version 130");
  }
  ~RenderHarness() {
    if (!window_) return;
    if (initialised_) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
  }
  RenderHarness(const RenderHarness&) = delete;
  RenderHarness& operator=(const RenderHarness&) = delete;

  bool ready() const { return window_ && initialised_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // One frame: `draw` runs between NewFrame and Render; the framebuffer is cleared to
  // `clear` first. Returns the RGB pixels, rows top to bottom.
  std::vector<uint8_t> Frame(const std::function<void()>& draw, ImVec4 clear = ImVec4(1, 1, 1, 1)) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    glViewport(0, 0, width_, height_);
    glClearColor(clear.x, clear.y, clear.z, clear.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glFinish();
    return ReadFramebufferRgb(0, 0, width_, height_);
  }

  // Writes the pixels as a PNG into $DRELK_TEST_SHOTS (to be looked at), else into `fallback`.
  std::string Save(const std::vector<uint8_t>& rgb, const std::string& name, const std::string& fallback) const {
    const char* shots = std::getenv("DRELK_TEST_SHOTS");
    const std::string folder = shots && *shots ? shots : fallback;
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name + ".png";
    EXPECT_TRUE(WritePng(path, width_, height_, rgb));
    return path;
  }

 private:
  GlTestWindow window_;
  int width_, height_;
  bool initialised_ = false;
};

// Pixels of the rectangle whose colour channels differ by more than `threshold`.
inline int ColouredPixels(const std::vector<uint8_t>& rgb, int width, int x0, int y0, int x1, int y1, int threshold) {
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const Rgb p = PixelAt(rgb, width, x, y);
      const int spread = std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b});
      if (spread > threshold) ++count;
    }
  return count;
}

// Pixels of the rectangle that differ from `background` in any channel.
inline int InkedPixels(const std::vector<uint8_t>& rgb, int width, int x0, int y0, int x1, int y1, Rgb background) {
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const Rgb p = PixelAt(rgb, width, x, y);
      if (std::abs(p.r - background.r) > 8 || std::abs(p.g - background.g) > 8 || std::abs(p.b - background.b) > 8) ++count;
    }
  return count;
}

}  // namespace drelk::test
