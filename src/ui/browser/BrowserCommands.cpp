// Commands of a plug-in to its tab: each operation's fields are checked, "clear_console" is
// answered here, and every other accepted command goes to the helper unchanged, extra keys
// included. The checks come before the running check, so a bad command is named as such
// even when no helper runs.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <system_error>

#include "base/Logger.h"
#include "ui/browser/BrowserSurface.h"

namespace drelk {
namespace {

using nlohmann::json;

constexpr uint64_t kMaxDownloadId = 0xFFFFFFFFull;
constexpr std::size_t kMaxAutomationBytes = 60000;
constexpr std::size_t kMaxDownloadPathBytes = 32768;

// Accepts signed and unsigned integers alike, so callers must look at the stored type before
// reading; 3.0 is a float and fails.
bool IsInteger(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer();
}

// A string member of `low` to `high` bytes without NUL.
bool BoundedText(const json& object, const char* key, std::size_t low, std::size_t high) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  const std::string& text = it->get_ref<const std::string&>();
  // The limits count bytes, not characters.
  return text.size() >= low && text.size() <= high && text.find('\0') == std::string::npos;
}

bool SizeInRange(const json& command, const char* key) {
  if (!IsInteger(command, key)) return false;
  const json& value = command[key];
  // The library parses non-negative numbers as unsigned, but one built in code may be signed, so
  // each is compared in its stored type: 1 and 4096 pass, 0, 4097 and -1 fail.
  if (value.is_number_unsigned()) return value.get<uint64_t>() >= 1 && value.get<uint64_t>() <= 4096;
  const int64_t n = value.get<int64_t>();
  return n >= 1 && n <= 4096;
}

}  // namespace

// An empty result accepts the command; any other is the message for the caller. The fields are
// checked in stages, so each later read can rely on the type already tested.
std::string ValidateAutomation(const json& command) {
  if (!command.is_object()) return "Expected an automation object.";
  if (!BoundedText(command, "id", 1, 128) || !BoundedText(command, "action", 1, 32))
    return "Automation requires id and action.";
  const std::string action = command["action"];
  // Automation refuses extra keys, unlike the other operations: "enabled" beside "evaluate" ends
  // here. An unknown action with a field of its own is therefore reported as an unknown field, and
  // without one as an unknown action.
  for (const auto& [key, value] : command.items()) {
    if (key == "op" || key == "id" || key == "action") continue;
    const bool allowed = (action == "evaluate" && (key == "expression" || key == "expected_url")) ||
                         (action == "response_body" && key == "request_id") || (action == "network" && key == "enabled");
    if (!allowed) return "Unknown automation field.";
  }
  if (action == "network") {
    if (!command.contains("enabled") || !command["enabled"].is_boolean()) return "Network monitoring requires enabled.";
  } else if (action == "response_body") {
    if (!BoundedText(command, "request_id", 1, 128)) return "Response body requires request_id.";
  } else if (action == "evaluate") {
    if (!BoundedText(command, "expression", 1, 32768) || !BoundedText(command, "expected_url", 1, 16384))
      return "Evaluation requires expression and exact expected_url.";
  } else {
    return "Unknown automation action.";
  }
  // The limits above count raw bytes, but JSON escaping makes text longer: an expression of 32768
  // newlines passes its own check and takes 65536 bytes when written out.
  if (command.dump().size() > kMaxAutomationBytes) return "Automation command exceeds transport limit.";
  return "";
}

std::string ValidateDownloadCommand(const json& command) {
  bool idOk = IsInteger(command, "id");
  // The key must be known to exist first, because operator[] on a const object requires it.
  if (idOk) {
    const json& id = command["id"];
    idOk = id.is_number_unsigned() ? id.get<uint64_t>() <= kMaxDownloadId
                                   : id.get<int64_t>() >= 0 && static_cast<uint64_t>(id.get<int64_t>()) <= kMaxDownloadId;
  }
  if (!idOk) return "Invalid download ID.";
  // A missing or non-string action becomes an empty string and gets the "save or cancel" message.
  const std::string action = command.contains("action") && command["action"].is_string() ? command["action"] : json("");
  // Cancel needs no destination, so a path sent along with it is not checked.
  if (action == "cancel") return "";
  if (action != "save") return "Download action must be save or cancel.";
  if (!command.contains("path") || !command["path"].is_string()) return "Choose a download destination.";
  const std::string& path = command["path"].get_ref<const std::string&>();
  // The explicit length 3 is needed because the string would otherwise end at its leading NUL and
  // search for nothing. The empty test comes first so that path[0] exists.
  if (path.empty() || path.size() > kMaxDownloadPathBytes || path.find_first_of(std::string("\0\r\n", 3)) != std::string::npos ||
      path[0] != '/')
    return "Download destination must be an absolute file path.";
  return "";
}

