#pragma once
// A real GLFW window with an ImGui context on the GLFW back end (clipboard through GLFW's,
// time from GLFW) and the stock OpenGL 3 renderer, for GUI tests that draw widgets and look
// at the pixels. Input is fed to ImGui directly, so tests need no window manager.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "GlTestWindow.h"
#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "ui/render/OpenGl3Renderer.h"
#include "ui/capture/Capture.h"
#include "ui/capture/Png.h"

namespace drelk::test {

// Writes a test's screenshot as folder/name.png, prints where, and keeps a copy in
// $DRELK_TEST_SHOT_DIR when that is set, so a run's pictures can be looked at.
inline void SaveTestShot(const std::filesystem::path& folder, const std::string& name, int width, int height,
                         const std::vector<uint8_t>& rgb) {
  const std::string path = (folder / (name + ".png")).string();
  EXPECT_TRUE(WritePng(path, width, height, rgb)) << path;
  std::printf("screenshot: %s\n", path.c_str());
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    std::filesystem::create_directories(keep);
    std::filesystem::copy_file(path, std::filesystem::path(keep) / (name + ".png"),
                               std::filesystem::copy_options::overwrite_existing);
  }
}


class ImGuiTestWindow {
 public:
  ImGuiTestWindow(int width, int height) : window_(width, height) {
    if (!window_) return;
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    platform_ = ImGui_ImplGlfw_InitForOpenGL(window_.get(), false);
    renderer_ = ImGui_ImplOpenGL3_Init("#version 150");
  }
  ~ImGuiTestWindow() {
    if (renderer_) ImGui_ImplOpenGL3_Shutdown();
    if (platform_) ImGui_ImplGlfw_Shutdown();
    if (context_) ImGui::DestroyContext(context_);
  }
  ImGuiTestWindow(const ImGuiTestWindow&) = delete;
  ImGuiTestWindow& operator=(const ImGuiTestWindow&) = delete;

  explicit operator bool() const { return context_ && platform_ && renderer_; }
  GLFWwindow* window() const { return window_.get(); }
  ImGuiContext* context() const { return context_; }

  // One whole frame: new frame, `body`, render into the back buffer, then `after_render`
  // (where a capture reads the back buffer), then present.
  void Frame(const std::function<void()>& body, const std::function<void()>& after_render = {}) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    body();
    ImGui::Render();
    int w = 0, h = 0;
    window_.FramebufferSize(w, h);
    glViewport(0, 0, w, h);
    glClearColor(0.117f, 0.117f, 0.117f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (after_render) after_render();
    glfwSwapBuffers(window_.get());
  }

  // The back buffer as RGB rows from the top, read right after rendering a frame.
  std::vector<uint8_t> ReadPixels(int& width, int& height) const {
    window_.FramebufferSize(width, height);
    return ReadFramebufferRgb(0, 0, width, height);
  }

  static void MouseMove(float x, float y) { ImGui::GetIO().AddMousePosEvent(x, y); }
  static void MouseButton(int button, bool down) { ImGui::GetIO().AddMouseButtonEvent(button, down); }
  static void Key(ImGuiKey key, bool down) { ImGui::GetIO().AddKeyEvent(key, down); }

 private:
  GlTestWindow window_;
  ImGuiContext* context_ = nullptr;
  bool platform_ = false;
  bool renderer_ = false;
};

}  // namespace drelk::test
