#pragma once
// The desktop's opener for link targets: xdg-open started with the target as its one
// argument (never through a shell), looked up by the program's executable rule.
#include <string>

namespace drelk::platform {

// Starts the opener on `target` and reaps it in the background; false when the target is
// not valid UTF-8 or the opener could not be started. The caller checks what may be opened.
bool OpenUrlWithShell(const std::string& target);

}  // namespace drelk::platform
