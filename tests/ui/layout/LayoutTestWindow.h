#pragma once
// A real workbench window for the Layout's GUI tests: a GLFW window with an OpenGL 3.2 core
// context, an ImGui context on the GLFW back end and our OpenGL 3 renderer, the dock
// tree installed and the workbench style applied. Input goes to ImGui directly, or, with
// `callbacks`, through the window system (for tests that move the real mouse).
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "ui/render/OpenGl3Renderer.h"
#include "ui/capture/Capture.h"
#include "ui/dock/DockTree.h"
#include "ui/workbench/WorkbenchStyle.h"

namespace drelk::test {

class LayoutTestWindow {
 public:
  LayoutTestWindow(int width, int height, bool visible = false, bool callbacks = false) {
    if (!glfwInit()) return;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
    window_ = glfwCreateWindow(width, height, "drelk", nullptr, nullptr);
    if (!window_) return;
    glfwMakeContextCurrent(window_);
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    ApplyWorkbenchStyle(1.0f);
    tree_.Install(context_);
    platform_ = ImGui_ImplGlfw_InitForOpenGL(window_, callbacks);
    renderer_ = ImGui_ImplOpenGL3_Init("#version 150");
  }
  ~LayoutTestWindow() {
    if (renderer_) ImGui_ImplOpenGL3_Shutdown();
    if (platform_) ImGui_ImplGlfw_Shutdown();
    if (context_) ImGui::DestroyContext(context_);
    tree_.Uninstall();
    // GLFW stays initialised for the rest of the process: the renderer loads the OpenGL entry
    // points once, and a later window of the process (a second "run") needs them valid.
    if (window_) glfwDestroyWindow(window_);
  }
  LayoutTestWindow(const LayoutTestWindow&) = delete;
  LayoutTestWindow& operator=(const LayoutTestWindow&) = delete;

  explicit operator bool() const { return window_ && context_ && platform_ && renderer_; }
  GLFWwindow* window() const { return window_; }
  DockTree& tree() { return tree_; }

  // One whole frame; `after_render` runs while the back buffer holds it.
  void Frame(const std::function<void()>& body, const std::function<void()>& after_render = {}) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    body();
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(1, 0, 1, 1);  // magenta: any pixel the frame leaves undrawn stands out
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (after_render) after_render();
    glfwSwapBuffers(window_);
  }

  std::vector<uint8_t> ReadPixels(int& width, int& height) const {
    glfwGetFramebufferSize(window_, &width, &height);
    return ReadFramebufferRgb(0, 0, width, height);
  }

  static void MouseMove(float x, float y) { ImGui::GetIO().AddMousePosEvent(x, y); }
  static void MouseButton(bool down) { ImGui::GetIO().AddMouseButtonEvent(0, down); }

 private:
  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  DockTree tree_;
  bool platform_ = false;
  bool renderer_ = false;
};

}  // namespace drelk::test
