#pragma once
#include <string>

namespace drelk::platform {

// Returns the variable's value (empty when unset) and removes it from the process
// environment, so no child started afterwards inherits it.
std::string ReadThenClearEnv(const char* name);

}  // namespace drelk::platform
