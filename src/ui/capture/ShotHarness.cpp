/*
 * Renders chosen plug-in interfaces one after another and leaves pictures, logs and an index, with
 * an overall pass or fail. RunPluginShots drives it: the Lua module "view" supplies the names and
 * the render callables, DrawShotFrame draws one of them into a borderless window for a fixed
 * number of frames, and the last frame is saved before the buffers are swapped. Log records and UI
 * diagnostics are counted from just before a plug-in's first frame and decide its result together
 * with the picture, so plug-ins have to run strictly one at a time.
 */
#include "ui/capture/ShotHarness.h"

#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/Logger.h"
#include "imgui_impl_glfw.h"
#include "script/LuaState.h"
#include "ui/UiErrorLog.h"
#include "ui/capture/Capture.h"
#include "ui/render/OpenGl3Renderer.h"
#include "ui/workbench/PluginUiGuard.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace drelk {
namespace {

// Frames drawn per plug-in, of which only the last is saved. ImGui sizes some layouts from the
// previous frame's contents, so a first frame alone could show them unsettled.
constexpr int kShotFrames = 30;

// The plug-in name becomes part of file names in the output folder: a name that could point
// elsewhere (a separator, a dot entry) gets no files at all.
bool IsFileSafeName(const std::string& name) {
  // Names read from Lua keep their full length and may hold a zero byte. c_str() would end the
  // path there, losing the rest of the name and the extension.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Replaces the file: these outputs are rewritten on every run.
int OpenForRewrite(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
}

void WriteAllTo(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool IsCallable(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TFUNCTION) return true;
  const int type = lua_type(L, index);
  if (type != LUA_TTABLE && type != LUA_TUSERDATA) return false;
  // luaL_getmetafield pushes nothing when it finds no field, so only a found one is popped and the
  // stack ends as it began on both paths.
  if (!luaL_getmetafield(L, index, "__call")) return false;
  lua_pop(L, 1);
  return true;
}

std::string ShotStem(const std::string& name) { return "plugin-" + name; }

}  // namespace

// Empty pieces are dropped but spaces are kept: "a,, b," gives "a" and " b".
std::vector<std::string> SplitShotList(const std::string& list) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) pieces.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return pieces;
}

