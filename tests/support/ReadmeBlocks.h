#pragma once
// The Lua examples README.md marks for the tests.
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace drelk::test {

// The Lua text between the README's guide markers ("plugin-guide" or "plugin-guide-NAME"),
// without its fence lines; empty when the markers or the fence are missing.
inline std::string ReadmeLuaBlock(const std::string& marker = "plugin-guide") {
  const std::string readme = ReadFile(std::filesystem::path(DRELK_TEST_FIXTURES) / ".." / "README.md");
  const std::string begin = "<!-- " + marker + ":begin -->\n```lua\n";
  const std::string end = "```\n<!-- " + marker + ":end -->";
  const size_t from = readme.find(begin);
  if (from == std::string::npos) return {};
  const size_t to = readme.find(end, from + begin.size());
  if (to == std::string::npos) return {};
  return readme.substr(from + begin.size(), to - from - begin.size());
}

}  // namespace drelk::test
