// The built program with a user plug-in that uses drelk.websocket against the scripted peer.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"
#include "support/WsPeer.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// Each event leads to the next step: open sends the text, the echoed message closes the
// connection, and close or error logs its code and quits. Both endings must quit, or a refused
// connection would keep the program running.
constexpr const char* kProbe = R"(local URL = "@URL@"
return {
  manifest = { display_name = "WebSocket probe", version = "1.0.0" },
  activate = function()
    local ws = assert(drelk.websocket.bind())
    assert(ws.connect({ url = URL }))
    probe_subscription = drelk.events.on("drelk.tick", function()
      for _, e in ipairs(ws.poll()) do
        drelk.log.info("wsprobe event " .. e.type)
        if e.type == "open" then
          assert(ws.send("hello probe", "text"))
        elseif e.type == "message" then
          drelk.log.info("wsprobe echoed " .. e.data)
          ws.close()
        elseif e.type == "close" or e.type == "error" then
          drelk.log.info("wsprobe " .. e.type .. " " .. e.code .. " " .. e.data)
          drelk.quit()
        end
      end
    end)
  end,
}
)";

struct ProbeRun {
  test::ProgramResult result;
  std::string log;
};

// The peer comes first because its address goes into the plug-in's source, and as a local it lives
// until the program has ended. EXPECT is used since gtest's ASSERT needs a function returning
// void.
ProbeRun RunProbe(const std::string& scenario) {
  test::WsPeer peer(scenario);
  EXPECT_TRUE(peer.ready()) << peer.failure();
  test::TempDir root;
  const fs::path plugin = root / "config" / "drelk" / "plugins" / "wsprobe" / "plugin.lua";
  fs::create_directories(plugin.parent_path());
  std::string source = kProbe;
  // The 5 is the length of "@URL@", which occurs once in the probe.
  source.replace(source.find("@URL@"), 5, peer.url());
  test::WriteFile(plugin, source);
  fs::create_directories(root / "ws");
  // The program's own folder with an empty built-in plug-in folder: only the probe runs.
  const fs::path program = root / "program";
  fs::create_directories(program / "plugins");
  std::error_code ec;
  // A hard link fails across file systems, for example; the error code catches that and the binary
  // is copied instead.
  fs::create_hard_link(DRELK_BINARY, program / "drelk", ec);
  if (ec) fs::copy_file(DRELK_BINARY, program / "drelk");
  fs::copy(fs::path(DRELK_BINARY).parent_path() / "core", program / "core", fs::copy_options::recursive);
  ProbeRun run;
  run.result = test::RunProgram({(program / "drelk").string(), (root / "ws").string()}, test::IsolatedEnv(root),
                                root.str(), 120);
  run.log = test::ReadFile(root / "config" / "drelk" / "drelk.log");
  return run;
}

TEST(WebSocketProbeGui, EchoAndCloseThroughTheUserPlugin) {
  const ProbeRun run = RunProbe("echo");
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_NE(run.log.find("wsprobe echoed hello probe"), std::string::npos) << run.log;
  // 1000 is WebSocket's code for a normal closure.
  EXPECT_NE(run.log.find("wsprobe close 1000 "), std::string::npos) << run.log;
}

// A handshake with a wrong accept value must end in an error with 1006, the code for a connection
// that ended without a close frame, and the plug-in must not have seen an open event before it.
TEST(WebSocketProbeGui, WrongAcceptIsRefusedWithoutOpen) {
  const ProbeRun run = RunProbe("wrong-accept");
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_NE(run.log.find("wsprobe error 1006 Invalid WebSocket upgrade response"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("wsprobe event open"), std::string::npos) << run.log;
}

}  // namespace
}  // namespace drelk
