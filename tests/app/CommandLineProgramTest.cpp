// The built program's own answers to its command line, with no display to open a window on:
// --help and --version print and end at once, writing nothing anywhere; an unknown option is
// named on standard error and the start goes on; a start that cannot open its window leaves the
// workspace as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Every path under `root`, relative to it.
std::vector<std::string> Listing(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(fs::relative(entry.path(), root));
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::map<std::string, std::string> NoDisplayEnv(const test::TempDir& root) {
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  return env;
}

TEST(CommandLineProgram, HelpAndVersionPrintAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // what standard output begins with
  };
  for (const Case& c : std::vector<Case>{{{"--help"}, "Usage: drelk [options] [workspace-folder]\n"},
                                         {{"ws", "--help", "--no-plugins"}, "Usage: drelk"},
                                         {{"--version"}, "drelk 0.1.0\n"},
                                         {{"--frobnicate", "--version"}, "drelk 0.1.0\n"}}) {
    test::TempDir root;
    fs::create_directories(root / "ws");
    const auto env = NoDisplayEnv(root);
    const std::vector<std::string> before = Listing(root.path());
    std::vector<std::string> argv{DRELK_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test::ProgramResult r = test::RunProgram(argv, env, (root / "ws").string(), 60);
    EXPECT_EQ(r.exitCode, 0) << c.args[0] << "\n" << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    // No log, no settings, no instance colour, no .drelk/ in the workspace or the current folder.
    EXPECT_EQ(Listing(root.path()), before) << c.args[0];
    EXPECT_EQ(r.err.find("GLFW"), std::string::npos) << r.err;
  }
  test::TempDir root;
  const test::ProgramResult usage = test::RunProgram({DRELK_BINARY, "--help"}, NoDisplayEnv(root), root.str(), 60);
  for (const char* option : {"--api-port", "--plugins", "--no-plugins", "--open", "--compare", "--selftest", "--shot ",
                             "--shot-popup", "--shot-delay", "--shot-plugin", "--shot-caret", "--shot-size"})
    EXPECT_NE(usage.out.find(option), std::string::npos) << option;
}

// An option error still ends the start with its message alone and status 2, before any file.
TEST(CommandLineProgram, OptionErrorWinsOverHelp) {
  test::TempDir root;
  const test::ProgramResult r =
      test::RunProgram({DRELK_BINARY, "--help", "--api-port", "70000"}, NoDisplayEnv(root), root.str(), 60);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("\n--api-port requires 0..65535\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root / "config/drelk/drelk.log"));
}

// Each unknown option gets one line and is otherwise ignored: the start goes on to open its
// window, here failing for want of a display (status 1), and the workspace, which names no icon
// colour yet, is not written to before a window is open.
TEST(CommandLineProgram, UnknownOptionsAreNamedAndTheStartGoesOn) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const test::ProgramResult r =
      test::RunProgram({DRELK_BINARY, "--frobnicate", (root / "ws").string(), "-q"}, NoDisplayEnv(root), root.str(), 60);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("\ndrelk: unknown option --frobnicate ignored (see drelk --help)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\ndrelk: unknown option -q ignored (see drelk --help)\n"), std::string::npos) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("drelk starting; workspace=" + (root / "ws").string()), std::string::npos) << log;
  EXPECT_EQ(Listing(root / "ws"), std::vector<std::string>{});
}

// The build trace names the entry and application sources by absolute paths that exist, not
// by the build's relative ones.
TEST(CommandLineProgram, TheStartNamesItsSourcesByAbsolutePaths) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const test::ProgramResult r =
      test::RunProgram({DRELK_BINARY, (root / "ws").string()}, NoDisplayEnv(root), root.str(), 60);
  auto sourceAfter = [](const std::string& text, const std::string& prefix, char end) {
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos) return std::string();
    const std::size_t from = text.find(" source=", at);
    return from == std::string::npos ? std::string() : text.substr(from + 8, text.find(end, from) - from - 8);
  };
  const std::string main = sourceAfter(r.err, "[http-diag] main compiled=", '\n');
  EXPECT_TRUE(fs::path(main).is_absolute()) << r.err;
  EXPECT_TRUE(main.ends_with("/src/app/main.cpp")) << main;
  EXPECT_TRUE(fs::exists(main)) << main;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  const std::string app = sourceAfter(log, "[http-diag] host diagnostics=v1;", ';');
  EXPECT_TRUE(fs::path(app).is_absolute()) << log;
  EXPECT_TRUE(app.ends_with("/src/app/Application.cpp")) << app;
  EXPECT_TRUE(fs::exists(app)) << app;
}

}  // namespace
}  // namespace drelk
