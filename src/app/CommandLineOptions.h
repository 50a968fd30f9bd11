#pragma once
// The parsed command line of the main program.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace drelk {

struct CommandLineOptions {
  std::filesystem::path workspace;
  std::string compareLeft;
  std::string compareRight;
  std::string openPath;
  int32_t apiPort = -1;  // -1: control API off
  std::string error;     // an option error's message; empty after a good parse
  std::vector<std::string> plugins;
  bool noPlugins = false;
  bool selftest = false;
  std::string shotPath;
  std::string shotPopup;
  int32_t shotDelayMs = 0;
  std::string shotPlugin;
  std::string shotOutputDir;
  int32_t shotWidth = 420;
  int32_t shotHeight = 640;
  std::string shotCaret;
  bool help = false;     // --help: print the usage and end
  bool version = false;  // --version: print the version and end
  std::vector<std::string> unknownOptions;  // ignored, each said on standard error
};

// The options, one line each, for --help.
std::string UsageText();

// Never throws for bad options: problems are reported through `error`. `cwd` is the folder
// relative workspace paths are resolved against.
CommandLineOptions ParseCommandLine(int argc, const char* const* argv, const std::filesystem::path& cwd);

}  // namespace drelk
