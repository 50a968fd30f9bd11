// The real program running user plug-ins that start child processes through drelk.process:
// the events reach the plug-in in order inside the frame loop, a cancel reports the code the
// plug-in asked for, and disabling a plug-in disposes its client.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// A program folder of the test's own beside the built binary (an empty built-in plug-in
// root, the delivered Lua files), and the user plug-ins under $XDG_CONFIG_HOME.
fs::path PrepareRun(const test::TempDir& root, const std::map<std::string, std::string>& userPlugins) {
  const fs::path program = root / "program";
  fs::create_directories(program / "plugins");
  std::error_code ec;
  fs::create_hard_link(DRELK_BINARY, program / "drelk", ec);
  if (ec) fs::copy_file(DRELK_BINARY, program / "drelk");
  fs::copy(fs::path(DRELK_BINARY).parent_path() / "core", program / "core", fs::copy_options::recursive);
  for (const auto& [name, code] : userPlugins) {
    const fs::path folder = root / "config/drelk/plugins" / name;
    fs::create_directories(folder);
    test::WriteFile(folder / "plugin.lua", code);
  }
  fs::create_directories(root / "ws");
  return program / "drelk";
}

// Lines of the log that hold `marker`, in order, with everything up to the marker cut off.
std::vector<std::string> Marked(const std::string& log, const std::string& marker) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = log.find(marker, at)) != std::string::npos) {
    const std::size_t end = log.find('\n', at);
    lines.push_back(log.substr(at + marker.size(), end - at - marker.size()));
    at = end;
  }
  return lines;
}

