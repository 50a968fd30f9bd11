// The real program from its build folder with a user plug-in that chooses clangd through a
// compiler client: the status line it reads goes from starting to ready, the progress list
// shows clangd's start meanwhile, and drelk.index answers from the index of the workspace.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// The chunk reads a global WORKSPACE that it does not define, so whoever writes the plug-in file
// must set it first. Its log lines are the only result. A status is logged when it differs from
// the last one, while the flags started and indexed let the progress and symbol lines through once
// each. It quits on a tick where the symbols have been logged and the status reads exactly
// "clangd: ready"; until both hold, the program keeps running.
constexpr const char* kProbe = R"lua(
return {
  manifest = { display_name = "Language probe", version = "1.0.0" },
  activate = function()
    for _, key in ipairs({ "cpp", "h" }) do
      drelk.editor.register_language(key, { name = "C++", lexer = "c_like", line_comment = "//",
                                            keywords = { "int", "return", "struct" },
                                            symbols = { type_declarations = { "struct" }, builtin_types = { "int" } } })
    end
    local client = drelk.editor.bind_compiler()
    local ok, message = client.configure({ backend = "clangd", executable = "/usr/bin/clangd",
                                           database = WORKSPACE, arguments = {} })
    drelk.log.info("probe configure: " .. tostring(ok) .. " [" .. message .. "]")
    local last, started, indexed = nil, false, false
    local function look_at_progress()
      for _, item in ipairs(drelk.editor.progress()) do
        if item.id == "clangd-start" and not started then
          started = true
          drelk.log.info("probe progress: " .. item.id .. " " .. item.title)
        end
      end
    end
    -- The language services start clangd after the tick event; the frame drawn right after
    -- sees the start before clangd can answer, where the next tick event may come too late.
    local view = drelk.views.register({ title = "Language probe", region = "sidebar", render = function()
      look_at_progress()
      ui.text("probe")
    end })
    view.focus()
    drelk.events.on("drelk.tick", function()
      local status = drelk.editor.analysis_status()
      if status ~= last then
        last = status
        drelk.log.info("probe status: " .. status)
      end
      look_at_progress()
      -- A pass that ran before the languages were registered is complete too, with no files.
      local index = drelk.index.status()
      if not indexed and index.ready and index.files > 0 then
        indexed = true
        local names = {}
        local list, limited = drelk.index.symbols("Foo")
        for _, symbol in ipairs(list) do names[#names + 1] = symbol.qualified_name .. "@" .. symbol.file end
        drelk.log.info("probe symbols: " .. table.concat(names, ",") .. " limited " .. tostring(limited))
      end
      if indexed and status == "clangd: ready" then drelk.quit() end
    end)
  end,
}
)lua";

TEST(EditorLanguageProgram, APluginChoosesClangdAndReadsItsStatusAndTheIndex) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws);
  // The three declarations test the query "Foo": width is found through its qualified name
  // Foo::width and FooBar through its beginning, while the lower-case variable foo must stay out
  // of the answer.
  test::WriteFile(ws / "foo.h", "struct Foo { int width; };\nstruct FooBar {};\nint foo;\n");
  test::WriteFile(ws / "main.cpp", "#include \"foo.h\"\nint main() { Foo f; return f.width; }\n");
  // The nested braces build an array holding one object, because each inner pair starts with a
  // string key. The relative main.cpp in the arguments is resolved against the directory entry.
  test::WriteFile(ws / "compile_commands.json",
                  nlohmann::json::array({{{"directory", ws.string()},
                                          {"file", (ws / "main.cpp").string()},
                                          {"arguments", {"/usr/bin/clang++", "-c", "main.cpp"}}}})
                      .dump());
  const fs::path plugin = root / "config/drelk/plugins/language-probe";
  fs::create_directories(plugin);
  // The assignment has to come before the probe, since Lua allows no statement after the chunk's
  // return. Dumping the path as JSON puts it in double quotes, which Lua reads as a string
  // literal.
  test::WriteFile(plugin / "plugin.lua", "WORKSPACE = " + nlohmann::json(ws.string()).dump() + "\n" + kProbe);

  const auto run = test::RunProgram({DRELK_BINARY, ws.string(), "--open", (ws / "main.cpp").string()},
                                    test::IsolatedEnv(root), root.str(), 180);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(run.exitCode, 0) << run.err << log;
  // The empty brackets show that configure gave an empty message along with true.
  EXPECT_NE(log.find("probe configure: true []"), std::string::npos) << log;
  const std::size_t starting = log.find("probe status: clangd: starting");
  const std::size_t ready = log.find("probe status: clangd: ready");
  // Both positions must be known before they are compared: npos is the largest size_t, so a
  // missing ready line would otherwise pass the less-than check.
  ASSERT_NE(starting, std::string::npos) << log;
  ASSERT_NE(ready, std::string::npos) << log;
  EXPECT_LT(starting, ready);
  EXPECT_NE(log.find("probe progress: clangd-start Starting clangd"), std::string::npos) << log;
  // The text runs from the prefix to the limited flag, so an extra symbol, a missing one or
  // another order fails it.
  EXPECT_NE(log.find("probe symbols: Foo@foo.h,Foo::width@foo.h,FooBar@foo.h limited false"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace drelk
