#pragma once
// A real window with an OpenGL 3.2 core context for the GUI tests of the image, capture and
// canvas code, as the program creates it.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace drelk::test {

class GlTestWindow {
 public:
  explicit GlTestWindow(int width = 320, int height = 240, int depthBits = 24) {
    glfwSetErrorCallback(&GlTestWindow::OnError);
    if (!glfwInit()) return;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, depthBits);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(width, height, "test", nullptr, nullptr);
    if (window_) glfwMakeContextCurrent(window_);
  }
  ~GlTestWindow() {
    if (window_) glfwDestroyWindow(window_);
    glfwTerminate();
  }
  GlTestWindow(const GlTestWindow&) = delete;
  GlTestWindow& operator=(const GlTestWindow&) = delete;

  GLFWwindow* get() const { return window_; }
  // The last message of the window system, for failure reports.
  static std::string& LastError() {
    static std::string text;
    return text;
  }
  explicit operator bool() const { return window_ != nullptr; }
  void FramebufferSize(int& w, int& h) const { glfwGetFramebufferSize(window_, &w, &h); }

 private:
  static void OnError(int code, const char* text) {
    LastError() = std::to_string(code) + ": " + (text ? text : "");
  }
  GLFWwindow* window_ = nullptr;
};

// Texture names that exist in the current context, counted up to `limit`: a real measure of
// what a cache still holds.
inline int CountTextures(unsigned limit = 4096) {
  int count = 0;
  for (unsigned name = 1; name <= limit; ++name)
    if (glIsTexture(name)) ++count;
  return count;
}

// The RGBA pixels of a texture, rows as uploaded.
inline std::vector<uint8_t> ReadTexture(unsigned texture, int& width, int& height) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

}  // namespace drelk::test