TEST(ProcessPlugin, EventsOfAChildReachThePluginInOrder) {
  test::TempDir root;
  const fs::path binary = PrepareRun(root, {{"runner", R"(return {
  manifest = { display_name = "Runner", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.process.bind())
    client.on_event(function(e)
      drelk.log.info("EV " .. e.event .. " " .. e.stream .. " " .. e.data .. " " .. e.code)
      if e.event == "exit" then drelk.quit() end
    end)
    assert(client.start({ executable = "sh", args = { "-c", "printf hi; exit 3" } }))
  end,
})"}});
  auto r = test::RunProgram({binary.string(), (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> events = Marked(test::ReadFile(root / "config/drelk/drelk.log"), "EV ");
  ASSERT_EQ(events.size(), 4u) << r.err;
  // The two streams are read independently: stdout's data comes before its end, stderr's end
  // may come at any point, and the exit comes last.
  const std::vector<std::string> first(events.begin(), events.begin() + 3);
  auto position = [&](const std::string& event) {
    return std::find(first.begin(), first.end(), event) - first.begin();
  };
  EXPECT_LT(position("data stdout hi 0"), position("eof stdout  0")) << events[0] << " / " << events[1];
  EXPECT_LT(position("eof stdout  0"), 3) << events[0] << " / " << events[1] << " / " << events[2];
  EXPECT_LT(position("eof stderr  0"), 3) << events[0] << " / " << events[1] << " / " << events[2];
  EXPECT_EQ(events[3], "exit stdout  3");
}

TEST(ProcessPlugin, CancelReportsTheCodeAndLeavesNoChild) {
  test::TempDir root;
  const std::string unique = "1000." + std::to_string(::getpid());
  const fs::path binary = PrepareRun(root, {{"canceller", R"(return {
  manifest = { display_name = "Canceller", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.process.bind())
    local handle
    client.on_event(function(e)
      if e.event == "exit" then
        drelk.log.info("EXIT " .. e.code .. " " .. e.signal)
        drelk.quit()
      end
    end)
    handle = assert(client.start({ executable = "sleep", args = { ")" + unique + R"(" } }))
    assert(client.cancel(handle, 7))
  end,
})"}});
  auto r = test::RunProgram({binary.string(), (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Marked(test::ReadFile(root / "config/drelk/drelk.log"), "EXIT "), std::vector<std::string>{"7 15"});
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = test::ReadFile(entry.path() / "cmdline");
    EXPECT_EQ(cmdline.find(unique), std::string::npos) << entry.path();
  }
}

// Marker files order the steps, so no gap between two timers decides them however loaded the
// machine: the controller acts once the runner's child runs, that child lasts until the runner
// is disabled, and the controller quits only after it has ended.
TEST(ProcessPlugin, DisablingAPluginDisposesItsClient) {
  test::TempDir root;
  const std::string started = (root / "runner-child-started").string();
  const std::string disabled = (root / "disabled").string();
  const std::string ended = (root / "runner-child-ended").string();
  // At most 60 s for each marker, so that a fault shows as a failure rather than as a hang.
  const auto waitFor = [](const std::string& marker) {
    return "for i in $(seq 1200); do [ -e '" + marker + "' ] && break; sleep 0.05; done";
  };
  const std::string runnerChild = ": > '" + started + "'; " + waitFor(disabled) + "; : > '" + ended + "'";
  const std::string controllerFirst = waitFor(started);
  const std::string controllerWait = ": > '" + disabled + "'; " + waitFor(ended) + "; sleep 0.5";
  const fs::path binary = PrepareRun(root, {
      {"runner", R"(return {
  manifest = { display_name = "Runner", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.process.bind())
    client.on_event(function(e) drelk.log.info("RUNNER SAW " .. e.event) end)
    runner_start = client.start
    assert(client.start({ executable = "sh", args = { "-c", [[)" + runnerChild + R"(]] } }))
  end,
})"},
      {"controller", R"(return {
  manifest = { display_name = "Controller", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.process.bind())
    local step = 0
    client.on_event(function(e)
      if e.event ~= "exit" then return end
      step = step + 1
      if step == 1 then
        drelk.log.info("CTL disable " .. tostring(drelk.plugins.set_enabled("runner", false)))
        assert(client.start({ executable = "sh", args = { "-c", [[)" + controllerWait + R"(]] } }))
      else
        local handle, err = runner_start({ executable = "sh", args = { "-c", "exit 0" } })
        drelk.log.info("CTL kept start " .. tostring(handle) .. " " .. tostring(err))
        drelk.quit()
      end
    end)
    assert(client.start({ executable = "sh", args = { "-c", [[)" + controllerFirst + R"(]] } }))
  end,
})"}});
  auto r = test::RunProgram({binary.string(), (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 180);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(Marked(log, "CTL "), (std::vector<std::string>{"disable true", "kept start nil process client was disposed"}))
      << log;
  // The runner's own child ran on past the disable; its client heard nothing of it.
  EXPECT_TRUE(fs::exists(ended)) << log;
  EXPECT_TRUE(Marked(log, "RUNNER SAW ").empty()) << log;
}

// The run's console streams log below the user's data folder, in a folder of the run's own
// that only the user can enter; a run that logs nothing leaves no folder, and nothing lands
// in the folder the program was started from.
TEST(ProcessPlugin, RunMakesItsPrivateConsoleLogFolder) {
  test::TempDir root;
  const fs::path binary = PrepareRun(root, {{"quitter", R"(return {
  manifest = { display_name = "Quitter", version = "1.0.0" },
  activate = function()
    if os.getenv("QUITTER_LOGS") == "1" then
      local client = assert(drelk.console.bind())
      local stream = assert(client.create("Quitter"))
      assert(stream.write("one line"))
    end
    drelk.quit()
  end,
})"}});
  fs::create_directories(root / "cwd");
  for (const char* logs : {"1", "1", "0"}) {
    auto env = test::IsolatedEnv(root);
    env["QUITTER_LOGS"] = logs;
    auto r = test::RunProgram({binary.string(), (root / "ws").string()}, env, (root / "cwd").string(), 120);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(root / "cwd"));
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(root / "data/drelk/data/console")) folders.push_back(entry.path());
  ASSERT_EQ(folders.size(), 2u);  // one per run that logged
  for (const fs::path& folder : folders) {
    const std::string name = folder.filename().string();
    EXPECT_EQ(name.find_first_not_of("0123456789-"), std::string::npos) << name;
    EXPECT_EQ(std::count(name.begin(), name.end(), '-'), 1) << name;
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
    EXPECT_FALSE(fs::is_empty(folder)) << name;
  }
}

// A plug-in that draws at the wrong time: in its activation and in a process event. Each call
// gives the one message, and the program goes on to draw its view in the next frames.
TEST(ProcessPlugin, UiCallsOutsideAFrameRaiseAndTheProgramDrawsOn) {
  test::TempDir root;
  const fs::path binary = PrepareRun(root, {{"early", R"(
local function try(where)
  for _, call in ipairs({
    function() ui.text("x") end,
    function() ui.button("x") end,
    function() ui.begin_child("x") end,
  }) do
    local ok, e = pcall(call)
    drelk.log.info("UI " .. where .. " " .. tostring(ok) .. " " .. tostring(e))
  end
end
local exited = false
return {
  manifest = { display_name = "Early", version = "1.0.0" },
  activate = function()
    try("activate")
    local client = assert(drelk.process.bind())
    client.on_event(function(e)
      if e.event == "exit" then try("event"); exited = true end
    end)
    assert(client.start({ executable = "sh", args = { "-c", "exit 0" } }))
    local view = drelk.views.register({ title = "Early", region = "sidebar", render = function()
      ui.text("drawn")
      if exited then drelk.log.info("DRAWN after the event"); drelk.quit() end
    end })
    view.focus()
  end,
})"}});
  auto r = test::RunProgram({binary.string(), (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  const std::vector<std::string> lines = Marked(log, "UI ");
  ASSERT_EQ(lines.size(), 6u) << log;
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], std::string(i < 3 ? "activate" : "event") +
                            " false ui functions can only be called while a view is drawn");
  EXPECT_NE(log.find("DRAWN after the event"), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk
