// The helper's one state and its output: every event leaves through Emit, one line each,
// whichever part of the helper reports it.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>

#include "Helper.h"

namespace drelk::browser {
namespace {

using nlohmann::json;

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Helper& TheHelper() {
  static Helper helper;
  return helper;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Emit(const json& message) {
  std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace);
  if (line.size() > kMaxEventBytes) {
    std::cerr << "browser: dropped a " << message.value("event", "") << " event of " << line.size() << " bytes\n";
    return;
  }
  WriteAll(STDOUT_FILENO, line + "\n");
}

void EmitState(json members) {
  members["event"] = "state";
  Emit(members);
}

void EmitAutomation(const std::string& id, const std::string& action, bool ok, const json& result,
                    const std::string& error) {
  json message = {{"event", "automation"}, {"id", id}, {"action", action}, {"ok", ok}};
  if (ok) message["result"] = result;
  else message["error"] = error;
  std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace);
  if (line.size() > kMaxEventBytes) {
    // The host ends a helper whose line outgrows its buffer: an oversized answer becomes an error.
    message.erase("result");
    message["ok"] = false;
    message["error"] = "Automation result exceeds transport limit (" + std::to_string(line.size()) + " bytes).";
  }
  Emit(message);
}

}  // namespace drelk::browser
