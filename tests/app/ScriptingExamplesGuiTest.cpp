// Every Lua example of docs/scripting/ in a real run, as a plug-in author would paste it: the
// blocks that return a plug-in table are installed as plug-ins of their own, the others run in
// a probe's activation. A block marked "<!-- fragment -->" on the line before its fence shows a
// call on values of the surrounding text and is not run; every other block must read no
// global that neither the host nor the block defines (checked on its bytecode, so a name used
// only inside a callback counts too) and must run, with its views drawn, without an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

const fs::path kReference = fs::path(DRELK_TEST_FIXTURES) / ".." / "docs" / "scripting";

struct Block {
  std::string where;  // page:line of the fence
  std::string text;
  bool fragment = false;
};

std::vector<Block> LuaBlocks() {
  std::vector<fs::path> pages;
  for (const auto& item : fs::directory_iterator(kReference))
    if (item.path().extension() == ".md") pages.push_back(item.path());
  std::sort(pages.begin(), pages.end());
  std::vector<Block> blocks;
  for (const fs::path& page : pages) {
    std::istringstream in(test::ReadFile(page));
    std::string line, previous;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (line == "```lua") {
        Block block{page.filename().string() + ":" + std::to_string(number), {}, previous == "<!-- fragment -->"};
        while (std::getline(in, line) && line.rfind("```", 0) != 0) {
          ++number;
          block.text += line + "\n";
        }
        ++number;
        blocks.push_back(std::move(block));
      }
      previous = line;
    }
  }
  return blocks;
}

// Runs each block of DOC_BLOCKS in its activation, then lets the program draw for a while and
// reports the plug-ins that failed. Globals are found on the bytecode: the opcodes of a global
// read and write are learnt from two sample chunks, so no table of opcode numbers is needed.
constexpr const char* kProbe = R"(local jutil, bit = require("jit.util"), require("bit")
local function opcode(source, name)
  local f = assert(load(source))
  for pc = 1, 64 do
    local ins = jutil.funcbc(f, pc)
    if not ins then break end
    local ok, k = pcall(jutil.funck, f, -bit.rshift(ins, 16) - 1)
    if ok and k == name then return bit.band(ins, 0xff) end
  end
end
local GGET = assert(opcode("return zz_sample_name", "zz_sample_name"))
local GSET = assert(opcode("zz_sample_name = 1", "zz_sample_name"))
local function globals(fn, reads, writes)
  for pc = 1, 1e9 do
    local ins = jutil.funcbc(fn, pc)
    if not ins then break end
    local op = bit.band(ins, 0xff)
    if op == GGET or op == GSET then
      local name = jutil.funck(fn, -bit.rshift(ins, 16) - 1)
      if op == GGET then reads[name] = true else writes[name] = true end
    end
  end
  for n = -1, -1e9, -1 do
    local k = jutil.funck(fn, n)
    if k == nil then break end
    if type(k) == "proto" then globals(k, reads, writes) end
  end
end
return {
  manifest = { display_name = "Reference examples", version = "1.0.0" },
  activate = function()
    local file = assert(io.open(os.getenv("DOC_BLOCKS")))
    local blocks = json.parse(file:read("*a"))
    file:close()
    -- A document in front, as a user has when trying an example.
    assert(drelk.editor.open(drelk.workspace() .. "/main.c"))
    for _, block in ipairs(blocks) do
      local chunk, err = load(block.text, "=" .. block.where)
      if not chunk then
        drelk.log.error("doc example " .. block.where .. " does not compile: " .. err)
      else
        local reads, writes, unknown = {}, {}, {}
        globals(chunk, reads, writes)
        for name in pairs(reads) do
          if not writes[name] and _G[name] == nil then unknown[#unknown + 1] = name end
        end
        table.sort(unknown)
        if #unknown > 0 then
          drelk.log.error("doc example " .. block.where .. " reads undefined " .. table.concat(unknown, ", "))
        end
        local ok, failure = pcall(chunk)
        if ok then drelk.log.info("doc example " .. block.where .. " ran")
        else drelk.log.error("doc example " .. block.where .. " failed: " .. tostring(failure)) end
      end
    end
    local ticks = 0
    drelk.events.on("drelk.tick", function()
      ticks = ticks + 1
      drelk.request_frame()
      if ticks ~= 120 then return end
      for _, p in ipairs(drelk.plugins.status()) do
        if p.error ~= "" then drelk.log.error("doc plug-in " .. p.name .. ": " .. p.error) end
      end
      drelk.log.info("doc examples done")
      drelk.quit()
    end)
  end,
})";

TEST(ScriptingExamples, EveryCompleteExampleOfTheReferenceRunsInAPlugin) {
  const std::vector<Block> blocks = LuaBlocks();
  ASSERT_GE(blocks.size(), 40u) << kReference;
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws);
  test::WriteFile(ws / "main.c", "int main(void) { return 0; }\n");
  test::WriteFile(ws / "README.md", "# Notes\n");
  test::WriteFile(ws / "build.log", "done\n");
  const fs::path plugins = root / "config/drelk/plugins";
  nlohmann::json run = nlohmann::json::array();
  std::vector<std::string> expected, installed;
  for (const Block& block : blocks) {
    if (block.fragment) continue;
    if (block.text.rfind("return {", 0) == 0) {
      std::string name = "doc-" + block.where;
      std::replace(name.begin(), name.end(), '.', '-');
      std::replace(name.begin(), name.end(), ':', '-');
      fs::create_directories(plugins / name);
      test::WriteFile(plugins / name / "plugin.lua", block.text);
      installed.push_back(name);
      continue;
    }
    run.push_back({{"where", block.where}, {"text", block.text}});
    expected.push_back(block.where);
  }
  ASSERT_GE(expected.size(), 25u);
  ASSERT_EQ(installed.size(), 2u);  // the manifest page's and the attached view's
  fs::create_directories(plugins / "zz-probe");
  test::WriteFile(plugins / "zz-probe/plugin.lua", kProbe);
  test::WriteFile(root / "blocks.json", run.dump());
  auto env = test::IsolatedEnv(root);
  env["DOC_BLOCKS"] = (root / "blocks.json").string();
  const auto r = test::RunProgram({DRELK_BINARY, ws.string()}, env, root.str(), 180);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(log.find("doc examples done"), std::string::npos) << log;
  for (const std::string& where : expected)
    EXPECT_NE(log.find("doc example " + where + " ran"), std::string::npos) << where << "\n" << log;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) EXPECT_EQ(line.find("[error]"), std::string::npos) << line;
}

}  // namespace
}  // namespace drelk
