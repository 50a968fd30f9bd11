// The real program starts the workspace index on its workspace folder: the pass writes the
// workspace's snapshot file, and an include setting naming an environment variable never
// brings the variable's value into a file the program writes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

std::string AllWrittenText(const fs::path& folder) {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) all += test::ReadFile(entry.path());
  return all;
}

TEST(LanguageServicesProgram, TheIndexStartsOnTheWorkspaceFolder) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws / "src");
  test::WriteFile(ws / "src/main.cpp", "#include \"util.h\"\nint main() { return twice(2); }\n");
  test::WriteFile(ws / "src/util.h", "inline int twice(int v) { return v * 2; }\n");
  test::WriteFile(ws / ".drelk/settings.json",
                  R"({"editor": {"extraIncludeDirectories": ["${SECRET_TOKEN}/inc"]}})");
  auto env = test::IsolatedEnv(root);
  const std::string secret = "nq7Secret-Value-81";
  env["SECRET_TOKEN"] = secret;
  const int pid = test::SpawnProgram({DRELK_BINARY, "--no-plugins", ws.string()}, env, root.str());
  const fs::path snapshot = ws / ".drelk/index/snapshot.json";
  bool written = false;
  for (int i = 0; i < 600 && !written; ++i) {
    written = fs::exists(snapshot);
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  test::StopProgram(pid);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  ASSERT_TRUE(written) << log;
  const nlohmann::json stored = nlohmann::json::parse(test::ReadFile(snapshot), nullptr, false);
  ASSERT_FALSE(stored.is_discarded()) << test::ReadFile(snapshot);
  EXPECT_EQ(AllWrittenText(root.path()).find(secret), std::string::npos);
}

}  // namespace
}  // namespace drelk