bool QueryShotPlugins(LuaState& lua, std::vector<std::string>& names) {
  names.clear();
  std::vector<LuaRef> results;
  std::string error;
  if (!lua.RunChunk("return require(\"view\").shots()", "=shots", &results, &error)) {
    LogError("shot-plugin: cannot query view.shots(): " + error);
    return false;
  }
  // A result that isn't a table counts as an empty list; only a chunk that fails to run returns
  // false.
  if (results.empty() || results[0].type() != LUA_TTABLE) return true;
  lua_State* L = lua.raw();
  results[0].Push(L);
  for (int i = 1;; ++i) {
    lua_rawgeti(L, -1, i);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    // Each element as tostring() writes it; the copy keeps lua_tolstring off the table.
    lua_getglobal(L, "tostring");
    // Moves the function below its argument. lua_pcall then replaces both with one value, the text
    // or an error message, so the single pop below balances the stack either way. An element that
    // can't be converted is skipped.
    lua_insert(L, -2);
    size_t length = 0;
    const char* text = lua_pcall(L, 1, 1, 0) == 0 ? lua_tolstring(L, -1, &length) : nullptr;
    if (text) names.emplace_back(text, length);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return true;
}

LuaRef FetchShotRender(LuaState& lua, const std::string& name) {
  std::string escaped;
  for (char c : name) {
    // The name is pasted into a quoted Lua string, where a bare quote would end the string and a
    // backslash would start an escape: a"b becomes a\"b.
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  std::vector<LuaRef> results;
  std::string error;
  if (!lua.RunChunk("return require(\"view\").shot_render(\"" + escaped + "\")", "=shotr", &results, &error)) {
    LogError("shot-plugin: fetching render for '" + name + "': " + error);
    return {};
  }
  if (results.empty()) return {};
  lua_State* L = lua.raw();
  results[0].Push(L);
  const bool callable = IsCallable(L, -1);
  lua_pop(L, 1);
  return callable ? results[0] : LuaRef();
}

ImVec2 DrawShotFrame(LuaState& lua, PluginUiGuard& guard, const LuaRef& render, const std::string& name,
                     ImVec2 viewSize) {
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always, ImVec2(0, 0));
  ImGui::SetNextWindowSize(viewSize, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoNav;
  ImGui::Begin("##shotplugin", nullptr, flags);
  // Read before the child begins, this is the child's top left corner in screen coordinates, which
  // SaveShotPng needs to locate the picture. The zero padding and border keep it at the window's
  // own corner.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::BeginChild("##shotarea", viewSize, ImGuiChildFlags_None, ImGuiWindowFlags_None);
  if (!render.valid())
    ImGui::Text("plugin '%s' has no mounted interface", name.c_str());
  else
    guard.Run(lua, render, name, "shot-plugin:" + name);
  ImGui::EndChild();
  ImGui::End();
  ImGui::PopStyleVar(3);
  return origin;
}

bool SaveShotPng(const std::string& outputFolder, const std::string& name, ImVec2 viewOrigin, ImVec2 viewSize,
                 int framebufferWidth, int framebufferHeight) {
  const ImGuiIO& io = ImGui::GetIO();
  const float sx = io.DisplaySize.x > 0 ? framebufferWidth / io.DisplaySize.x : 1.0f;
  const float sy = io.DisplaySize.y > 0 ? framebufferHeight / io.DisplaySize.y : 1.0f;
  const int x = static_cast<int>(viewOrigin.x * sx);
  const int width = static_cast<int>(viewSize.x * sx);
  const int height = static_cast<int>(viewSize.y * sy);
  // ImGui measures y down from the top, OpenGL up from the bottom, so this is the region's lower
  // edge. With a 1280x720 display on a 2560x1440 framebuffer, a 420x640 view at the origin becomes
  // 840x1280 pixels and y = 1440 - 1280 = 160.
  const int y = framebufferHeight - (height + static_cast<int>(viewOrigin.y * sy));
  std::string path;
  if (IsFileSafeName(name)) {
    // The picture replaces last run's: the saver never overwrites, so the old one goes first.
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(outputFolder) / (ShotStem(name) + ".png"), ec);
    path = SaveFramebufferRegion(outputFolder, ShotStem(name), x, y, width, height);
  }
  std::fprintf(stderr, "shot-plugin: %s %s\n", name.c_str(), path.empty() ? "PNG FAIL" : path.c_str());
  return !path.empty();
}

int32_t WriteShotLog(const std::string& outputFolder, const std::string& name, uint64_t recordsBefore,
                     bool uiErrorsRecorded) {
  std::string text;
  int32_t count = 0;
  for (const LogEntry& entry : Logger::Instance().RecentSince(recordsBefore)) {
    if (entry.level != kLogWarn && entry.level != kLogError) continue;
    text += std::string("[") + LogLevelName(entry.level) + "]" + entry.time + " " + entry.text + "\n";
    ++count;
  }
  // Diagnostics that left no warning or error among the records still need a line: the index
  // judges by log_lines and would otherwise show PASS for a plug-in that made the run fail.
  if (uiErrorsRecorded && count == 0) {
    text += "[error] UI diagnostics recorded during plugin render; see drelk.log\n";
    count = 1;
  }
  if (IsFileSafeName(name)) {
    const int fd = OpenForRewrite(std::filesystem::path(outputFolder) / (ShotStem(name) + ".log"));
    if (fd >= 0) {
      WriteAllTo(fd, text);
      ::close(fd);
    }
  }
  return count;
}

void WriteShotIndex(const std::string& outputFolder, const std::vector<ShotResult>& results) {
  std::string text;
  for (const ShotResult& r : results) {
    // A plug-in foo that drew without complaint reads "foo PNG OK LOG lines=0 PASS", and a
    // requested name that isn't mounted reads "foo UNKNOWN PNG FAIL LOG lines=0 FAIL".
    const bool pass = r.rendered && r.png_ok && r.log_lines == 0;
    text += r.name + (r.rendered ? " PNG " : " UNKNOWN PNG ") + (r.png_ok ? "OK" : "FAIL") +
            " LOG lines=" + std::to_string(r.log_lines) + (pass ? " PASS" : " FAIL") + "\n";
  }
  const int fd = OpenForRewrite(std::filesystem::path(outputFolder) / "index.txt");
  if (fd < 0) return;
  WriteAllTo(fd, text);
  ::close(fd);
}

bool RunPluginShots(const ShotConfig& config, LuaState& lua, GLFWwindow* window, UiErrorLog& uiErrors,
                    const std::function<void()>& tick) {
  std::error_code ec;
  std::filesystem::create_directories(config.outputFolder, ec);  // a failure shows as failed files

  std::vector<std::string> shootable;
  bool passed = QueryShotPlugins(lua, shootable);  // "all" cannot be honoured without the list
  std::vector<std::string> selected;
  std::vector<ShotResult> results;
  // Keeps the order of first mention and drops repeats, so "foo,all" draws foo first and only
  // once.
  auto select = [&selected](const std::string& name) {
    if (std::find(selected.begin(), selected.end(), name) == selected.end()) selected.push_back(name);
  };
  for (const std::string& piece : SplitShotList(config.plugins)) {
    if (piece == "all") {
      for (const std::string& name : shootable) select(name);
    } else if (std::find(shootable.begin(), shootable.end(), piece) != shootable.end()) {
      select(piece);
    } else {
      // Unknown names enter the results before anything is drawn, so they head the index.
      results.push_back(ShotResult{piece, false, false, 0});
      LogError("shot-plugin: no mounted plugin named '" + piece + "'");
      passed = false;
    }
  }

  const int32_t width = config.width > 0 ? config.width : 420;
  const int32_t height = config.height > 0 ? config.height : 640;
  const ImVec2 viewSize(static_cast<float>(width), static_cast<float>(height));
  PluginUiGuard guard;
  for (const std::string& name : selected) {
    LuaRef render = FetchShotRender(lua, name);
    uiErrors.ForgetReported();
    // Both counts are taken before the first frame, so the differences after the loop belong to
    // this plug-in's frames and not to those of an earlier one.
    const uint64_t errorsBefore = uiErrors.ErrorCount();
    const uint64_t recordsBefore = Logger::Instance().WrittenCount();
    bool pngOk = false;
    for (int frame = 1; frame <= kShotFrames; ++frame) {
      if (tick) tick();
      // The two backends start their frame before ImGui::NewFrame, which relies on the display
      // size, timing and input they set.
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      const ImVec2 origin = DrawShotFrame(lua, guard, render, name, viewSize);
      ImGui::Render();
      int fbWidth = 0, fbHeight = 0;
      glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
      RenderFrameDrawData(fbWidth, fbHeight);
      // The picture is read between rendering and swapping, because the back buffer's contents are
      // undefined after a swap.
      if (frame == kShotFrames) pngOk = SaveShotPng(config.outputFolder, name, origin, viewSize, fbWidth, fbHeight);
      glfwSwapBuffers(window);
    }
    const bool uiErrorsRecorded = uiErrors.ErrorCount() != errorsBefore;
    const int32_t logLines = WriteShotLog(config.outputFolder, name, recordsBefore, uiErrorsRecorded);
    results.push_back(ShotResult{name, true, pngOk, logLines});
    if (!pngOk || uiErrorsRecorded || logLines != 0) passed = false;
    render.Reset();
  }
  WriteShotIndex(config.outputFolder, results);
  return passed;
}

}  // namespace drelk
