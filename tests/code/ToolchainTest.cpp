/*
 * Checks which system include folders and notes LoadCompileCommands yields for a given machine
 * layout. The fixture clears the environment variables listed in its set-up, then a test builds a
 * fake tree in temporary folders, points the sysroot or variables at it and runs a search. Results
 * come back in one directory list, where toolchain_start separates the configured and environment
 * folders from the discovered ones. Sysroot and environment belong to the whole process, so both
 * are put back after each test. Two further tests call the version parser and the folder lister
 * directly.
 */
#include "code/ToolchainIncludes.h"

#include <gtest/gtest.h>

#include "code/CompileCommands.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

class Toolchain : public ::testing::Test {
 protected:
  // Without this, the variables of the machine running the tests would add folders and notes to
  // the exact lists expected below.
  void SetUp() override {
    for (const char* name : {"INCLUDE", "CPATH", "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH", "VCToolsInstallDir",
                             "WindowsSdkDir", "WindowsSDKVersion", "ProgramFiles", "ProgramFiles(x86)"}) {
      // The value is copied into a string before unsetenv, because the pointer getenv returns need
      // not stay valid once the environment changes.
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    // Tests that set a sysroot leave it naming a temporary folder, so the real root is restored
    // for whichever test runs next.
    SetToolchainSysrootForTesting("/");
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // The folders after the configured ones, and the notes.
  IncludeSearch Search(const fs::path& root) {
    IncludeSettings settings;
    return LoadCompileCommands(root, settings);
  }
  // Takes the tail of the list from toolchain_start; it is empty when that index equals the list's
  // size.
  static std::vector<std::string> ToolchainGroup(const IncludeSearch& search) {
    std::vector<std::string> texts;
    for (size_t i = search.toolchain_start; i < search.directories.size(); ++i) {
      texts.push_back(search.directories[i].string());
    }
    return texts;
  }

 private:
  // An empty optional means the variable was unset, which differs from set to an empty string: the
  // first is unset again, the second set to "".
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(Toolchain, ParseVersionNumbersTable) {
  struct Case {
    const char* path;
    std::vector<uint32_t> version;
  };
  // Only the last path component counts, after either kind of slash. A part without a usable
  // number becomes 0, so "1..2." gives 1, 0, 2 with nothing for the final dot, and 99999999999,
  // too large for 32 bits, also gives 0.
  const Case cases[] = {
      {"/usr/include/c++/12.2", {12, 2}},
      {"10.0.22621.0", {10, 0, 22621, 0}},
      {"a\\b\\14.38.33130", {14, 38, 33130}},
      {"12", {12}},
      {"1..2.", {1, 0, 2}},
      {"", {}},
      {"x.7", {0, 7}},
      {"99999999999.1", {0, 1}},
      {" 5", {5}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVersionNumbers(c.path), c.version) << c.path;
}

TEST_F(Toolchain, SystemCompilerFoldersAndNoMsvcNote) {
  test::TempDir root;
  const IncludeSearch search = Search(root.path());
  std::string newest;
  for (const auto& entry : fs::directory_iterator("/usr/include/c++")) {
    const std::string name = entry.path().filename().string();
    // Versions compare number by number: as text "9" would sort after "12", but {9} is less than
    // {12}.
    if (newest.empty() || ParseVersionNumbers(newest) < ParseVersionNumbers(name)) newest = name;
  }
  ASSERT_FALSE(newest.empty()) << "g++ is installed by the set-up";
  const std::vector<std::string> group = ToolchainGroup(search);
  ASSERT_FALSE(group.empty());
  EXPECT_EQ(group.front(), "/usr/include/c++/" + newest);
  EXPECT_EQ(group.back(), "/usr/include");
  // With the Program Files variables cleared, no SDK or Visual Studio note is expected.
  EXPECT_EQ(search.toolchain_notes, std::vector<std::string>{"/usr/include/c++/" + newest});
}

TEST_F(Toolchain, NewestVersionOfAFakeSysroot) {
  test::TempDir sysroot;
  // Three versions compete: 9, 12 and 12.2. {12} is a prefix of {12, 2} and so the lesser, which
  // makes 12.2 the newest.
  for (const char* folder : {"usr/include/c++/9", "usr/include/c++/12", "usr/include/c++/12.2/backward",
                             "usr/include/x86_64-linux-gnu/c++/12.2", "usr/lib/gcc/x86_64-linux-gnu/12.2/include",
                             "usr/include/x86_64-linux-gnu"}) {
    fs::create_directories(sysroot / folder);
  }
  SetToolchainSysrootForTesting(sysroot.path());
  test::TempDir root;
  const std::string s = sysroot.str();
  const IncludeSearch search = Search(root.path());
  EXPECT_EQ(ToolchainGroup(search),
            (std::vector<std::string>{s + "/usr/include/c++/12.2", s + "/usr/include/c++/12.2/backward",
                                      s + "/usr/include/x86_64-linux-gnu/c++/12.2",
                                      s + "/usr/lib/gcc/x86_64-linux-gnu/12.2/include",
                                      s + "/usr/include/x86_64-linux-gnu", s + "/usr/include"}));

  test::TempDir empty;
  SetToolchainSysrootForTesting(empty.path());
  const IncludeSearch none = Search(root.path());
  EXPECT_TRUE(ToolchainGroup(none).empty());
  EXPECT_EQ(none.toolchain_notes, std::vector<std::string>{"SDK not found: " + empty.str() + "/usr/include"});
}

TEST_F(Toolchain, EnvironmentGroup) {
  test::TempDir root;
  test::TempDir sysroot;
  SetToolchainSysrootForTesting(sysroot.path());
  ::setenv("INCLUDE", "/a;;/b;rel", 1);
  ::setenv("CPATH", "/c::/d", 1);
  ::setenv("CPLUS_INCLUDE_PATH", "/a", 1);
  ::setenv("VCToolsInstallDir", "/vc", 1);
  ::setenv("ProgramFiles", (root / "none").c_str(), 1);
  const IncludeSearch search = Search(root.path());
  // INCLUDE splits at semicolons and gives /a, /b and rel below the root; CPATH splits at colons
  // and gives /c and /d; the tools folder adds /vc/include. Empty parts vanish and the second /a
  // is dropped, leaving six.
  EXPECT_EQ(search.toolchain_start, 6u);
  std::vector<std::string> configured;
  for (const fs::path& path : search.directories) configured.push_back(path.string());
  EXPECT_EQ(configured, (std::vector<std::string>{"/a", "/b", root.str() + "/rel", "/c", "/d", "/vc/include"}));
  // The tools folder is set: no Visual Studio search, so only the SDK note.
  EXPECT_EQ(search.toolchain_notes.size(), 2u);
  // The other note concerns the empty sysroot, which has no usr/include.
  EXPECT_EQ(search.toolchain_notes.back(), "SDK not found: " + root.str() + "/none/Windows Kits/10/Include");

  // The variables are still set here, so the empty result shows that the switch turns off the
  // environment folders too.
  IncludeSettings settings;
  settings.automatic_discovery = false;
  const IncludeSearch off = LoadCompileCommands(root.path(), settings);
  EXPECT_TRUE(off.directories.empty());
  EXPECT_TRUE(off.toolchain_notes.empty());
}

TEST_F(Toolchain, WindowsSdkAndVisualStudioFixture) {
  test::TempDir root;
  test::TempDir sysroot;
  SetToolchainSysrootForTesting(sysroot.path());
  const fs::path programs = root / "Program Files";
  const fs::path include = programs / "Windows Kits/10/Include";
  // 10.0.9999.0 would win a comparison as text; by number 22621 is the greatest third part.
  for (const char* version : {"10.0.19041.0", "10.0.22621.0", "10.0.9999.0", "wdf", "8.1"}) {
    fs::create_directories(include / version);
  }
  fs::create_directories(programs / "Microsoft Visual Studio/2019/Community/VC/Tools/MSVC/14.29.30133/include");
  fs::create_directories(programs / "Microsoft Visual Studio/2022/Professional/VC/Tools/MSVC/14.38.33130/include");
  fs::create_directories(root / "elsewhere/2030/Enterprise/VC/Tools/MSVC/99.0/include");
  // The linked 2030 folder holds the highest tools version, 99.0, yet 14.38.33130 is expected: a
  // symlinked folder must not be chosen.
  fs::create_directory_symlink(root / "elsewhere/2030", programs / "Microsoft Visual Studio/2030");
  ::setenv("ProgramFiles", programs.c_str(), 1);
  IncludeSearch search = Search(root.path());
  const std::string sdk = include.string() + "/10.0.22621.0";
  const std::string msvc = programs.string() + "/Microsoft Visual Studio/2022/Professional/VC/Tools/MSVC/14.38.33130/include";
  ASSERT_EQ(search.toolchain_notes.size(), 3u);
  EXPECT_EQ(search.toolchain_notes[1], sdk);
  EXPECT_EQ(search.toolchain_notes[2], msvc);
  // Only the version folder exists on disk; its five subfolders are expected in this order
  // regardless.
  EXPECT_EQ(ToolchainGroup(search), (std::vector<std::string>{sdk + "/um", sdk + "/shared", sdk + "/ucrt",
                                                               sdk + "/winrt", sdk + "/cppwinrt", msvc}));

  ::setenv("WindowsSDKVersion", "10.0.19041.0", 1);
  search = Search(root.path());
  EXPECT_EQ(search.toolchain_notes[1], include.string() + "/10.0.19041.0");
  ::setenv("WindowsSDKVersion", "10.0.1.0", 1);
  search = Search(root.path());
  EXPECT_EQ(search.toolchain_notes[1], sdk);

  // Both program folders, the SDK only below one of them.
  ::setenv("ProgramFiles(x86)", (root / "x86").c_str(), 1);
  search = Search(root.path());
  // The four notes are the sysroot's, the missing SDK below x86, the SDK found and the Visual
  // Studio tools.
  ASSERT_EQ(search.toolchain_notes.size(), 4u);
  EXPECT_EQ(search.toolchain_notes[1], "SDK not found: " + root.str() + "/x86/Windows Kits/10/Include");
  EXPECT_EQ(search.toolchain_notes[2], sdk);
}

TEST_F(Toolchain, ListSubdirectoriesBudget) {
  test::TempDir root;
  for (int i = 0; i < 200; ++i) fs::create_directory(root / std::to_string(i));
  uint64_t budget = 0;
  // One call returns at most 128 of the 200 folders.
  EXPECT_EQ(ListSubdirectories(budget, root.path()).size(), 128u);
  // The budget counts upwards across calls: starting at 4090, six more entries bring it to 4096,
  // where listing stops.
  budget = 4090;
  EXPECT_EQ(ListSubdirectories(budget, root.path()).size(), 6u);
  EXPECT_TRUE(ListSubdirectories(budget, root / "missing").empty());
}

}  // namespace
}  // namespace drelk
