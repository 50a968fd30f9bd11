/*
 * Both functions copy a variable's value out and then remove the variable, so a second call for
 * the same name returns an empty string.
 */
#include "platform/Environment.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace drelk::platform {

std::string ReadThenClearEnv(const char* name) {
  std::string value;
  if (const char* v = std::getenv(name)) value = v;
  unsetenv(name);
  return value;
}

std::string TakeSecretFromEnv(const char* name) {
  std::string value;
  bool found = false;
  const std::size_t len = std::strlen(name);
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, name, len) != 0 || (*entry)[len] != '=') continue;
    char* v = *entry + len + 1;
    if (!found) value = v;  // the first entry is the one getenv would return
    found = true;
    // Zeroing must come before unsetenv, which drops the entry's pointer but leaves its bytes in
    // memory.
    std::memset(v, 0, std::strlen(v));
  }
  unsetenv(name);
  return value;
}

}  // namespace drelk::platform
