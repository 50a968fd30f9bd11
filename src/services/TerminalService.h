#pragma once
// Interactive terminal sessions: a child started through the process service coupled with a
// TerminalScreen. Plain sessions run in a pseudo terminal and get raw bytes; "bridge" and
// "ssh" sessions run on pipes and get one JSON message a line, and an "ssh" child reports its
// progress as status records on standard error. At most 32 sessions; they stay, readable,
// after their child ended until they are closed. Main thread only: the process service's
// events arrive from its Dispatch, which the frame loop runs just before Poll.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/ProcessService.h"
#include "services/TerminalScreen.h"

namespace drelk {

struct TerminalSessionInfo {
  enum State : int32_t { Running = 0, Exited = 1, Error = 2 };
  uint64_t id = 0;
  std::string owner;
  int32_t state = Running;
  int32_t exit_code = 0;
  int32_t signal = 0;
  std::string error;
};

struct TerminalSession {
  TerminalSession(int rows, int cols) : screen(rows, cols) {}

  TerminalSessionInfo info;
  TerminalScreen screen;
  bool bridged = false;
  bool ssh = false;
  nlohmann::json status = nlohmann::json::object();  // the latest SSH status record
  std::string status_buffer;                          // status bytes without their line feed yet
  bool focused = false;
  uint64_t input_events = 0;
  uint64_t terminal_rejected = 0;
  uint64_t output_fed_bytes = 0;
  ProcessInfo process_info;
  uint64_t generation = 0;
};

struct TerminalOpenResult {
  uint64_t id = 0;
  std::string error;
};

class TerminalService {
 public:
  static constexpr std::size_t kMaxSessions = 32;
  static constexpr uint64_t kTerminalReadAhead = 32768;  // unread child output kept per session

  explicit TerminalService(ProcessService& processes);
  ~TerminalService();
  TerminalService(const TerminalService&) = delete;
  TerminalService& operator=(const TerminalService&) = delete;

  const std::string& instance() const { return instance_; }

  // `ssh` implies `bridged`. The request's owner and transport are filled in here.
  TerminalOpenResult Open(const std::string& owner, LaunchRequest request, bool bridged, bool ssh);
  TerminalSession* Find(const std::string& owner, uint64_t id);
  std::vector<TerminalSessionInfo> List(const std::string& owner) const;

  bool Write(const std::string& owner, uint64_t id, const std::string& text);
  bool SendKey(const std::string& owner, uint64_t id, int key, int mods);
  bool SendChar(const std::string& owner, uint64_t id, uint32_t codePoint, int mods);
  bool SendWheel(const std::string& owner, uint64_t id, int row, int col, int steps, int mods);
  bool Paste(const std::string& owner, uint64_t id, const std::string& text);
  bool Interrupt(const std::string& owner, uint64_t id);
  // A control message to a running ssh session; an invalid UTF-8 payload throws the JSON
  // writer's error and sends nothing. The payload is never logged: "auth" carries secrets.
  bool Control(const std::string& owner, uint64_t id, const std::string& kind, const std::string& payload);
  bool Resize(const std::string& owner, uint64_t id, int rows, int cols);
  void SetFocus(const std::string& owner, uint64_t id, bool focused, uint64_t events);
  bool Close(const std::string& owner, uint64_t id);
  void Poll();
  void Shutdown();

  void OnProcessEvent(const ProcessService::Event& event);

 private:
  bool FlushInput(TerminalSession& session);
  bool InputAllowed(const TerminalSession& session) const;
  void FailSession(TerminalSession& session, const std::string& message);
  template <typename Encode>
  bool ScreenInput(const std::string& owner, uint64_t id, bool countRefusal, Encode encode);

  std::string instance_;
  ProcessService& processes_;
  std::map<uint64_t, std::unique_ptr<TerminalSession>> sessions_;
  ProcessSubscription subscription_;
  bool shuttingDown_ = false;
  bool shutdownDone_ = false;
};

}  // namespace drelk
