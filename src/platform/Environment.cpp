#include "platform/Environment.h"

#include <cstdlib>

namespace drelk::platform {

std::string ReadThenClearEnv(const char* name) {
  std::string value;
  if (const char* v = std::getenv(name)) value = v;
  unsetenv(name);
  return value;
}

}  // namespace drelk::platform
