#pragma once
#include <optional>
#include <string>
#include <vector>

namespace drelk::platform {

// Shows `absolutePath` (a file or a folder) in the desktop's file manager: selected through
// the file-manager D-Bus interface when a file manager owns it, else xdg-open on the folder
// that holds it (never on the item itself, which would open or run it). True when the
// helper was started; it is reaped in the background.
bool OpenFolderShowingItem(const std::string& absolutePath);

// "file://" and the path with every byte outside [A-Za-z0-9-._~/] percent-encoded.
std::string FileUri(const std::string& absolutePath);

// How helpers are started: `launch` detached (true when started), `query` waited for (its
// standard output; nothing when it could not run or failed). Tests put fakes in.
struct HelperLaunchers {
  bool (*launch)(const std::vector<std::string>& argv) = nullptr;
  std::optional<std::string> (*query)(const std::vector<std::string>& argv) = nullptr;
};
void SetHelperLaunchersForTesting(HelperLaunchers launchers);

}  // namespace drelk::platform
