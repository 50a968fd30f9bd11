// Revealing a file or folder: the refusals, and which helper is started with which arguments,
// through a fake launcher in place of the desktop's programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/OpenFolder.h"
#include "services/Reveal.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

// FakeLaunch and FakeQuery capture nothing, so what they record and answer lives in these globals;
// the fixture resets them before each test.
std::vector<std::vector<std::string>> g_launched;
bool g_launchWorks = true;
// Text the faked bus query returns; empty stands for no answer at all and becomes nullopt.
std::string g_busAnswer;

// Records the call before answering, so a launch told to fail still shows up in the list.
bool FakeLaunch(const std::vector<std::string>& argv) {
  g_launched.push_back(argv);
  return g_launchWorks;
}

std::optional<std::string> FakeQuery(const std::vector<std::string>&) {
  if (g_busAnswer.empty()) return std::nullopt;  // no bus, or gdbus missing
  return g_busAnswer;
}

class Reveal : public ::testing::Test {
 protected:
  Reveal() {
    g_launched.clear();
    g_launchWorks = true;
    g_busAnswer.clear();
    platform::SetHelperLaunchersForTesting({FakeLaunch, FakeQuery});
    test::WriteFile(dir / "a b.txt", "x");
  }
  ~Reveal() override { platform::SetHelperLaunchersForTesting({}); }
  test::TempDir dir;
};

TEST_F(Reveal, RefusalsNameWhatIsWrong) {
  std::string message;
  struct Case {
    std::string path;
    std::string message;
  };
  // The explicit length 3 keeps the NUL inside the path; from the literal alone the string would
  // end up as "a".
  const std::vector<Case> cases = {
      {"", "No valid file path to reveal"},
      {std::string("a\0b", 3), "No valid file path to reveal"},
      {(dir / "missing").string(), "Path does not exist: " + (dir / "missing").string()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(RevealInExplorer(c.path, message)) << c.path;
    EXPECT_EQ(message, c.message);
  }
  ::symlink("nowhere", (dir / "dangling").c_str());
  EXPECT_FALSE(RevealInExplorer((dir / "dangling").string(), message));
  // Has to come before the failing launch below, which FakeLaunch would record too.
  EXPECT_TRUE(g_launched.empty());
  g_launchWorks = false;  // xdg-open missing
  EXPECT_FALSE(RevealInExplorer((dir / "a b.txt").string(), message));
  EXPECT_EQ(message, "Cannot reveal path in File Explorer");
}

TEST_F(Reveal, TheOpenerGetsTheParentFolderNeverTheItem) {
  std::string message;
  ASSERT_TRUE(RevealInExplorer((dir / "a b.txt").string(), message)) << message;
  // With a trailing slash the item is still the folder itself, so the opener is expected to get
  // that folder's parent.
  ASSERT_TRUE(RevealInExplorer(dir.str() + "/", message)) << message;
  const std::filesystem::path here = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir.str().c_str()), 0);
  const bool relative = RevealInExplorer("a b.txt", message);  // against the current folder
  // Restored before the assertion, because a failed ASSERT leaves the function and later tests
  // would run in the wrong folder.
  std::filesystem::current_path(here);
  ASSERT_TRUE(relative) << message;
  const std::vector<std::vector<std::string>> expected = {
      {"xdg-open", dir.str()}, {"xdg-open", dir.path().parent_path().string()}, {"xdg-open", dir.str()}};
  EXPECT_EQ(g_launched, expected);
}

TEST_F(Reveal, AFileManagerOnTheBusSelectsTheItem) {
  g_busAnswer = "(true,)\n";
  std::string message;
  ASSERT_TRUE(RevealInExplorer((dir / "a b.txt").string(), message)) << message;
  // The query goes through FakeQuery, which records nothing, so the single entry is the gdbus
  // launch.
  ASSERT_EQ(g_launched.size(), 1u);
  EXPECT_EQ(g_launched[0][0], "gdbus");
  EXPECT_EQ(g_launched[0][9], "['" + platform::FileUri(dir.str()) + "/a%20b.txt']");
  // The URI sits between single quotes in the gdbus argument, so a quote in a file name has to
  // become %27 or it would end the string early.
  EXPECT_EQ(platform::FileUri("/x/it's [1].txt"), "file:///x/it%27s%20%5B1%5D.txt");
  g_busAnswer = "(false,)\n";
  // A "false" answer still reveals the file: the call succeeds through xdg-open instead.
  ASSERT_TRUE(RevealInExplorer((dir / "a b.txt").string(), message));
  EXPECT_EQ(g_launched.back()[0], "xdg-open");
}

}  // namespace
}  // namespace drelk
