#pragma once
// The stand-in helper installed as <dir>/browser/browser with a runtime file beside it, the
// real process service it runs under, and what it logged.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/LibraryPaths.h"
#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "services/ProcessService.h"
#include "support/TestSupport.h"
#include "ui/browser/BrowserSurface.h"

namespace drelk::test {

// Delivers process events until `done` holds or `seconds` pass; its last answer.
inline bool PumpProcessesUntil(ProcessService& processes, const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    processes.Dispatch(DispatchBudget{});
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The stub program installed under root/name/browser; its log and script live beside it.
inline std::string InstallBrowserStub(const std::filesystem::path& root, const std::string& script = "") {
  namespace fs = std::filesystem;
  const fs::path folder = root / "browser";
  fs::create_directories(folder);
  std::error_code ec;
  fs::create_hard_link(::drelk::test::BrowserStubPath(), folder / "browser", ec);
  if (ec) fs::copy_file(::drelk::test::BrowserStubPath(), folder / "browser");
  WriteFile(folder / kBrowserRuntimeLibrary, "stub runtime\n");
  WriteFile(folder / "stub-script.txt", script);
  return (folder / "browser").string();
}

inline std::string StubLogText(const std::string& helper) {
  return ReadFile(std::filesystem::path(helper).parent_path() / "stub.log");
}

// The stub's log as JSON lines (the start record first); lines that are no JSON are skipped.
inline std::vector<nlohmann::json> StubLog(const std::string& helper) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(StubLogText(helper));
  for (std::string line; std::getline(in, line);) {
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) lines.push_back(std::move(value));
  }
  return lines;
}

// The messages the host wrote, in order, with the stub's own records and control lines left out.
inline std::vector<nlohmann::json> HostMessages(const std::string& helper, const std::string& op = "") {
  std::vector<nlohmann::json> out;
  for (nlohmann::json& line : StubLog(helper)) {
    if (!line.is_object() || !line.contains("op") || line["op"] == "stub") continue;
    if (op.empty() || line["op"] == op) out.push_back(std::move(line));
  }
  return out;
}

inline bool ProcessGone(int pid) {
  // A dead child lingers as a zombie until its new parent reaps it.
  if (kill(pid, 0) != 0) return true;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// A process service, the stub, a surface on them and a log mark.
struct BrowserRig {
  explicit BrowserRig(const std::string& script = "")
      : helper(InstallBrowserStub(root.path(), script)),
        surface(std::make_unique<BrowserSurface>(processes, &scheduler, helper, "probe")),
        log_mark(Logger::Instance().WrittenCount()) {}

  // Delivers process events until `done` holds; its last answer.
  bool PumpUntil(const std::function<bool()>& done, int seconds = 20) {
    return PumpProcessesUntil(processes, done, seconds);
  }
  BrowserSurfaceFields& f() { return surface->fields(); }
  nlohmann::json& state() { return surface->fields().state; }
  // Runs a script command in the stub.
  bool Stub(const std::string& command) { return surface->SendMessage({{"op", "stub"}, {"do", command}}); }
  // Whether the stub logged a record with this "stub" value.
  bool StubLogged(const std::string& what) {
    for (const nlohmann::json& line : StubLog(helper))
      if (line.is_object() && line.value("stub", "") == what) return true;
    return false;
  }
  int StubPid() {
    const auto lines = StubLog(helper);
    return lines.empty() ? 0 : lines.front().value("pid", 0);
  }
  // Starts about:blank and waits for the navigate line to reach the stub.
  void StartAndWait(const std::string& url = "about:blank") {
    ASSERT_EQ(surface->Start(url, nlohmann::json::object()), "");
    ASSERT_TRUE(WaitFor([&] { return !HostMessages(helper, "navigate").empty(); }, 20));
  }
  std::vector<std::string> LogSince() {
    std::vector<std::string> out;
    for (const LogEntry& entry : Logger::Instance().RecentSince(log_mark))
      out.push_back(std::string(LogLevelName(entry.level)) + " " + entry.text);
    return out;
  }
  bool Logged(const std::string& line) {
    for (const std::string& text : LogSince())
      if (text == line) return true;
    return false;
  }

  TempDir root;
  std::string helper;
  ProcessService processes;
  FrameScheduler scheduler;
  std::unique_ptr<BrowserSurface> surface;
  uint64_t log_mark;
};

// Points the system temporary folder at a folder of the test's own and checks at the end
// that every session folder made there was removed.
class OwnTempFolder {
 public:
  OwnTempFolder() : folder_(root_ / "tmp") {
    std::filesystem::create_directories(folder_);
    if (const char* old = getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~OwnTempFolder() {
    if (old_) setenv("TMPDIR", old_->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  const std::filesystem::path& path() const { return folder_; }
  std::vector<std::string> SessionFolders() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      if (entry.path().filename().string().rfind("drelk-browser-", 0) == 0) names.push_back(entry.path().string());
    return names;
  }

 private:
  TempDir root_;
  std::filesystem::path folder_;
  std::optional<std::string> old_;
};

}  // namespace drelk::test
