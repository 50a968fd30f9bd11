/*
 * Feeds argument lists to ParseCommandLine and compares the options value that comes back, then
 * looks for the option names in UsageText. Each test goes through Parse, which supplies the
 * program name and the fixed current folder /cwd, so expected workspaces can be written as plain
 * absolute paths. A rejected argument shows up as text in the error field, which is empty for
 * accepted input. Every parse starts from fresh defaults, so tests reuse one variable for several
 * command lines.
 */
#include "app/CommandLineOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drelk {
namespace {

// Takes the list by value so that the program name can be put in front as argv[0]. The pointers
// are gathered only after that insertion, since it moves the strings, and they last no longer than
// this call.
CommandLineOptions Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "drelk");
  std::vector<const char*> argv;
  for (auto& a : args) argv.push_back(a.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), "/cwd");
}

TEST(CommandLineOptions, DefaultsWithoutArguments) {
  auto o = Parse({});
  EXPECT_EQ(o.workspace, "/cwd");
  EXPECT_EQ(o.apiPort, -1);
  EXPECT_TRUE(o.plugins.empty());
  EXPECT_TRUE(o.error.empty());
  EXPECT_EQ(o.shotWidth, 420);
  EXPECT_EQ(o.shotHeight, 640);
}

// An empty error means that the arguments must be accepted.
struct ErrorCase {
  std::vector<std::string> args;
  std::string error;
};

TEST(CommandLineOptions, ErrorMessages) {
  const std::string port = "--api-port requires 0..65535";
  const std::string badItem = "--plugins requires comma-separated plugin directory names (not paths)";
  const std::string conflict = "--plugins cannot be combined with --no-plugins";
  // The port cases sit on both sides of the range: 0 and 65535 pass, 65536 fails. A leading dot is
  // allowed in a plugin name (.x), but the bare names . and .. are not.
  const std::vector<ErrorCase> cases = {
      {{"--api-port", "65536"}, port},
      {{"--api-port", "123456"}, port},
      {{"--api-port", "-1"}, port},
      {{"--api-port", "8o80"}, port},
      {{"--api-port", ""}, port},
      {{"--api-port"}, port},
      {{"--api-port", "0"}, ""},
      {{"--api-port", "65535"}, ""},
      {{"--plugins"}, "--plugins requires name[,name...]"},
      {{"--plugin"}, "--plugins requires name[,name...]"},
      {{"--plugins", "a,,b"}, badItem},
      {{"--plugins", "../x"}, badItem},
      {{"--plugins", "C:\\x"}, badItem},
      {{"--plugins", "."}, badItem},
      {{"--plugins", ".."}, badItem},
      {{"--plugins", "-"}, badItem},
      {{"--plugins", "-a"}, badItem},
      {{"--plugins", ".x"}, ""},
      {{"--plugins", "a", "--no-plugins"}, conflict},
      {{"--no-plugins", "--plugins", "a"}, conflict},
      {{"--api-port", "x", "--no-plugins", "--plugins", "a"}, conflict},  // the conflict wins
      {{"--compare", "one"}, "--compare requires two paths"},
      {{"--api-port", "x", "--plugins", "a,/b"}, badItem},  // the last error is reported
      {{"--unknown", "--open"}, ""},
  };
  for (const auto& c : cases) {
    // The brackets keep an empty argument visible in a failure: --api-port with an empty value
    // prints as [--api-port][].
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(Parse(c.args).error, c.error) << joined;
  }
}

TEST(CommandLineOptions, ScanStopsAtMissingValues) {
  // With one of its two paths missing, the option sets neither side.
  auto o = Parse({"--compare", "one"});
  EXPECT_TRUE(o.compareLeft.empty());
  // The list is cut at its first bad item: a is kept, the empty item raises the error and b is
  // never added.
  o = Parse({"--plugins", "a,,b", "--selftest"});
  EXPECT_EQ(o.plugins, std::vector<std::string>{"a"});
  EXPECT_TRUE(o.selftest);  // a bad item does not stop the scan
}

TEST(CommandLineOptions, PluginNamesAreKeptOnceInOrder) {
  // Duplicates are dropped within one list and across repeated options; the first mention fixes
  // the position.
  auto o = Parse({"--plugins", "a,a", "--plugin", "a", "--plugins", "b,.x,a"});
  EXPECT_EQ(o.plugins, (std::vector<std::string>{"a", "b", ".x"}));
}

