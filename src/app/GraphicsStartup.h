#pragma once
// Brings up GLFW, the one undecorated window with its OpenGL 3.2 core context, and the ImGui
// context with its renderer; takes them down again in the reverse order.
#include <memory>
#include <string>

#include "ui/dock/DockTree.h"

struct GLFWwindow;

namespace drelk {

struct CommandLineOptions;

struct GraphicsStartupConfig {
  bool hidden = false;          // self-test: the window is never shown
  std::string title = "drelk";
  std::string imguiIniPath;     // empty: no ImGui layout file
};

struct Graphics {
  GLFWwindow* window = nullptr;
  float uiScale = 1.0f;
  bool imguiContext = false;
  bool rendererInitialised = false;
  bool backendsInitialised = false;  // the ImGui window-system binding is installed
  std::string imguiIniPath;          // storage for io.IniFilename
  // The docking layer of the context: installed with it, destroyed after it, because the
  // context writes the layout file (the tree's section included) while it shuts down.
  std::unique_ptr<DockTree> dockTree;
};

// Steps up to the renderer; false when GLFW or the window cannot start (nothing to undo).
bool StartGraphics(const GraphicsStartupConfig& config, Graphics& graphics);
// Installs the ImGui window-system binding with its input callbacks.
void BindWindowSystem(Graphics& graphics);
// Shuts down the renderer and binding (when initialised), the ImGui context, the window
// and GLFW.
void StopGraphics(Graphics& graphics);

}  // namespace drelk
