/*
 * Checks how include folders are drawn from compile commands, first stage by stage and then as a
 * whole. A command is split into words, the include options are picked out of them, and each
 * folder is normalised and added to a list without repeats. LoadCompileCommands then runs on
 * databases written into a temporary workspace, together with extra folders from the settings;
 * there the order, the limits and the issue codes matter. Automatic discovery is switched off in
 * those tests, so the results do not depend on the tools installed on the machine.
 */
#include "code/CompileCommands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "code/ToolchainIncludes.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Writes a file, making its folders first.
void WriteNew(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  test::WriteFile(path, bytes);
}


// Sets variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  void Set(const std::string& name, const char* value) {
    // Only the first change of a name saves its value, so setting the same variable twice still
    // restores what was there before the test.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // An empty optional means that the variable was not set, which differs from being set to an
      // empty string and is restored by unsetting it.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // A null value removes the variable.
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Also runs when a failed assertion leaves the test early, so later tests do not see the changed
  // values.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Paths compare element by element, so a//b would equal a/b. Comparing text checks the exact
// spelling that was stored.
std::vector<std::string> Texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  for (const fs::path& path : paths) texts.push_back(path.string());
  return texts;
}

TEST(CompileCommands, SplitCommandLineTable) {
  struct Case {
    const char* command;
    std::vector<std::string> words;
  };
  // A backslash is dropped before a quote or a space, but stays before other characters and at the
  // end, so C:\src\inc survives. Quotes may begin in the middle of a word, and \" gives a quote
  // even between single quotes. A word whose quote is never closed is left out, as are empty
  // quoted words.
  const Case cases[] = {
      {"cc -Iinc  x.c", {"cc", "-Iinc", "x.c"}},
      {"cl \"-IC:/Program Files/Kit/include\" x.c", {"cl", "-IC:/Program Files/Kit/include", "x.c"}},
      {"cc -I\"a b\"", {"cc", "-Ia b"}},
      {"cc \\\"q\\\" '\\\"s\\\"'", {"cc", "\"q\"", "\"s\""}},
      {"cc -Ia\\ b x", {"cc", "-Ia b", "x"}},
      {"cc -IC:\\src\\inc", {"cc", "-IC:\\src\\inc"}},
      {"cc -Ia \"x.c", {"cc", "-Ia"}},
      {"cc \"\" ''", {"cc"}},
      {"cc 'it\"s' \"it's\"", {"cc", "it\"s", "it's"}},
      {"\t cc\n-I\vx\r\f", {"cc", "-I", "x"}},
      {"cc trailing\\", {"cc", "trailing\\"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.command), c.words) << c.command;
}

TEST(CompileCommands, IncludeOptionTable) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> folders;
  };
  // A bare -I takes the next word whatever it is, even -DX, and yields nothing at the end. Options
  // that merely begin with -i do not count. The slash forms count only when the program is cl or
  // clang-cl, whatever its folder or .exe ending; for g++ /Irel/a.o is simply an output path.
  const Case cases[] = {
      {{"cc", "-Iinc", "-isystemsys", "-iquotequo", "-I", "sep", "-isystem", "s2", "-iquote", "q2"},
       {"inc", "sys", "quo", "sep", "s2", "q2"}},
      {{"cc", "-I", "-DX"}, {"-DX"}},
      {{"cc", "-I"}, {}},
      {{"cc", "-i", "-include", "x.h", "-D", "A"}, {}},
      {{"g++", "-o", "/Irel/a.o", "/external:Iext", "/I", "x"}, {}},
      {{"cl", "/Iinc", "/external:Iext", "/I", "x", "/external:I", "y"}, {"inc", "ext", "x", "y"}},
      {{"/opt/bin/clang-cl.exe", "/Iinc"}, {"inc"}},
      {{"-Ifirst"}, {"first"}},
  };
  for (const Case& c : cases) EXPECT_EQ(IncludeFolderTexts(c.words), c.folders) << c.words.size();
}

