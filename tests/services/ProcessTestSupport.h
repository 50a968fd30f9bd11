#pragma once
// What the tests of the process service's Linux backend share: an event collector pumped by the
// test thread, a shell launch, and a look at a process in /proc.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/ProcessService.h"
#include "support/TestSupport.h"

namespace drelk {

inline constexpr std::chrono::seconds kPatience{30};

// Collects the events of a service, pumped by the test thread.
class Events {
 public:
  explicit Events(ProcessService& service) : service_(service) {
    sub_ = service.Subscribe([this](const ProcessService::Event& e) { seen_.push_back(e); });
  }
  // Pumps until `done` holds or the patience runs out.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (service_.Dispatch(DispatchBudget{}) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  const ProcessService::Event* ExitOf(uint64_t id) const {
    for (const auto& e : seen_)
      if (e.id == id && e.kind == ProcessEvent::Exit) return &e;
    return nullptr;
  }
  bool WaitExit(uint64_t id) {
    return PumpUntil([&] { return ExitOf(id) != nullptr; });
  }
  std::string Output(uint64_t id, int32_t stream) const {
    std::string out;
    for (const auto& e : seen_)
      if (e.id == id && e.kind == ProcessEvent::Data && e.stream == stream) out += e.data;
    return out;
  }
  bool WaitOutput(uint64_t id, const std::string& text) {
    return PumpUntil([&] { return Output(id, 0).find(text) != std::string::npos; });
  }
  const std::vector<ProcessService::Event>& seen() const { return seen_; }

 private:
  ProcessService& service_;
  std::vector<ProcessService::Event> seen_;
  ProcessSubscription sub_;
};

inline LaunchRequest Sh(const std::string& script, uint32_t transport = LaunchRequest::Pipes) {
  LaunchRequest r;
  r.executable = "/bin/sh";
  r.args = {"-c", script};
  r.owner = "test";
  r.transport = transport;
  r.rows = 30;
  r.cols = 100;
  return r;
}

inline uint64_t Start(ProcessService& service, const LaunchRequest& r) {
  const LaunchResult result = service.Launch(r);
  EXPECT_EQ(result.error, "");
  return result.id;
}

inline bool ProcessGone(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty() || stat.find(") Z") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The session id of a process from /proc, or -1.
inline pid_t SessionOf(pid_t pid) {
  const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  long parent = 0, group = 0, session = -1;
  fields >> state >> parent >> group >> session;
  return static_cast<pid_t>(session);
}

}  // namespace drelk
