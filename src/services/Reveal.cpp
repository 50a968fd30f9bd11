/*
 * Resolves the path to an absolute, normalised one, checks that it exists and passes it to the
 * platform layer, which opens the folder.
 */
#include "services/Reveal.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/OpenFolder.h"
#include "services/FileSystemOps.h"

namespace drelk {

bool RevealInExplorer(const std::string& path, std::string& message) {
  message.clear();
  if (path.empty() || HasNulByte(path)) {
    message = "No valid file path to reveal";
    return false;
  }
  RequireUtf8Path(path);
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
  struct stat st {};
  if (ec || ::stat(absolute.c_str(), &st) != 0) {
    message = "Path does not exist: " + path;
    return false;
  }
  // Normalising keeps a final slash: "/a/b/../c/" arrives here as "/a/c/" and leaves as "/a/c". A
  // lone "/" stays as it is.
  std::string target = absolute.string();
  // "dir/" names the folder itself; its parent is the one to show.
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (!platform::OpenFolderShowingItem(target)) {
    message = "Cannot reveal path in File Explorer";
    return false;
  }
  return true;
}

}  // namespace drelk
