// The built program on a small C workspace that uses the system's C library, with a user
// plug-in as a plug-in author would write one: once the index and the analysis of main.c are
// ready it logs the document's diagnostics and goes to the definition of a struct tag that
// the header defines.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

constexpr const char* kPlugin = R"lua(
local main, done
return {
  manifest = { display_name = "C files", version = "1.0.0" },
  activate = function()
    for _, key in ipairs({ "c", "h" }) do
      assert(drelk.editor.register_language(key, {
        name = "C", lexer = "c_like", line_comment = "//", block_comment = { "/*", "*/" },
        keywords = { "int", "char", "void", "return", "struct", "const", "if", "goto", "unsigned", "long",
                     "static", "extern", "sizeof" },
        symbols = { builtin_types = { "int", "char", "void", "long", "unsigned" },
                    type_declarations = { "struct", "union", "enum" } } }))
    end
    drelk.events.on("drelk.tick", function()
      if done then return end
      local status = drelk.index.status()
      if not status.ready or status.scanning or status.files == 0 then return end
      main = main or drelk.editor.open(WORKSPACE .. "/main.c")
      if not main or drelk.editor.active() ~= main then return end
      local info = drelk.editor.syntax_info(main)
      if not info.ready then return end
      done = true
      local text = drelk.editor.get_text(main)
      local marked = {}
      for _, d in ipairs(drelk.editor.diagnostics(main)) do marked[#marked + 1] = text:sub(d.begin + 1, d["end"]) end
      drelk.log.info("cprobe marked [" .. table.concat(marked, " ") .. "]")
      assert(drelk.editor.reveal_location({ buffer = main, path = WORKSPACE .. "/main.c", line = 4, column = 16 }))
      local ok, why = drelk.editor.goto_definition()
      local at = drelk.editor.location()
      drelk.log.info("cprobe definition " .. tostring(ok) .. " [" .. why .. "] " .. at.path:sub(#WORKSPACE + 2) ..
                     ":" .. at.line .. ":" .. at.column)
    end)
  end,
}
)lua";

TEST(CSourceProgram, TheCLibraryResolvesAndATagLeadsToItsHeader) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws);
  fs::create_directories(root / "config/drelk/plugins/clang");
  test::WriteFile(ws / "proc.h", "#pragma once\nstruct tmuxproc {\n  const char *name;\n  int pid;\n};\n");
  test::WriteFile(ws / "main.c",
                  "#include <errno.h>\n#include <stdlib.h>\n#include <string.h>\n#include \"proc.h\"\n"
                  "static struct tmuxproc *tp;\n"
                  "int start(const char *name) {\n"
                  "  tp = malloc(sizeof *tp);\n"
                  "  if (tp == 0) goto fail;\n"
                  "  tp->name = strdup(name);\n"
                  "  memset(&tp->pid, 0, sizeof tp->pid);\n"
                  "  return (int)strlen(tp->name);\n"
                  "fail:\n"
                  "  free(tp);\n"
                  "  return errno ? -errno : EXIT_FAILURE;\n"
                  "}\n");
  test::WriteFile(root / "config/drelk/plugins/clang/plugin.lua",
                  "WORKSPACE = \"" + ws.string() + "\"\n" + kPlugin);
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root), root.str());
  const fs::path log = root / "config/drelk/drelk.log";
  std::string text;
  for (int i = 0; i < 1200; ++i) {
    text = fs::exists(log) ? test::ReadFile(log) : std::string();
    if (text.find("cprobe definition") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  test::StopProgram(pid);
  EXPECT_NE(text.find("cprobe marked []"), std::string::npos) << text;
  // The tag of `static struct tmuxproc *tp;` leads to the header's second line, after "struct " (lines from 0).
  EXPECT_NE(text.find("cprobe definition true [] proc.h:1:7"), std::string::npos) << text;
}

}  // namespace
}  // namespace drelk
