#pragma once
// A program folder of a test's own: the built binary beside its delivered Lua files and
// resources, plus the files a test puts there (a built-in plug-in root holding only probes,
// which `--shot-plugin` reads); a probe plug-in with one view; the program started on a test's
// own display, a wait on its log and the positions a probe logs; xdotool on that display.
#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace drelk::test {

// `files` maps paths inside the folder to their text; answers the program's path.
inline std::filesystem::path ProgramCopy(const TempDir& root, const std::map<std::string, std::string>& files = {}) {
  namespace fs = std::filesystem;
  const fs::path program = root / "program";
  fs::create_directories(program);
  std::error_code ec;
  fs::create_hard_link(DRELK_BINARY, program / "drelk", ec);
  if (ec) fs::copy_file(DRELK_BINARY, program / "drelk");
  // The icon font and its table come from the resources beside the program.
  for (const char* folder : {"core", "resources"})
    fs::copy(fs::path(DRELK_BINARY).parent_path() / folder, program / folder, fs::copy_options::recursive);
  for (const auto& [path, text] : files) {
    fs::create_directories((program / path).parent_path());
    WriteFile(program / path, text);
  }
  return program / "drelk";
}

// Whether `text` shows up in the log within `tenths` tenths of a second.
inline bool WaitForLog(const std::filesystem::path& log, const std::string& text, int tenths = 300) {
  for (int i = 0; i < tenths; ++i) {
    if (ReadFile(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The text after `prefix` on the first line holding it past `from`, which then moves past that
// line; empty when none came within 40 s.
inline std::string WaitForLogLine(const std::filesystem::path& log, const std::string& prefix, std::size_t& from) {
  for (int i = 0; i < 800; ++i) {
    const std::string content = ReadFile(log);
    const std::size_t at = content.size() > from ? content.find(prefix, from) : std::string::npos;
    const std::size_t end = at == std::string::npos ? at : content.find('\n', at);
    if (end != std::string::npos) {
      from = end;
      return content.substr(at + prefix.size(), end - at - prefix.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// A plug-in with one side-bar view, focused once the plug-in starts, whose render is `render`
// (Lua statements); `prelude` runs as the file loads.
inline std::string ViewPlugin(const std::string& prelude, const std::string& render,
                              const std::string& title = "UI probe") {
  return prelude + R"(
return {
  manifest = { display_name = ")" + title + R"(", version = "1.0.0" },
  activate = function()
    local view = drelk.views.register({ title = ")" + title + R"(", region = "sidebar", render = function()
)" + render + R"(
    end })
    view.focus()
  end,
})";
}

// The program from its build folder on `display`, in the isolated environment under `root`
// with the workspace root/ws; its process id, for StopProgram.
inline int SpawnOnDisplay(const TempDir& root, const std::string& display) {
  std::filesystem::create_directories(root / "ws");
  auto env = IsolatedEnv(root);
  env["DISPLAY"] = display;
  return SpawnProgram({DRELK_BINARY, (root / "ws").string()}, env, root.str());
}

// The `N` whole numbers after the first `tag` in `text` (a probe's positions in its log).
template <std::size_t N>
std::array<int, N> NumbersAfter(const std::string& text, const std::string& tag) {
  std::array<int, N> numbers{};
  std::istringstream in(text.substr(text.find(tag) + tag.size()));
  for (int& n : numbers) in >> n;
  return numbers;
}

// xdotool on the display of a test's own X server.
inline ProgramResult Xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  return RunProgram(args, {{"DISPLAY", display}});
}

// The first window of process `pid` on that display, given the keyboard focus; its id.
inline std::string FocusWindowOf(const std::string& display, int pid) {
  const ProgramResult found = Xdotool(display, {"search", "--pid", std::to_string(pid)});
  const std::string window = found.out.substr(0, found.out.find('\n'));
  Xdotool(display, {"windowfocus", "--sync", window});
  return window;
}

// A left-button drag in `window` along the line y from x0 to x1, in `steps` moves `pauseMs` apart.
inline void DragAlong(const std::string& display, const std::string& window, int x0, int x1, int y, int steps,
                      int pauseMs) {
  const auto pause = [pauseMs] { std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs)); };
  Xdotool(display, {"mousemove", "--window", window, std::to_string(x0), std::to_string(y)});
  pause();
  Xdotool(display, {"mousedown", "1"});
  for (int step = 1; step <= steps; ++step) {
    pause();
    Xdotool(display, {"mousemove", "--window", window, std::to_string(x0 + (x1 - x0) * step / steps), std::to_string(y)});
  }
  pause();
  Xdotool(display, {"mouseup", "1"});
  pause();
}

// Ctrl and `key` as a person presses them: a quick xdotool chord can fall inside one frame.
inline void CtrlChord(const std::string& display, const std::string& key, int pauseMs) {
  const auto pause = [pauseMs] { std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs)); };
  Xdotool(display, {"keydown", "ctrl"});
  pause();
  Xdotool(display, {"key", key});
  pause();
  Xdotool(display, {"keyup", "ctrl"});
}

}  // namespace drelk::test
