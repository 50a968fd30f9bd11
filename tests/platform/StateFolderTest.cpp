// The program's own folder in a workspace carries an ignore file for version control from the
// moment it is made, whichever writer makes it first; a folder that already exists is not
// touched, so a user who removed or edited the file keeps it that way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk::platform {
namespace {

TEST(StateFolder, ANewDrelkFolderIgnoresEverythingAndAnExistingOneIsLeftAlone) {
  test::TempDir root;
  // Made as a parent of deeper folders, as the index and the rename backups do.
  ASSERT_TRUE(CreateFolders(root / "a/.drelk/index", 0700));
  EXPECT_EQ(test::ReadFile(root / "a/.drelk/.gitignore"), "*\n");
  EXPECT_FALSE(fs::exists(root / "a/.drelk/index/.gitignore"));
  EXPECT_FALSE(fs::exists(root / "a/.gitignore"));

  // Made on its own through a folder descriptor, as the panel captures do.
  fs::create_directories(root / "b");
  const int dir = ::open((root / "b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(MakeFolderAt(dir, ".drelk", 0777), 0);
  EXPECT_EQ(MakeFolderAt(dir, ".drelk", 0777), -1);
  EXPECT_EQ(errno, EEXIST);
  ::close(dir);
  EXPECT_EQ(test::ReadFile(root / "b/.drelk/.gitignore"), "*\n");

  // A folder of that name that was already there, and others that merely look like it.
  fs::create_directories(root / "c/.drelk");
  ASSERT_TRUE(CreateFolders(root / "c/.drelk/settings", 0777));
  EXPECT_FALSE(fs::exists(root / "c/.drelk/.gitignore"));
  ASSERT_TRUE(CreateFolders(root / "d/x.drelk/.drelkx", 0777));
  EXPECT_TRUE(fs::is_empty(root / "d/x.drelk/.drelkx"));
}

}  // namespace
}  // namespace drelk::platform
