// The real program gives its workspace index the per-user folder of the external index: it
// exists, private to the user, after a run; without a usable data folder none is made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

TEST(WorkspaceIndexProgram, ExternalIndexFolderIsPrivateToTheUser) {
  test::TempDir root;
  const auto r = test::RunProgram({DRELK_BINARY, "--selftest"}, test::IsolatedEnv(root), root.str(), 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  struct stat st{};
  ASSERT_EQ(::lstat((root / "data/drelk/index").c_str(), &st), 0) << r.err;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(WorkspaceIndexProgram, NoDataFolderMeansNoExternalIndex) {
  test::TempDir root;
  auto env = test::IsolatedEnv(root);
  env["XDG_DATA_HOME"] = "";
  env["HOME"] = "";
  fs::create_directories(root / "run");
  const auto r = test::RunProgram({DRELK_BINARY, "--selftest"}, env, (root / "run").string(), 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(root / "run/drelk-data/index"));
}

}  // namespace
}  // namespace drelk
