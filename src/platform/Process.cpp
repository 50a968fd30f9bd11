#include "platform/Process.h"

#include <csignal>

namespace drelk::platform {

void IgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace drelk::platform
