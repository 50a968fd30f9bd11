// The built program on a small C project the compiler accepts, in the common declaration
// forms (a prototype with its name in parentheses, unnamed unions, fields a macro declares,
// pointers to functions, a label after `default:`), with a user plug-in as a plug-in author
// would write one: every file's diagnostics are logged once the index and the analyses are
// ready, then go to definition runs from a call of the parenthesized prototype and from
// stdio's FILE.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/CompilerFixtures.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

constexpr const char* kPlugin = R"lua(
local files = { "api.h", "state.h", "lex.h", "lex.c", "api.c", "main.c" }
local opened, next_file, done = {}, 1, false
local function at_definition(line, column)
  local main = opened["main.c"]
  drelk.editor.set_active(main)
  assert(drelk.editor.reveal_location({ buffer = main, path = WORKSPACE .. "/main.c", line = line, column = column }))
  local ok, why = drelk.editor.goto_definition()
  local at = drelk.editor.location()
  return tostring(ok) .. " [" .. why .. "] " .. at.path:sub(#WORKSPACE + 2) .. ":" .. at.line .. ":" .. at.column
end
return {
  manifest = { display_name = "C project", version = "1.0.0" },
  activate = function()
    for _, key in ipairs({ "c", "h" }) do
      assert(drelk.editor.register_language(key, {
        name = "C", lexer = "c_like", line_comment = "//", block_comment = { "/*", "*/" },
        keywords = { "break", "case", "const", "default", "else", "enum", "extern", "goto", "if", "return",
                     "sizeof", "static", "struct", "switch", "typedef", "union", "volatile", "while" },
        symbols = { builtin_types = { "int", "char", "void", "long", "unsigned", "double", "FILE" },
                    type_declarations = { "struct", "union", "enum", "typedef" } } }))
    end
    drelk.events.on("drelk.tick", function()
      if done then return end
      local status = drelk.index.status()
      if not status.ready or status.scanning or status.files == 0 then return end
      local name = files[next_file]
      if name then
        opened[name] = opened[name] or drelk.editor.open(WORKSPACE .. "/" .. name)
        if not opened[name] or drelk.editor.active() ~= opened[name] then return end
        if not drelk.editor.syntax_info(opened[name]).ready then return end
        local text = drelk.editor.get_text(opened[name])
        local marked = {}
        for _, d in ipairs(drelk.editor.diagnostics(opened[name])) do
          marked[#marked + 1] = text:sub(d.begin + 1, d["end"])
        end
        drelk.log.info("cproject marked " .. name .. " [" .. table.concat(marked, " ") .. "]")
        next_file = next_file + 1
        return
      end
      done = true
      drelk.log.info("cproject api_gettop " .. at_definition(20, 33))
      drelk.log.info("cproject FILE " .. at_definition(15, 3))
    end)
  end,
}
)lua";

TEST(CProjectProgram, CompiledCCarriesNoMarkAndItsDeclarationsAreReached) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws);
  fs::create_directories(root / "config/drelk/plugins/cproject");
  test::WriteCompiled(ws, test::kCompiledCProject);
  test::WriteFile(root / "config/drelk/plugins/cproject/plugin.lua", "WORKSPACE = \"" + ws.string() + "\"\n" + kPlugin);
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root), root.str());
  const fs::path log = root / "config/drelk/drelk.log";
  std::string text;
  for (int i = 0; i < 1800; ++i) {
    text = fs::exists(log) ? test::ReadFile(log) : std::string();
    if (text.find("cproject FILE") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  test::StopProgram(pid);
  for (const auto& [name, source] : test::kCompiledCProject) {
    EXPECT_NE(text.find("cproject marked " + name + " []"), std::string::npos) << name << "\n" << text;
  }
  // The call in main.c reaches the body in api.c, past the prototype in parentheses (lines
  // and columns from 0).
  EXPECT_NE(text.find("cproject api_gettop true [] api.c:1:4"), std::string::npos) << text;
  // stdio's FILE leads to the C library's typedef.
  EXPECT_NE(text.find("cproject FILE true [] "), std::string::npos) << text;
  EXPECT_NE(text.find("FILE.h:"), std::string::npos) << text;
}

}  // namespace
}  // namespace drelk
