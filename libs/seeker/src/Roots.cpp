// Where a build starts: the local volumes of the mount table, or one folder chosen by the user.
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

#include "SearchContext.h"
#include "platform/Paths.h"
#include "platform/Utf8.h"

namespace seeker {
namespace {

// Mount table fields escape space, tab, newline and backslash as three octal digits.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Block-device volumes in table order; optical media are left out, and a volume mounted again
// (same device and same root inside it) is walked once.
std::vector<std::string> LocalVolumes(const std::string& mountInfo) {
  std::ifstream in(mountInfo);
  if (!in) throw std::runtime_error("Cannot enumerate local drives.");
  std::vector<std::string> roots;
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source
    std::size_t dash = 6;
    while (dash < parts.size() && parts[dash] != "-") ++dash;
    if (parts.size() < 5 || dash + 2 >= parts.size()) continue;
    const std::string& type = parts[dash + 1];
    const std::string& source = parts[dash + 2];
    if (source.rfind("/dev/", 0) != 0 || type == "iso9660" || type == "udf") continue;
    const std::string mountPoint = UnescapeMountField(parts[4]);
    if (!IsAbsolutePath(mountPoint) || !drelk::platform::IsValidUtf8(mountPoint)) continue;
    if (!seen.insert(parts[2] + ' ' + parts[3]).second) continue;
    roots.push_back(mountPoint);
  }
  if (in.bad()) throw std::runtime_error("Cannot enumerate local drives.");
  if (roots.empty()) throw std::runtime_error("No local drives are available.");
  return roots;
}

}  // namespace

std::string NormalFolder(const std::string& path) { return drelk::platform::NormalizePath(path, "/").string(); }

std::vector<std::string> ResolveRoots(const std::string& folder, const std::string& mountInfo) {
  if (folder.empty()) return LocalVolumes(mountInfo);
  if (!drelk::platform::IsValidUtf8(folder)) throw std::runtime_error("Invalid UTF-8 path.");
  if (!IsAbsolutePath(folder)) throw std::runtime_error("Choose an absolute folder path.");
  const std::string root = NormalFolder(folder);
  struct stat st{};
  if (stat(root.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP)
      throw std::runtime_error("The selected folder is unavailable.");
    throw std::runtime_error(std::generic_category().message(error));
  }
  struct stat own{};
  if (!S_ISDIR(st.st_mode) || lstat(root.c_str(), &own) != 0 || S_ISLNK(own.st_mode))
    throw std::runtime_error("The selected folder is unavailable.");
  return {root};
}

}  // namespace seeker
