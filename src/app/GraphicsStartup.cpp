/*
 * Brings the graphics stack up and down: StartGraphics starts GLFW, opens the window, makes its GL
 * context current, then creates the ImGui context and renderer. It records progress in the
 * Graphics struct, whose flags and pointers StopGraphics reads to decide what to undo.
 * BindWindowSystem is a separate later step that needs both the window and the ImGui context to
 * exist.
 */
#include "app/GraphicsStartup.h"

#include <GLFW/glfw3.h>
#include <cstdio>

#include "base/Logger.h"
#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "platform/GraphicsDriverPreload.h"
#include "platform/x11/NativeResize.h"
#include "ui/render/OpenGl3Renderer.h"

namespace drelk {
namespace {

void OnGlfwError(int code, const char* description) {
  if (code == GLFW_FORMAT_UNAVAILABLE) return;  // the clipboard holds no text
  std::fprintf(stderr, "GLFW error %d: %s\n", code, description ? description : "");
}

std::string FormatFloat(float value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", static_cast<double>(value));
  return buf;
}

}  // namespace

bool StartGraphics(const GraphicsStartupConfig& config, Graphics& g) {
  // GLFW accepts an error callback before glfwInit, so a failing initialisation is reported too.
  glfwSetErrorCallback(&OnGlfwError);
  platform::GraphicsDriverPreload driverPreload;
  platform::StaleManagerCheck managerCheck;
  if (managerCheck.cleared()) LogInfo("the window manager that marked the display has exited; starting without one");
  if (!glfwInit()) return false;
  managerCheck.WindowSystemReady();
  driverPreload.WindowSystemReady();

  // Hints must follow glfwInit, which resets them to defaults, and precede glfwCreateWindow, which
  // reads them.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  if (config.hidden) glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);

  // The size is before monitor scaling: on X11 a content scale of 1.5 turns 1280x800 into
  // 1920x1200.
  g.window = glfwCreateWindow(1280, 800, config.title.c_str(), nullptr, nullptr);
  if (!g.window) {
    glfwTerminate();
    return false;
  }
  driverPreload.Finish();
  // The swap interval, the glGetString lookup and the renderer set-up below all need a current
  // context.
  glfwMakeContextCurrent(g.window);
  glfwSwapInterval(1);
  using GetStringFn = const unsigned char* (*)(unsigned int);
  if (auto getString = reinterpret_cast<GetStringFn>(glfwGetProcAddress("glGetString"))) {
    constexpr unsigned int kGlRenderer = 0x1F01;
    if (const unsigned char* renderer = getString(kGlRenderer))
      LogInfo(std::string("gl renderer: ") + reinterpret_cast<const char*>(renderer));
  }

  float sx = 0, sy = 0;
  glfwGetWindowContentScale(g.window, &sx, &sy);
  g.uiScale = sx > 0 ? sx : 1.0f;
  LogInfo("ui scale=" + FormatFloat(g.uiScale));

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  g.imguiContext = true;
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  g.imguiIniPath = config.imguiIniPath;
  // ImGui keeps this pointer without copying the text, so g.imguiIniPath must stay unchanged and
  // in place while the context lives; nullptr turns the layout file off.
  io.IniFilename = g.imguiIniPath.empty() ? nullptr : g.imguiIniPath.c_str();
  g.dockTree = std::make_unique<DockTree>();
  g.dockTree->Install(ImGui::GetCurrentContext());

  g.rendererInitialised = ImGui_ImplOpenGL3_Init("#version 130");
  ImGui::StyleColorsDark();
  return true;
}

void BindWindowSystem(Graphics& g) {
  ImGui_ImplGlfw_InitForOpenGL(g.window, true);
  g.backendsInitialised = true;
}

void StopGraphics(Graphics& g) {
  // Both backends keep their data in the ImGui context, so they go before DestroyContext.
  if (g.rendererInitialised) ImGui_ImplOpenGL3_Shutdown();
  if (g.backendsInitialised) ImGui_ImplGlfw_Shutdown();
  g.rendererInitialised = g.backendsInitialised = false;
  if (g.imguiContext) ImGui::DestroyContext();
  g.imguiContext = false;
  g.dockTree.reset();
  if (g.window) glfwDestroyWindow(g.window);
  g.window = nullptr;
  glfwTerminate();
}

}  // namespace drelk
