// The built program with a user plug-in that uses drelk.http against a local server.
#include <gtest/gtest.h>

#include <filesystem>

#include "net/LocalHttpServer.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// The plug-in has three requests in flight at once: one matched by id in poll(), one saved as a
// temporary file, and one answered through a callback. Their order of completion doesn't matter,
// since each sets its own flag in `seen` and the tick handler quits only when all three are set.
// `seen.quit` keeps a further tick from quitting twice. The temporary file is released after its
// path is logged, before its flag is set.
constexpr const char* kProbe = R"(local BASE = "@BASE@"
local FOLDER = "@FOLDER@"
return {
  manifest = { display_name = "HTTP probe", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.http.bind())
    local seen = {}
    local polled = assert(client.start({ url = BASE .. "/hello" }))
    local temp = assert(client.start({ url = BASE .. "/file", file_mode = "temporary",
                                       output_path = FOLDER .. "/probe.bin" }))
    assert(client.start({ url = BASE .. "/hello" }, function(r)
      drelk.log.info("httpprobe on_done status " .. tostring(r.status))
      seen.called = true
    end))
    probe_subscription = drelk.events.on("drelk.tick", function()
      for _, e in ipairs(client.poll()) do
        if e.event == "done" and e.id == polled.id then
          drelk.log.info("httpprobe poll status " .. tostring(e.status))
          seen.polled = true
        elseif e.event == "done" and e.id == temp.id then
          drelk.log.info("httpprobe temporary saved=" .. tostring(e.saved) .. " " .. tostring(e.output_path))
          client.release(e.id)
          seen.temp = true
        end
      end
      if seen.polled and seen.called and seen.temp and not seen.quit then
        seen.quit = true
        drelk.log.info("httpprobe finished")
        drelk.quit()
      end
    end)
  end,
}
)";

// The search resumes after the inserted text, so a value that contains the key is not expanded
// again. With "a@K@b", key "@K@" and value "xy", the match at 1 gives "axyb" and the search goes
// on from 3. The key must not be empty, as it would match at every position and the loop would not
// end.
std::string Replace(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

TEST(HttpProbeGui, UserPluginRequestsByPollAndByCallback) {
  test::LocalHttpServer server;
  test::TempDir root;
  const fs::path downloads = root / "downloads";
  const fs::path plugin = root / "config" / "drelk" / "plugins" / "httpprobe" / "plugin.lua";
  fs::create_directories(plugin.parent_path());
  // The base is inserted without a trailing path because the script appends "/hello" and "/file"
  // itself.
  test::WriteFile(plugin, Replace(Replace(kProbe, "@BASE@", server.url("")), "@FOLDER@", downloads.string()));
  fs::create_directories(root / "ws");
  // A program folder of the test's own: the binary beside the delivered Lua files and an
  // empty built-in plug-in folder, so that only the user plug-in runs.
  const fs::path program = root / "program";
  fs::create_directories(program / "plugins");
  std::error_code ec;
  // A hard link can't cross file systems; the error code overload reports that without throwing,
  // and the binary is then copied instead.
  fs::create_hard_link(DRELK_BINARY, program / "drelk", ec);
  if (ec) fs::copy_file(DRELK_BINARY, program / "drelk");
  fs::copy(fs::path(DRELK_BINARY).parent_path() / "core", program / "core", fs::copy_options::recursive);

  const test::ProgramResult run =
      test::RunProgram({(program / "drelk").string(), (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string log = test::ReadFile(root / "config" / "drelk" / "drelk.log");
  EXPECT_NE(log.find("httpprobe poll status 200"), std::string::npos) << log;
  EXPECT_NE(log.find("httpprobe on_done status 200"), std::string::npos) << log;
  // The script asked for "probe.bin", but in temporary mode the saved file is expected in the same
  // folder under a name starting with "download-".
  EXPECT_NE(log.find("httpprobe temporary saved=true " + downloads.string() + "/download-"), std::string::npos) << log;
  EXPECT_NE(log.find("[http-diag] InstallHttp entered; compiled="), std::string::npos);
  EXPECT_NE(log.find("libcurl=libcurl/"), std::string::npos);
  // Released before the run ended: no download file stays.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(downloads)) left.push_back(entry.path().filename().string());
  // GoogleTest evaluates the streamed message only on failure, so front() isn't called on an empty
  // list.
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace drelk
