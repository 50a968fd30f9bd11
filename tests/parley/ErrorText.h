#pragma once
// The message of the parley::Error a call throws, so that a table can compare texts; any other
// exception escapes and fails the test.
#include <functional>
#include <string>

#include "Error.h"

namespace parley::test {

inline std::string ErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no failure)";
}

}  // namespace parley::test
