// The built program with a user plug-in that loads the agent library from the program's
// folder through the native-call bridge and runs one turn with one tool against a scripted
// provider on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "FakeProvider.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kPlugin = R"lua(local LIBRARY, BASE = "@LIBRARY@", "@BASE@"
return {
  manifest = { display_name = "Agent probe", version = "1.0.0" },
  activate = function()
    local ok, failure = pcall(function()
    local lib = assert(drelk.native.load(LIBRARY, { functions = {
      open = { symbol = 'ai_open', returns = 'pointer', args = {} },
      start = { symbol = 'ai_start', returns = 'string', args = { 'pointer', 'string' },
                release = 'ai_free', max_length = 65536 },
      write = { symbol = 'ai_write', returns = 'int32', args = { 'pointer', 'int32', 'string' } },
      events = { symbol = 'ai_events', returns = 'string', args = { 'pointer' },
                 release = 'ai_free', max_length = 16777216 },
      close = { symbol = 'ai_close', returns = 'void', args = { 'pointer' } } } }))
    local client = assert(lib.open())
    local started = json.parse(lib.start(client, json.stringify({
      base_url = BASE, api_key = "sk-probe", model = "m-probe" })))
    local id = assert(started.id, started.error)
    local tools = { { type = "function", ["function"] = { name = "file_read", description = "Reads a file.",
      parameters = { type = "object", properties = { path = { type = "string" } } } } } }
    assert(lib.write(client, id, json.stringify({ type = "prompt", text = "Read a.txt", tools = tools })) == 1)
    agent_probe = drelk.events.on("drelk.tick", function()
      for _, record in ipairs(json.parse(lib.events(client))) do
        if record.exit then
          drelk.log.info("agentprobe exit " .. record.code)
          lib.close(client)
          drelk.quit()
          return
        end
        local message = json.parse(record.data)
        if message.type == "tool_call" then
          drelk.log.info("agentprobe tool " .. message.name .. " " .. message.arguments.path)
          lib.write(client, id, json.stringify({ type = "tool_result", id = message.id,
            result = { ok = true, result = "contents of a.txt" } }))
        elseif message.type == "text" then
          drelk.log.info("agentprobe text " .. message.text)
        elseif message.type == "done" or message.type == "error" then
          drelk.log.info("agentprobe " .. message.type .. " " .. (message.message or ""))
        end
      end
    end)
    end)
    if not ok then
      drelk.log.info("agentprobe failed " .. tostring(failure))
      drelk.quit()
    end
  end,
}
)lua";

void Replace(std::string& text, const std::string& key, const std::string& value) {
  text.replace(text.find(key), key.size(), value);
}

TEST(parley_program, PluginRunsATurnWithOneTool) {
  parley::test::FakeProvider fp;
  fp.Queue({200, json{{"choices", {{{"finish_reason", "tool_calls"},
                                    {"message", {{"role", "assistant"},
                                                 {"content", nullptr},
                                                 {"tool_calls", {{{"id", "call_1"},
                                                                  {"type", "function"},
                                                                  {"function", {{"name", "file_read"},
                                                                                {"arguments", R"({"path":"a.txt"})"}}}}}}}}}}}}
                      .dump(),
            {}, false});
  fp.Queue({200, R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"The file is read."}}]})",
            {}, false});
  drelk::test::TempDir root;
  fs::create_directories(root / "ws");
  const fs::path plugin = root / "config/drelk/plugins/agentprobe/plugin.lua";
  fs::create_directories(plugin.parent_path());
  std::string source = kPlugin;
  Replace(source, "@LIBRARY@", (fs::path(DRELK_BINARY).parent_path() / "libparley.so").string());
  Replace(source, "@BASE@", fp.url("/v1"));
  drelk::test::WriteFile(plugin, source);
  const drelk::test::ProgramResult r = drelk::test::RunProgram({DRELK_BINARY, (root / "ws").string()},
                                                               drelk::test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = drelk::test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("agentprobe tool file_read a.txt"), std::string::npos) << log;
  EXPECT_NE(log.find("agentprobe text The file is read."), std::string::npos) << log;
  EXPECT_NE(log.find("agentprobe done"), std::string::npos) << log;
  EXPECT_NE(log.find("agentprobe exit 0"), std::string::npos) << log;
  ASSERT_EQ(fp.requests().size(), 2u);
  const json second = json::parse(fp.requests()[1].body);
  EXPECT_EQ(second["messages"].back(),
            (json{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", R"({"ok":true,"result":"contents of a.txt"})"}}));
}

}  // namespace
