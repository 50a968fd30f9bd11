#include "platform/Random.h"

#include <atomic>
#include <cerrno>
#include <sys/random.h>

namespace drelk::platform {
namespace {
std::atomic<bool> g_fail{false};
}

bool RandomBytes(void* out, std::size_t size) {
  if (g_fail.load()) return false;
  auto* p = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(p + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void SetRandomFailureForTesting(bool fail) { g_fail.store(fail); }

}  // namespace drelk::platform