// Looks at the disk as it is now: the name must be free and its folder present. An empty result
// means both hold.
std::string CheckDownloadDestination(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "Choose a file name for the download.";
  struct stat info {};
  // lstat does not follow links, so even a link that points nowhere counts as an existing
  // destination.
  if (lstat(path.c_str(), &info) == 0) return "Destination already exists. Choose a different file name.";
  // ENOENT may mean a free name or a missing folder, which the check below tells apart. Other
  // failures, such as denied access, are reported in the system's words.
  if (errno != ENOENT) return std::system_category().message(errno);
  // Finds the folder without trailing slashes: "/home/u//a.txt" gives "/home/u", and "/a.txt"
  // gives "/".
  std::size_t end = slash == std::string::npos ? 0 : slash;
  while (end > 0 && path[end - 1] == '/') --end;
  const std::string parent = end == 0 ? "/" : path.substr(0, end);
  // stat follows links, so a link to a directory is accepted as the folder.
  if (stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "";
  return "Download destination folder does not exist.";
}

// Returns an empty string on success, otherwise the message for the plug-in. The checks go from
// the command's shape to the tab's state and then to the disk, and nothing is changed or sent
// before they pass.
std::string BrowserSurface::Command(const json& command) {
  BrowserSurfaceFields& f = *fields_;
  if (!command.is_object() || !command.contains("op") || !command["op"].is_string()) return "Invalid browser command.";
  const std::string op = command["op"];
  if (op == "resize") {
    if (!SizeInRange(command, "width") || !SizeInRange(command, "height")) return "Invalid browser size.";
  } else if (op == "navigate") {
    if (!command.contains("url") || !command["url"].is_string() || !IsAllowedUrl(command["url"].get<std::string>()))
      return "Invalid browser URL.";
  } else if (op == "zoom") {
    // The finite test is needed for NaN, which would pass the comparison with 5.
    const auto level = command.find("level");
    if (level == command.end() || !level->is_number() || !std::isfinite(level->get<double>()) ||
        std::fabs(level->get<double>()) > 5)
      return "Invalid browser zoom level.";
  } else if (op == "automation") {
    if (std::string problem = ValidateAutomation(command); !problem.empty()) return problem;
  } else if (op == "download") {
    if (std::string problem = ValidateDownloadCommand(command); !problem.empty()) return problem;
    // Points into f.state, so it must not be used after the downloads list changes.
    const json* entry = nullptr;
    if (f.state.contains("downloads") && f.state["downloads"].is_array())
      for (const json& candidate : f.state["downloads"])
        if (candidate.is_object() && candidate.contains("id") && candidate["id"] == command["id"]) {
          entry = &candidate;
          break;
        }
    if (entry == nullptr) return "Download is no longer available.";
    const std::string status = entry->contains("status") && (*entry)["status"].is_string() ? (*entry)["status"] : json("");
    // Stands before the split by action, so cancelling a finished download is refused as well.
    if (IsFinishedDownload(*entry)) return "Download has already finished.";
    if (command["action"] == "save") {
      // Save answers a download that still waits for a destination; cancel is accepted in any
      // unfinished status.
      if (status != "requested") return "Download has already started.";
      if (std::string problem = CheckDownloadDestination(command["path"]); !problem.empty()) return problem;
    }
  } else if (op != "back" && op != "forward" && op != "reload" && op != "stop" && op != "devtools" &&
             op != "clear_console") {
    return "Unknown browser command.";
  }
  // Answered before the running check, so the console can be cleared with no helper running.
  if (op == "clear_console") {
    f.state["console"] = json::array();
    return "";
  }
  if (f.process_id == 0) return "Browser is not running. Open a URL to restart it.";
  if (op == "download") {
    // A copy takes the diagnostic fields, so the helper still receives the command as it came.
    json diagnostic = command;
    diagnostic["event"] = "download_diagnostic";
    diagnostic["phase"] = "host_command";
    diagnostic["helper"] = f.helper_path;
    LogInfo(DownloadLogLine(diagnostic));
  }
  return SendMessage(command) ? "" : "Browser input queue is full. Try again.";
}

}  // namespace drelk
