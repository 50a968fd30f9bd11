// One level of a workspace directory for the control API, without the entries that the
// path policy refuses, so that every listed path can be passed back.
#include <algorithm>

#include "services/ControlDispatcher.h"

namespace drelk {

namespace fs = std::filesystem;

nlohmann::json ControlDispatcher::ListWorkspaceDirectory(const nlohmann::json& params) const {
  constexpr std::size_t kMaxEntries = 1024;
  CheckAllowedKeys(params, {"path"});
  const std::string path = params.contains("path") ? RequireString(params, "path", 4096) : ".";
  const fs::path directory = ResolveWorkspacePath(path, false);
  std::error_code ec;
  const bool isDirectory = fs::is_directory(directory, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    throw fs::filesystem_error("status", directory, ec);
  Require(isDirectory, "invalid_argument", "Expected directory");
  nlohmann::json entries = nlohmann::json::array();
  bool truncated = false;
  std::size_t examined = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (++examined > kMaxEntries) {
      truncated = true;
      break;
    }
    std::string workspacePath;
    std::string name;
    try {
      // A name that is not UTF-8 cannot be named in an answer: not public, like a refused one.
      workspacePath = ToWorkspacePath(entry.path());
      (void)ResolveWorkspacePath(workspacePath, false);
      name = entry.path().filename().string();
    } catch (...) {
      continue;
    }
    std::error_code statusError;
    const fs::file_status status = entry.status(statusError);
    if (statusError && statusError != std::errc::no_such_file_or_directory)
      throw fs::filesystem_error("directory_entry::status", entry.path(), statusError);
    entries.push_back({{"name", name}, {"path", workspacePath}, {"directory", fs::is_directory(status)}});
  }
  std::vector<nlohmann::json> sorted(entries.begin(), entries.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    const bool da = a["directory"].get<bool>();
    const bool db = b["directory"].get<bool>();
    if (da != db) return da;
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  return {{"entries", sorted}, {"truncated", truncated}};
}

}  // namespace drelk
