// The real program opens the file and announces the comparison the command line names, for a
// user plug-in to see; a FIFO given to --open neither hangs the run nor opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// The program beside its delivered modules and an empty built-in plug-in root, so that the
// user root is scanned too.
fs::path ProgramFolder(const test::TempDir& root) {
  const fs::path binary = test::ProgramCopy(root);
  fs::create_directories(binary.parent_path() / "plugins");
  return binary;
}

TEST(EditorStartup, OpenAndCompareReachAUserPlugin) {
  test::TempDir root;
  const fs::path binary = ProgramFolder(root);
  fs::create_directories(root / "ws");
  test::WriteFile(root / "ws/a.c", "int main(void) { return 0; }\n");
  fs::create_directories(root / "config/drelk/plugins/watcher");
  test::WriteFile(root / "config/drelk/plugins/watcher/plugin.lua", R"(return {
  manifest = { display_name = "Watcher", version = "1.0.0" },
  activate = function()
    drelk.events.on('file.opened', function(p)
      drelk.log.info('seen file.opened ' .. p.id .. ' ' .. p.path .. ' ' .. p.focus)
    end)
    drelk.events.on('compare.open', function(p)
      drelk.log.info('seen compare.open ' .. p.left .. ' ' .. p.right)
      drelk.quit()
    end)
  end,
})");
  const auto r = test::RunProgram({binary.string(), "--open", "ws/a.c", "--compare", "l", "r", (root / "ws").string()},
                                  test::IsolatedEnv(root), root.str(), 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  const std::string path = (root / "ws/a.c").string();
  EXPECT_NE(log.find("editor opened: " + path), std::string::npos) << log;
  EXPECT_NE(log.find("seen file.opened buf:1 " + path + " activate"), std::string::npos) << log;
  EXPECT_NE(log.find("seen compare.open l r"), std::string::npos) << log;
}

TEST(EditorStartup, AFifoToOpenIsRefusedWithoutWaiting) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const std::string fifo = (root / "ws/fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto r = test::RunProgram({DRELK_BINARY, "--selftest", "--open", "ws/fifo", (root / "ws").string()},
                                  test::IsolatedEnv(root), root.str(), 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("[warn] editor.open: Not a readable regular file: " + fifo), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk
