// The real program's index follows includes: a header the walk skips is reached through the
// dependency-folder catalogue, and the system's <vector> is indexed under its absolute key and
// kept in the per-user external index.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Lays out a workspace whose main.cpp names the header by a path that does not exist beside it,
// starts the program on it and polls the two index files until both hold the expected entry. The
// widget must turn up in the workspace snapshot and the vector header in the external index under
// the data folder.
TEST(IncludeResolutionProgram, IncludesReachVendorHeadersAndTheSystemVector) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws / "src");
  fs::create_directories(ws / "vendor/w");
  fs::create_directories(root / "config/drelk/plugins/cpplang");
  test::WriteFile(ws / "src/main.cpp", "#include <vector>\n#include \"w/widget.h\"\nint main() { return 0; }\n");
  test::WriteFile(ws / "vendor/w/widget.h", "struct Widget { int size; };\n");
  test::WriteFile(root / "config/drelk/plugins/cpplang/plugin.lua", R"(
return {
  manifest = { display_name = "C++ files", version = "1.0.0" },
  activate = function()
    for _, key in ipairs({ "cpp", "h" }) do
      drelk.editor.register_language(key, { name = "C++", lexer = "c_like", line_comment = "//",
                                            keywords = { "int", "return", "struct" } })
    end
  end,
}
)");
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root), root.str());
  const fs::path snapshot = ws / ".drelk/index/snapshot.json";
  const fs::path external = root / "data/drelk/index/external.json";
  bool written = false;
  // At most 1200 rounds with a 50 ms sleep each, so a missing entry fails the test after about a
  // minute instead of hanging it.
  for (int i = 0; i < 1200 && !written; ++i) {
    const std::string own = fs::exists(snapshot) ? test::ReadFile(snapshot) : std::string();
    const std::string shared = fs::exists(external) ? test::ReadFile(external) : std::string();
    // The closing quote in the second pattern makes vector the end of the key, so a longer name
    // that merely starts with it does not count.
    written = own.find("\"vendor/w/widget.h\"") != std::string::npos && shared.find("/vector\"") != std::string::npos;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stopping comes before the assertion, because a failed ASSERT returns at once and would leave
  // the program running.
  test::StopProgram(pid);
  ASSERT_TRUE(written) << test::ReadFile(root / "config/drelk/drelk.log")
                       << (fs::exists(external) ? test::ReadFile(external) : std::string("no external index"));
  EXPECT_NE(test::ReadFile(external).find("\"/usr/include/c++/"), std::string::npos);
}

}  // namespace
}  // namespace drelk
