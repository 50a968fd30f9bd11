#pragma once
#include <string>

namespace drelk::platform {

// Asks the desktop's file manager (through xdg-open) to show the folder that holds
// `absolutePath`. True when the opener was started; it is reaped in the background.
bool OpenFolderShowingItem(const std::string& absolutePath);

}  // namespace drelk::platform