TEST(CompileCommands, AddIncludeDirectoryRules) {
  test::TempDir root;
  std::vector<fs::path> list;
  std::set<std::string> seen;
  // This and the next two calls spell the same folder differently and leave a single entry.
  AddIncludeDirectory(list, seen, root.path(), "inc/");
  AddIncludeDirectory(list, seen, root.path(), "inc");
  AddIncludeDirectory(list, seen, root.path(), "./a/../inc//");
  // This and the next two calls add nothing: an empty name, a name with a zero byte, and a base
  // folder that is not absolute.
  AddIncludeDirectory(list, seen, root.path(), "");
  AddIncludeDirectory(list, seen, root.path(), std::string_view("x\0y", 3));
  AddIncludeDirectory(list, seen, "relative", "inc");
  AddIncludeDirectory(list, seen, root.path(), "/");
  // A case twin of a folder that does not exist is another folder here.
  AddIncludeDirectory(list, seen, root.path(), "INC");
  EXPECT_EQ(Texts(list), (std::vector<std::string>{(root / "inc").string(), "/", (root / "INC").string()}));
  // The list stops growing at the limit and never reaches 1030, so the bound on i is what ends the
  // loop.
  for (int i = 0; list.size() < 1030 && i < 2000; ++i) AddIncludeDirectory(list, seen, root.path(), std::to_string(i));
  EXPECT_EQ(list.size(), kIncludeDirectoryLimit);
}

TEST(CompileCommands, FilesGroupsAndLimits) {
  test::TempDir root;
  ScopedEnvironment environment;
  // The first entry skips the number among its arguments. The second gives folders, but its file
  // lies outside the workspace and is not listed. In the third an empty argument list still wins
  // over the command, so "never" is not added, though b.cpp is listed. The fourth falls back to
  // its command because its arguments are not a list. The last three have no usable folder and are
  // skipped.
  const json first = json::array({
      {{"directory", "sub"}, {"file", "a.cpp"}, {"arguments", {"cc", "-Iinc", 7, "-Ishared"}}},
      {{"directory", "/abs"}, {"file", "../outside.cpp"}, {"command", "cc -Ione -I two"}},
      {{"directory", "."}, {"file", "b.cpp"}, {"arguments", json::array()}, {"command", "cc -Inever"}},
      {{"directory", "."}, {"arguments", "not a list"}, {"command", "cc -Ifallback"}},
      {{"file", "nodir.cpp"}, {"command", "cc -Inodir"}},
      {{"directory", 3}, {"file", "numdir.cpp"}},
      "not an object",
  });
  WriteNew(root / "compile_commands.json", first.dump());
  // The "." stands for the workspace root, not for the build folder that holds this database. So
  // sub/shared repeats a folder already found, and only "built" is new.
  const json second = json::array({{{"directory", "."}, {"command", "cc -Isub/shared -Ibuilt"}}});
  WriteNew(root / "build/compile_commands.json", second.dump());
  IncludeSettings settings;
  settings.automatic_discovery = false;
  // "built" is known from the compile commands, so only "extra" is added. The unset variable
  // yields an issue code and no folder.
  settings.extra_directories = {"built", "extra", "$DRELK_TEST_UNSET_VARIABLE/x"};
  environment.Set("DRELK_TEST_UNSET_VARIABLE", nullptr);
  const IncludeSearch search = LoadCompileCommands(root.path(), settings);
  const std::string r = root.str();
  EXPECT_EQ(Texts(search.directories), (std::vector<std::string>{r + "/sub/inc", r + "/sub/shared", "/abs/one",
                                                                  "/abs/two", r + "/fallback", r + "/built",
                                                                  r + "/extra"}));
  EXPECT_EQ(Texts(search.compile_command_files), (std::vector<std::string>{r + "/sub/a.cpp", r + "/b.cpp"}));
  // Six folders come from the compile commands and one from the settings, so the groups end at 6
  // and 7.
  EXPECT_EQ(search.group_ends, (std::vector<uint64_t>{6, 7}));
  EXPECT_EQ(search.toolchain_start, 7u);
  EXPECT_TRUE(search.toolchain_notes.empty());
  EXPECT_EQ(search.issue_codes, std::vector<std::string>{"invalid_or_unset_extra_include_directory"});

  // Too many entries, a broken file: nothing from the compile commands.
  json many = json::array();
  // One entry over the limit voids the whole file. Without its last entry, at 10000, it is read
  // again and its equal entries give a single folder.
  for (int i = 0; i < 10001; ++i) many.push_back({{"directory", "."}, {"command", "cc -Imany"}});
  WriteNew(root / "compile_commands.json", many.dump());
  // The comma before the closing bracket makes this invalid JSON. The second load shows that a
  // broken file here does not spoil the one in the root.
  WriteNew(root / "build/compile_commands.json", "[{\"directory\": \".\", \"command\": \"cc -Ibad\"},]");
  settings.extra_directories.clear();
  EXPECT_TRUE(LoadCompileCommands(root.path(), settings).directories.empty());
  many.erase(many.size() - 1);
  WriteNew(root / "compile_commands.json", many.dump());
  EXPECT_EQ(Texts(LoadCompileCommands(root.path(), settings).directories), std::vector<std::string>{r + "/many"});
}

