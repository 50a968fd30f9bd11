#pragma once
#include <string>

namespace drelk::platform {

// Returns the variable's value (empty when unset) and removes it from the process
// environment, so no child started afterwards inherits it.
std::string ReadThenClearEnv(const char* name);

// Like ReadThenClearEnv, and first overwrites the value's bytes where the environment holds
// them, so the secret is also gone from /proc/<pid>/environ. Call before threads exist.
std::string TakeSecretFromEnv(const char* name);

}  // namespace drelk::platform
