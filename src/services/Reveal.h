#pragma once
#include <string>

namespace drelk {

// Shows the folder holding `path` (a file or a folder) in the desktop's file manager. On
// false `message` says why: "No valid file path to reveal", "Path does not exist: " + path, or
// "Cannot reveal path in File Explorer". Throws std::invalid_argument for a path that is not
// valid UTF-8. Main thread (any thread works).
bool RevealInExplorer(const std::string& path, std::string& message);

}  // namespace drelk
