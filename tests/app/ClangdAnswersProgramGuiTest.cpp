// The built program with a user plug-in that configures the stand-in language server as its
// clangd and opens a C++ file: a colouring answer whose result is no object ends the session,
// and the plug-in reads the JSON library's reason in the analysis status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

constexpr const char* kProbe = R"lua(local compiler, id
return {
  manifest = { display_name = "Clangd answers probe", version = "1.0.0" },
  activate = function()
    assert(drelk.editor.register_language("cpp", {
      name = "C++", lexer = "c_like", line_comment = "//", block_comment = { "/*", "*/" },
      keywords = { "int", "return" }, symbols = { builtin_types = { "int" } } }))
    compiler = drelk.editor.bind_compiler()
    local ok, message = compiler.configure({ backend = "clangd", executable = "/usr/bin/python3",
                                             database = WORKSPACE, arguments = { SERVER } })
    drelk.log.info("probe configure " .. tostring(ok) .. " [" .. message .. "]")
    drelk.events.on("drelk.tick", function()
      if not id then
        id = assert(drelk.editor.open(WORKSPACE .. "/a.cpp"))
        return
      end
      local status = drelk.editor.analysis_status()
      if status:find("clangd: failed", 1, true) then
        drelk.log.info("probe status [" .. status .. "]")
        drelk.quit()
      end
    end)
  end,
}
)lua";

TEST(ClangdAnswersProgram, AColouringAnswerThatIsNoObjectEndsTheSessionWithItsReason) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws);
  test::WriteFile(ws / "a.cpp", "int a = 1;\n");
  test::WriteFile(ws / "compile_commands.json", "[]");
  const fs::path plugin = root / "config/drelk/plugins/clangd-answers-probe";
  fs::create_directories(plugin);
  const std::string server = std::string(DRELK_TEST_FIXTURES) + "/code/fixtures/fake_clangd.py";
  test::WriteFile(plugin / "plugin.lua", "WORKSPACE = " + nlohmann::json(fs::weakly_canonical(ws).string()).dump() +
                                             "\nSERVER = " + nlohmann::json(server).dump() + "\n" + kProbe);
  auto env = test::IsolatedEnv(root);
  env["FAKE_CLANGD_LOG"] = (root / "server.log").string();
  env["FAKE_CLANGD_SEMANTIC"] = "array";
  const auto r = test::RunProgram({DRELK_BINARY, ws.string()}, env, root.str(), 120);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(r.exitCode, 0) << r.err << log;
  EXPECT_NE(log.find("probe configure true"), std::string::npos) << log;
  // The editor adds when it retries.
  EXPECT_NE(log.find("probe status [clangd: failed [json.exception.type_error.304] cannot use at() with array"),
            std::string::npos)
      << log;
  EXPECT_NE(test::ReadFile(root / "server.log").find("textDocument/semanticTokens/full"), std::string::npos);
}

}  // namespace
}  // namespace drelk
