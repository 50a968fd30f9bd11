#include <gtest/gtest.h>

#include <filesystem>

#include "app/FileResultNotices.h"
#include "services/Notifications.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// The full-screen shot reads the X screen the tests run on and reports the file it wrote;
// a folder it cannot write to gives the error notice instead.
TEST(FileResultNoticesGui, FullScreenShotIsSavedAndReported) {
  test::TempDir root;
  Notifications notifications{[] { return 1.0; }};
  FileResultNotifier notifier{&notifications, nullptr, {}};
  notifier.CaptureFullScreen(root.str());
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(root.path())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(name.size() == 26 && name.rfind("screen-", 0) == 0 && name.substr(22) == ".png") << name;
  uint32_t width = 0, height = 0;
  EXPECT_TRUE(test::ReadPngSize(files[0], width, height));
  EXPECT_GT(width, 0u);
  auto list = notifications.List(true);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["message"], "Screenshot saved");
  EXPECT_EQ(list[0]["detail"], files[0].string());

  test::WriteFile(root / "file", "");
  notifier.CaptureFullScreen((root / "file").string());
  list = notifications.List(true);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["message"], "Screenshot failed");  // newest first
  EXPECT_EQ(list[0]["severity"], "error");
}

}  // namespace
}  // namespace drelk