TEST(CommandLineOptions, ValuesArePositionalAndConsumed) {
  // A value option takes the next argument even when it looks like an option.
  auto o = Parse({"--open", "--selftest"});
  EXPECT_EQ(o.openPath, "--selftest");
  EXPECT_FALSE(o.selftest);

  // This option takes two values, so dir2 is the first free argument and becomes the workspace.
  o = Parse({"--shot-plugin", "all", "out", "dir2"});
  EXPECT_EQ(o.shotPlugin, "all");
  EXPECT_EQ(o.shotOutputDir, "out");
  EXPECT_EQ(o.workspace, "/cwd/dir2");

  o = Parse({"--compare", "l", "r", "--api-port", "0", "--shot", "s", "--shot-caret", "3:4", "--shot-popup", "p"});
  EXPECT_EQ(o.compareLeft, "l");
  EXPECT_EQ(o.compareRight, "r");
  EXPECT_EQ(o.apiPort, 0);
  EXPECT_EQ(o.shotPath, "s");
  EXPECT_EQ(o.shotCaret, "3:4");
  EXPECT_EQ(o.shotPopup, "p");

  o = Parse({"", "ws", "--shot"});  // empty argument skipped; trailing value option ignored
  EXPECT_EQ(o.workspace, "/cwd/ws");
  EXPECT_TRUE(o.shotPath.empty());
  EXPECT_TRUE(o.error.empty());
}

// --help and --version are flags like --selftest (a value option still consumes them); an
// unknown option is kept to be named and otherwise ignored, a value option missing its value
// at the end is not unknown.
TEST(CommandLineOptions, HelpVersionAndUnknownOptions) {
  auto o = Parse({"--help"});
  EXPECT_TRUE(o.help);
  EXPECT_FALSE(o.version);
  o = Parse({"ws", "--version"});
  EXPECT_TRUE(o.version);
  EXPECT_EQ(o.workspace, "/cwd/ws");
  o = Parse({"--open", "--help"});
  EXPECT_FALSE(o.help);
  EXPECT_EQ(o.openPath, "--help");

  // Option names are case-sensitive, so --HELP counts as unknown and leaves help unset.
  o = Parse({"--frobnicate", "-x", "ws", "--HELP", "--shot"});
  EXPECT_EQ(o.unknownOptions, (std::vector<std::string>{"--frobnicate", "-x", "--HELP"}));
  EXPECT_EQ(o.workspace, "/cwd/ws");
  EXPECT_FALSE(o.help);
  EXPECT_TRUE(o.error.empty());
  // The option error still decides the exit; the unknown options stay as they were met.
  o = Parse({"--bogus", "--api-port", "x"});
  EXPECT_EQ(o.error, "--api-port requires 0..65535");
  EXPECT_EQ(o.unknownOptions, std::vector<std::string>{"--bogus"});

  const std::string usage = UsageText();
  // The space after --shot keeps longer names such as --shot-popup from satisfying that search.
  for (const char* option : {"--api-port", "--plugins", "--plugin", "--no-plugins", "--open", "--compare",
                             "--selftest", "--shot ", "--shot-popup", "--shot-delay", "--shot-plugin",
                             "--shot-caret", "--shot-size", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(CommandLineOptions, ShotSizeAndDelay) {
  struct Case {
    std::string value;
    int width, height;
  };
  // A lone number changes the width only. A zero or negative number on either side discards both,
  // so 10x-5 keeps 420 by 640.
  for (const Case& c : std::vector<Case>{{"800x600", 800, 600}, {"0x100", 420, 640}, {"800", 800, 640},
                                         {"abc", 420, 640}, {"-5x10", 420, 640}, {"10x-5", 420, 640}}) {
    auto o = Parse({"--shot-size", c.value});
    EXPECT_EQ(o.shotWidth, c.width) << c.value;
    EXPECT_EQ(o.shotHeight, c.height) << c.value;
  }
  EXPECT_EQ(Parse({"--shot-delay", "250ms"}).shotDelayMs, 250);
  EXPECT_EQ(Parse({"--shot-delay", "soon"}).shotDelayMs, 0);
}

TEST(CommandLineOptions, WorkspaceIsNormalised) {
  EXPECT_EQ(Parse({"/work/proj/"}).workspace, "/work/proj");
  EXPECT_EQ(Parse({"/work/./proj//"}).workspace, "/work/proj");
  EXPECT_EQ(Parse({"/work/proj/."}).workspace, "/work/proj");
  // The relative path is joined to the current folder first: /cwd/a/../b becomes /cwd/b.
  EXPECT_EQ(Parse({"a/../b"}).workspace, "/cwd/b");
  EXPECT_EQ(Parse({"/"}).workspace, "/");
  EXPECT_EQ(Parse({"back\\slash"}).workspace, "/cwd/back\\slash");  // an ordinary character here
}

TEST(CommandLineOptions, InvalidUtf8IsAnOptionError) {
  // The byte 0xff never occurs in UTF-8. The message counts from the program name as 0, so --open
  // is 1 and its value is 2.
  auto o = Parse({"--open", "bad\xff"});
  EXPECT_EQ(o.error, "command-line argument 2 is not valid UTF-8");
}

}  // namespace
}  // namespace drelk