TEST(CompileCommands, ExtraDirectoriesExpandTheEnvironment) {
  test::TempDir root;
  ScopedEnvironment environment;
  environment.Set("X", "/sdk");
  // Set next to X to show where a name ends: $X_1 reads the longer name, while ${X}_1 reads X and
  // appends _1.
  environment.Set("X_1", "/other");
  environment.Set("SECRET", "/token-value");
  environment.Set("SDK_ROOT", "/sdk-root");
  environment.Set("EMPTY", "");
  environment.Set("UNSET_ONE", nullptr);
  const auto expand = [](const char* text, bool workspace = false) {
    return ExpandExtraIncludeDirectory(text, workspace).value_or("<invalid>");
  };
  EXPECT_EQ(expand("$X/inc"), "/sdk/inc");
  EXPECT_EQ(expand("${X}/inc"), "/sdk/inc");
  EXPECT_EQ(expand("%X%/inc"), "/sdk/inc");
  EXPECT_EQ(expand("$X_1"), "/other");
  EXPECT_EQ(expand("${X}_1"), "/sdk_1");
  EXPECT_EQ(expand("third_party/include"), "third_party/include");
  // Covers missing names, braces or percent signs that are not closed, and variables that are
  // unset. A variable set to an empty string is refused in the same way.
  for (const char* bad : {"", "$", "$$", "a$", "%X", "${X", "${}", "%%", "$/x", "$EMPTY", "$UNSET_ONE"}) {
    EXPECT_EQ(expand(bad), "<invalid>") << bad;
  }
  EXPECT_EQ(expand(std::string(4097, 'a').c_str()), "<invalid>");
  // From the workspace's own settings file only folder-like names expand.
  EXPECT_EQ(expand("${SECRET}/inc", true), "<invalid>");
  EXPECT_EQ(expand("${SDK_ROOT}/inc", true), "/sdk-root/inc");
  EXPECT_EQ(expand("${SECRET}/inc", false), "/token-value/inc");

  IncludeSettings settings;
  settings.automatic_discovery = false;
  // The first 256 are valid and the other 44 are not. Since only the limit is reported, the
  // entries beyond it are not even expanded.
  for (int i = 0; i < 300; ++i) settings.extra_directories.push_back(i < 256 ? "d" + std::to_string(i) : "$");
  IncludeSearch search = LoadCompileCommands(root.path(), settings);
  EXPECT_EQ(search.issue_codes, std::vector<std::string>{"extra_include_directory_limit"});
  EXPECT_EQ(search.directories.size(), 256u);

  // A refused entry costs only itself: "plain" is still added after it.
  settings.extra_directories = {"${SECRET}/inc", "plain"};
  settings.extra_directories_from_workspace = true;
  search = LoadCompileCommands(root.path(), settings);
  EXPECT_EQ(Texts(search.directories), std::vector<std::string>{root.str() + "/plain"});
  EXPECT_EQ(search.issue_codes, std::vector<std::string>{"invalid_or_unset_extra_include_directory"});
  settings.extra_directories_from_workspace = false;
  search = LoadCompileCommands(root.path(), settings);
  // The expanded value is an absolute path, so it is taken as it is and not placed under the
  // workspace root.
  EXPECT_EQ(Texts(search.directories), (std::vector<std::string>{"/token-value/inc", root.str() + "/plain"}));
  EXPECT_TRUE(search.issue_codes.empty());
}

}  // namespace
}  // namespace drelk
