// A start of the built program with the plug-ins of examples/plugins installed as a user would
// copy them, a probe plug-in that drives the run and ends it, and an X server with a window
// manager of the test's own for real clicks and keys.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"

namespace drelk::test {

inline const std::filesystem::path kExamples =
    std::filesystem::path(DRELK_TEST_FIXTURES) / ".." / "examples" / "plugins";

// The window of the program `pid` on `display` once it is mapped, activated.
inline std::string ActivateProgramWindow(const std::string& display, int pid) {
  const auto found = Xdotool(display, {"search", "--sync", "--pid", std::to_string(pid)});
  const std::string window = found.out.substr(0, found.out.find('\n'));
  Xdotool(display, {"windowactivate", "--sync", window});
  return window;
}

struct ExampleRun {
  TempDir root;
  std::filesystem::path ws = root / "ws";
  std::filesystem::path log = root / "config/drelk/drelk.log";

  ExampleRun() { std::filesystem::create_directories(ws); }

  void Install(const std::string& example) const {
    const std::filesystem::path to = root / "config/drelk/plugins" / example;
    std::filesystem::create_directories(to);
    std::filesystem::copy(kExamples / example, to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  void Probe(const std::string& text) const {
    const std::filesystem::path to = root / "config/drelk/plugins/zz-probe";
    std::filesystem::create_directories(to);
    WriteFile(to / "plugin.lua", text);
  }
  std::string Log() const { return ReadFile(log); }
  bool WaitForLog(const std::string& text, int seconds = 60) const {
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, seconds);
  }
};

// The probe's common frame: `body` runs on every tick after start-up with `ticks` counted,
// and the run ends once it returns true or after a generous number of ticks.
inline std::string ProbeOn(const std::string& setup, const std::string& body) {
  return R"(return {
  manifest = { display_name = "Probe", version = "1.0.0" },
  activate = function()
    )" + setup + R"(
    local ticks, finished = 0, false
    drelk.events.on("drelk.tick", function()
      if finished then return end
      ticks = ticks + 1
      local ok, done = pcall(function() )" + body + R"( end)
      if not ok then drelk.log.error("probe failed: " .. tostring(done)) end
      if (ok and done) or ticks > 3000 then
        finished = true
        drelk.log.info("probe done after " .. ticks .. " ticks")
        drelk.quit()
      end
    end)
  end,
})";
}

// Keys go to the focused window of the display: the runs have an X server and a window manager
// of their own.
struct OwnDisplay {
  OwnXServer x;
  int wm = -1;
  OwnDisplay() {
    if (!x.display().empty()) wm = SpawnProgram({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", x.display()}});
  }
  ~OwnDisplay() {
    if (wm > 0) StopProgram(wm);
  }
  std::map<std::string, std::string> Env(const ExampleRun& run) const {
    auto env = IsolatedEnv(run.root);
    env["DISPLAY"] = x.display();
    return env;
  }
  // The program's window once it is mapped, activated.
  std::string Window(int pid) const { return ActivateProgramWindow(x.display(), pid); }
  // Focuses the program's window and sends one key chord.
  void Keys(int pid, const std::string& chord) const {
    Window(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Xdotool(x.display(), {"key", "--clearmodifiers", chord});
  }
};

}  // namespace drelk::test
