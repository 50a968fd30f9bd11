#pragma once
// A program folder of a test's own: the built binary beside its delivered Lua files and
// resources, plus the files a test puts there (a built-in plug-in root holding only probes,
// which `--shot-plugin` reads), and a wait on the program's log.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>

#include "support/TestSupport.h"

namespace drelk::test {

// `files` maps paths inside the folder to their text; answers the program's path.
inline std::filesystem::path ProgramCopy(const TempDir& root, const std::map<std::string, std::string>& files = {}) {
  namespace fs = std::filesystem;
  const fs::path program = root / "program";
  fs::create_directories(program);
  std::error_code ec;
  fs::create_hard_link(DRELK_BINARY, program / "drelk", ec);
  if (ec) fs::copy_file(DRELK_BINARY, program / "drelk");
  // The icon font and its table come from the resources beside the program.
  for (const char* folder : {"core", "resources"})
    fs::copy(fs::path(DRELK_BINARY).parent_path() / folder, program / folder, fs::copy_options::recursive);
  for (const auto& [path, text] : files) {
    fs::create_directories((program / path).parent_path());
    WriteFile(program / path, text);
  }
  return program / "drelk";
}

// Whether `text` shows up in the log within `tenths` tenths of a second.
inline bool WaitForLog(const std::filesystem::path& log, const std::string& text, int tenths = 300) {
  for (int i = 0; i < tenths; ++i) {
    if (ReadFile(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace drelk::test
