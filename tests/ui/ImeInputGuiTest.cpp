// Typing through a real X input method server (uim-xim) into a focused Dear ImGui text input
// of a window on a display of its own: the committed text arrives as characters and the
// composition stays the server's; with an input method that does not exist the same keys
// still arrive.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "platform/x11/ImeHook.h"
#include "support/TestSupport.h"
#include "ui/render/OpenGl3Renderer.h"

namespace drelk {
namespace {

// Starts GLFW on `display` with the input method `modifiers`, focuses a text input, types
// "drelk" with xdotool and returns what the input holds; `composing` tells whether
// IsImeComposing was ever true.
std::string TypeThroughInputMethod(const std::string& display, const std::string& modifiers, bool& composing) {
  setenv("DISPLAY", display.c_str(), 1);
  setenv("XMODIFIERS", modifiers.c_str(), 1);
  setenv("LC_CTYPE", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  if (!glfwInit()) return "<no glfw>";
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(320, 120, "ime probe", nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return "<no window>";
  }
  glfwMakeContextCurrent(window);
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 150");
  bool installed = false;
  platform::InstallImeHook(installed, window);

  char text[64] = {};
  composing = false;
  auto frame = [&] {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
    if (ImGui::GetFrameCount() < 5) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##text", text, sizeof text);
    ImGui::End();
    composing = composing || platform::IsImeComposing();
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
  };
  for (int i = 0; i < 10; ++i) frame();
  const test::ProgramResult focus = test::RunProgram(
      {"/usr/bin/xdotool", "search", "--name", "ime probe", "windowfocus", "--sync"}, {{"DISPLAY", display}}, {}, 10);
  EXPECT_EQ(focus.exitCode, 0) << focus.err;
  for (int i = 0; i < 10; ++i) frame();
  // xdotool types while this thread keeps drawing frames.
  std::thread typist([&] {
    test::RunProgram({"/usr/bin/xdotool", "type", "--delay", "50", "drelk"}, {{"DISPLAY", display}}, {}, 30);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::string(text) != "drelk" && std::chrono::steady_clock::now() < until) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  typist.join();
  for (int i = 0; i < 5; ++i) frame();

  platform::RemoveImeHook(installed);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(context);
  glfwDestroyWindow(window);
  glfwTerminate();
  return text;
}

TEST(ImeInput, TextCommittedByTheInputMethodServerArrives) {
  test::OwnXServer x;
  ASSERT_FALSE(x.display().empty());
  const int server = test::SpawnProgram({"/usr/bin/uim-xim"}, {{"DISPLAY", x.display()}, {"LC_ALL", "C.UTF-8"}});
  // The server announces itself in the root window's XIM_SERVERS; it starts a Scheme
  // interpreter first, which takes long on a loaded machine.
  bool announced = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  while (!announced && std::chrono::steady_clock::now() < deadline) {
    const test::ProgramResult props =
        test::RunProgram({"/usr/bin/xprop", "-root", "XIM_SERVERS"}, {{"DISPLAY", x.display()}}, {}, 10);
    announced = props.out.find("@server=uim") != std::string::npos;
    if (!announced) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(announced) << "uim-xim runs";
  bool composing = true;
  EXPECT_EQ(TypeThroughInputMethod(x.display(), "@im=uim", composing), "drelk");
  EXPECT_FALSE(composing) << "the composition is the server's: the program never owns it";
  test::StopProgram(server);
}

TEST(ImeInput, AnInputMethodThatDoesNotExistStillLetsKeysThrough) {
  test::OwnXServer x;
  ASSERT_FALSE(x.display().empty());
  bool composing = true;
  EXPECT_EQ(TypeThroughInputMethod(x.display(), "@im=none-such", composing), "drelk");
  EXPECT_FALSE(composing);
}

}  // namespace
}  // namespace drelk
