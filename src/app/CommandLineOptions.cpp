/*
 * Turns argv into a CommandLineOptions from left to right, after a first pass that rejects text
 * that is not UTF-8. Small helpers check ports and plug-in names, and a table of value options
 * tells known names from unknown ones. A failure sets error, and a later one replaces its message,
 * so the caller has to look at error before relying on the other fields.
 */
#include "app/CommandLineOptions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/Paths.h"
#include "platform/Utf8.h"

namespace drelk {
namespace {

constexpr const char* kApiPortError = "--api-port requires 0..65535";
constexpr const char* kPluginsMissing = "--plugins requires name[,name...]";
constexpr const char* kPluginsBadItem = "--plugins requires comma-separated plugin directory names (not paths)";
constexpr const char* kPluginsConflict = "--plugins cannot be combined with --no-plugins";
constexpr const char* kCompareError = "--compare requires two paths";
// The options that take one value (--compare, --api-port and --plugins check theirs apart).
constexpr std::string_view kValueOptions[] = {"--open",        "--shot",       "--shot-popup", "--shot-delay",
                                              "--shot-plugin", "--shot-caret", "--shot-size"};
// Neither a slash nor a backslash is in the set, so an item holding a path separator fails the
// check.
constexpr std::string_view kNameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.";

// Refusing a leading dash stops a following option from passing as a name: "--plugins --selftest"
// ends in kPluginsBadItem instead of asking for a plug-in called "--selftest".
bool ValidPluginItem(std::string_view item) {
  if (item.empty() || item == "." || item == ".." || item == "-") return false;
  if (item.size() >= 2 && item[0] == '-') return false;
  return item.find_first_not_of(kNameChars) == std::string_view::npos;
}

// Adds the comma-separated names; false at the first rejected item (earlier ones stay).
bool AddPluginList(std::string_view list, std::vector<std::string>& plugins) {
  // "a,b,a" adds a and b once each. "a,,b" adds a and then fails on the empty item, as does a
  // trailing comma, because the text after the last comma is checked too.
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = list.find(',', start);
    std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!ValidPluginItem(item)) return false;
    if (std::find(plugins.begin(), plugins.end(), item) == plugins.end()) plugins.emplace_back(item);
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// The limit of five digits keeps the number within int before atoi sees it: 99999 is the largest
// that gets that far, and 65536 and above are then refused. On failure port keeps its former
// value.
bool ParsePort(std::string_view value, int32_t& port) {
  if (value.empty() || value.size() > 5) return false;
  if (value.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int n = std::atoi(std::string(value).c_str());
  if (n > 65535) return false;
  port = n;
  return true;
}

}  // namespace

std::string UsageText() {
  return "Usage: drelk [options] [workspace-folder]\n"
         "Opens a window on the workspace folder (the current folder when none is given).\n"
         "\n"
         "  --api-port N             serve the control API on 127.0.0.1:N (0: any free port)\n"
         "  --plugins NAME[,NAME...] load only these plug-ins and what they need (also --plugin)\n"
         "  --no-plugins             load no plug-in\n"
         "  --open PATH              open PATH in the editor\n"
         "  --compare LEFT RIGHT     compare two files\n"
         "  --selftest               hidden window, a few frames, a result line on standard error\n"
         "  --shot DIR               write a screenshot of the window into DIR and end\n"
         "  --shot-popup NAME        show that pop-up for the screenshot\n"
         "  --shot-delay MS          take a screenshot into the workspace after MS milliseconds\n"
         "  --shot-plugin NAMES DIR  capture the views of these plug-ins into DIR and end\n"
         "  --shot-caret LINE:COLUMN place the editor caret there\n"
         "  --shot-size WIDTHxHEIGHT size of the plug-in captures (420x640)\n"
         "  --help                   print this text and end\n"
         "  --version                print the version and end\n";
}

CommandLineOptions ParseCommandLine(int argc, const char* const* argv, const std::filesystem::path& cwd) {
  CommandLineOptions o;
  o.workspace = cwd;

  // Runs before any option is read, so a bad argument anywhere returns with only workspace (still
  // cwd) and error filled in. The number in the message is the argv index, counting from 1 after
  // the program name.
  for (int i = 1; i < argc; ++i) {
    if (!platform::IsValidUtf8(argv[i])) {
      o.error = "command-line argument " + std::to_string(i) + " is not valid UTF-8";
      return o;
    }
  }

  // Set by --shot-plugin so that the next bare argument becomes the output folder: in
  // "--shot-plugin a,b out ws", out goes to shotOutputDir and ws to workspace. Options in between
  // do not clear it.
  bool shotPluginPending = false;
  auto hasValue = [&](int i) { return i + 1 < argc; };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Skipping empty arguments also keeps the arg[0] test below within the text.
    if (arg.empty()) continue;
    if (arg[0] != '-') {
      if (shotPluginPending)
        o.shotOutputDir = std::string(arg);
      else
        o.workspace = std::filesystem::path(std::string(arg));
      shotPluginPending = false;
      continue;
    }
    if (arg == "--api-port") {
      // A missing value leaves the loop, while a malformed one only sets error and parsing goes
      // on. Both still reach the steps after the loop.
      if (!hasValue(i)) {
        o.error = kApiPortError;
        break;
      }
      if (!ParsePort(argv[++i], o.apiPort)) o.error = kApiPortError;
    } else if (arg == "--plugins" || arg == "--plugin") {
      if (!hasValue(i)) {
        o.error = kPluginsMissing;
        break;
      }
      if (!AddPluginList(argv[++i], o.plugins)) o.error = kPluginsBadItem;
    } else if (arg == "--no-plugins") {
      o.noPlugins = true;
    } else if (arg == "--compare") {
      if (i + 2 >= argc) {
        o.error = kCompareError;
        break;
      }
      o.compareLeft = argv[++i];
      o.compareRight = argv[++i];
    } else if (arg == "--selftest") {
      o.selftest = true;
    } else if (arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      // Has to follow the branches above: their options are not in kValueOptions and would be
      // taken for unknown here. The branches below can then count on a known name with a value
      // after it.
      o.version = true;
    } else if (std::find(std::begin(kValueOptions), std::end(kValueOptions), arg) == std::end(kValueOptions)) {
      o.unknownOptions.emplace_back(arg);
    } else if (!hasValue(i)) {
      continue;  // a value option without its value
    } else if (arg == "--open") {
      o.openPath = argv[++i];
    } else if (arg == "--shot") {
      o.shotPath = argv[++i];
    } else if (arg == "--shot-popup") {
      o.shotPopup = argv[++i];
    } else if (arg == "--shot-delay") {
      // Text without a leading number gives 0, and values beyond 32 bits are clamped before the
      // cast.
      o.shotDelayMs = static_cast<int32_t>(std::clamp<long>(std::strtol(argv[++i], nullptr, 10), INT32_MIN, INT32_MAX));
    } else if (arg == "--shot-plugin") {
      o.shotPlugin = argv[++i];
      shotPluginPending = true;
    } else if (arg == "--shot-caret") {
      o.shotCaret = argv[++i];
    } else if (arg == "--shot-size") {
      // "800x600" sets both sides, and "800" sets the width and leaves the height as it was. With
      // "800x0" or unreadable text both return to 420x640.
      int read = std::sscanf(argv[++i], "%dx%d", &o.shotWidth, &o.shotHeight);
      if (read < 1 || o.shotWidth <= 0 || o.shotHeight <= 0) {
        o.shotWidth = 420;
        o.shotHeight = 640;
      }
    }
  }
  // Checked after the loop so that the order of the two options does not matter.
  if (o.noPlugins && !o.plugins.empty()) o.error = kPluginsConflict;

  o.workspace = platform::NormalizePath(o.workspace, cwd);
  return o;
}

}  // namespace drelk
