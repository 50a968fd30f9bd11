// A normal run of the built program on an empty workspace with one user plug-in, for the tests
// of the native libraries that plug-ins load: the plug-in's code goes to
// <root>/config/drelk/plugins/<name>/plugin.lua and the run's log is handed back.
#pragma once

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace drelk::test {

struct UserPluginRun {
  ProgramResult result;
  std::string log;
};

inline UserPluginRun RunWithUserPlugin(const TempDir& root, const std::string& name, const std::string& code,
                                       int timeoutSeconds = 120) {
  std::filesystem::create_directories(root / "ws");
  const std::filesystem::path plugin = root / ("config/drelk/plugins/" + name + "/plugin.lua");
  std::filesystem::create_directories(plugin.parent_path());
  WriteFile(plugin, code);
  UserPluginRun run;
  run.result = RunProgram({DRELK_BINARY, (root / "ws").string()}, IsolatedEnv(root), root.str(), timeoutSeconds);
  run.log = ReadFile(root / "config/drelk/drelk.log");
  return run;
}

}  // namespace drelk::test
