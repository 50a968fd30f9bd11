// drelk.clipboard on the window system's clipboard of a real (hidden) window.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "lua/LuaTestHost.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

// A hidden window without a graphics context: the clipboard belongs to the window system.
class ClipboardWindow {
 public:
  ClipboardWindow() {
    if (!glfwInit()) return;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(64, 64, "clipboard", nullptr, nullptr);
  }
  ~ClipboardWindow() {
    if (window_) glfwDestroyWindow(window_);
    glfwTerminate();
  }
  GLFWwindow* get() const { return window_; }

 private:
  GLFWwindow* window_ = nullptr;
};

// On a server of its own: another test's copy on a shared display would replace the text.
TEST(ApiClipboardGuiTest, TextRoundTripsThroughTheSystemClipboard) {
  const test::ProcessDisplay display;
  ASSERT_FALSE(display.display().empty());
  ClipboardWindow window;
  ASSERT_NE(window.get(), nullptr);
  test::LuaHost host([&](RegistrarServices& services) { services.window = window.get(); });
  host.Run(R"lua(
    assert(drelk.clipboard.set('copied from a plug-in: é') == true)
    assert(drelk.clipboard.get() == 'copied from a plug-in: é', drelk.clipboard.get())
  )lua");
  const char* text = glfwGetClipboardString(window.get());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "copied from a plug-in: é");
  glfwSetClipboardString(window.get(), "set by the host");
  host.Run("assert(drelk.clipboard.get() == 'set by the host')");
}

}  // namespace
}  // namespace drelk
