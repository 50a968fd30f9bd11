#include "platform/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace drelk::platform {

namespace {

std::atomic<int> g_signal{0};
int g_wakePipe[2] = {-1, -1};

std::mutex& WakeMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& WakeTarget() {
  static std::function<void()> target;
  return target;
}

void OnSignal(int signal) {
  int expected = 0;
  if (!g_signal.compare_exchange_strong(expected, signal)) {
    // Already ending: this one ends the process now.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    return;
  }
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_wakePipe[1], &byte, 1);
  errno = saved;
}

void WakeLoop() {
  char byte = 0;
  for (;;) {
    const ssize_t got = ::read(g_wakePipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    std::lock_guard<std::mutex> lock(WakeMutex());
    if (WakeTarget()) WakeTarget()();
  }
}

}  // namespace

void InstallTerminationSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_wakePipe, O_CLOEXEC) != 0) return;
    // The thread blocks in read for the life of the process; it holds nothing to release.
    std::thread(WakeLoop).detach();
    struct sigaction action{};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
  });
}

void SetTerminationWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(WakeMutex());
  WakeTarget() = std::move(wake);
}

int TerminationSignal() { return g_signal.load(); }

}  // namespace drelk::platform
