/*
 * Splits a path at its first slash, so "clock/ui/main.lua" becomes folder "clock" and remainder
 * "ui/main.lua", and looks the remainder up in the matching plug-in's live files.
 */
#include "app/PluginLiveFiles.h"

#include <algorithm>
#include <filesystem>

#include "lua/PluginManager.h"

namespace drelk {

bool IsPluginLiveFile(const PluginManager& plugins, const std::string& relativePath) {
  const std::size_t slash = relativePath.find('/');
  if (relativePath.empty() || slash == std::string::npos) return false;
  const std::string folder = relativePath.substr(0, slash);
  const std::string rest = relativePath.substr(slash + 1);
  for (const PluginRecord& record : plugins.plugins()) {
    if (record.load_failed) continue;
    if (std::filesystem::path(record.dir).filename().string() != folder) continue;
    // The first loaded record with this folder name decides.
    return std::find(record.live_files.begin(), record.live_files.end(), rest) != record.live_files.end();
  }
  return false;
}

}  // namespace drelk
