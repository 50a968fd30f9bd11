#pragma once
// Unattended pictures of plug-in views: each requested plug-in is drawn alone for 30 frames
// in a fixed-size window, its last frame is saved as plugin-<name>.png, the warnings and
// errors raised meanwhile go to plugin-<name>.log, and index.txt sums the run up. The
// plug-ins are reached only through the Lua module "view" (shots(), shot_render(name)).
// Main thread, with the window's OpenGL context current, instead of the frame loop.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imgui.h"
#include "script/LuaRef.h"

struct GLFWwindow;

namespace drelk {

class LuaState;
class PluginUiGuard;
class UiErrorLog;

struct ShotConfig {
  std::string plugins;             // names separated by commas; "all" for every shootable one
  std::string outputFolder = ".";  // created with its parents when missing
  int32_t width = 420;             // view size in interface units
  int32_t height = 640;
};

struct ShotResult {
  std::string name;
  bool rendered = false;
  bool png_ok = false;
  int32_t log_lines = 0;
};

// The whole run; true when every requested plug-in was known and drew cleanly. `tick` drives
// the services once per frame (events, queues), as the frame loop would.
bool RunPluginShots(const ShotConfig& config, LuaState& lua, GLFWwindow* window, UiErrorLog& uiErrors,
                    const std::function<void()>& tick);

// The names view.shots() returns; false (and nothing) when the module can't answer.
bool QueryShotPlugins(LuaState& lua, std::vector<std::string>& names);
// view.shot_render(name) when it is callable; an empty reference otherwise.
LuaRef FetchShotRender(LuaState& lua, const std::string& name);
// One frame's harness window; returns the screen position of the view's content.
ImVec2 DrawShotFrame(LuaState& lua, PluginUiGuard& guard, const LuaRef& render, const std::string& name,
                     ImVec2 viewSize);
bool SaveShotPng(const std::string& outputFolder, const std::string& name, ImVec2 viewOrigin, ImVec2 viewSize,
                 int framebufferWidth, int framebufferHeight);
// Writes the warning and error records written after the first `recordsBefore` log records
// (Logger::WrittenCount) and returns how many lines the log holds, counted even when the file
// can't be written.
int32_t WriteShotLog(const std::string& outputFolder, const std::string& name, uint64_t recordsBefore,
                     bool uiErrorsRecorded);
void WriteShotIndex(const std::string& outputFolder, const std::vector<ShotResult>& results);

// The requested names split at commas, empty pieces dropped.
std::vector<std::string> SplitShotList(const std::string& list);

}  // namespace drelk
