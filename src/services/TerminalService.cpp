#include "services/TerminalService.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "services/TerminalBridge.h"

namespace drelk {
namespace {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// 100-ns units since 1970, then four random 32-bit numbers, all in lower-case hex.
std::string MakeInstance() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string id = Hex(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100));
  uint32_t random[4] = {};
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(random) + got, sizeof random - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  for (uint32_t r : random) id += "-" + Hex(r);
  return id;
}

}  // namespace

TerminalService::TerminalService(ProcessService& processes) : instance_(MakeInstance()), processes_(processes) {
  subscription_ = processes_.Subscribe([this](const ProcessService::Event& event) { OnProcessEvent(event); });
}

TerminalService::~TerminalService() {
  subscription_.Reset();
  Shutdown();
}

TerminalOpenResult TerminalService::Open(const std::string& owner, LaunchRequest request, bool bridged, bool ssh) {
  if (shuttingDown_) return {0, "terminal service is shutting down"};
  if (sessions_.size() >= kMaxSessions) return {0, "terminal session limit reached"};
  const int rows = static_cast<int>(std::min<uint32_t>(request.rows, 100000));
  const int cols = static_cast<int>(std::min<uint32_t>(request.cols, 100000));
  if (!ValidDimensions(rows, cols)) return {0, "terminal dimensions must be 1..500 with at most 65536 cells"};
  bridged = bridged || ssh;
  request.owner = owner;
  request.transport = bridged ? LaunchRequest::Pipes : LaunchRequest::PseudoConsole;
  if (request.env.find("TERM") == request.env.end()) request.env["TERM"] = "xterm-256color";
  // Read little ahead of the screen: a flooding child then waits on its terminal, and what it
  // wrote before an interrupt is on screen soon after, as in a terminal of its own.
  request.max_queued_output = kTerminalReadAhead;
  auto session = std::make_unique<TerminalSession>(rows, cols);
  const LaunchResult launched = processes_.Launch(std::move(request));
  if (!launched.error.empty()) return {0, launched.error};
  session->bridged = bridged;
  session->ssh = ssh;
  if (ssh) session->status = {{"backend", "libssh"}, {"phase", "starting"}};
  session->info.id = launched.id;
  session->info.owner = owner;
  session->generation = launched.generation;
  sessions_.emplace(launched.id, std::move(session));
  return {launched.id, {}};
}

TerminalSession* TerminalService::Find(const std::string& owner, uint64_t id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second->info.owner != owner) return nullptr;
  return it->second.get();
}

std::vector<TerminalSessionInfo> TerminalService::List(const std::string& owner) const {
  std::vector<TerminalSessionInfo> infos;
  for (const auto& [id, session] : sessions_)
    if (session->info.owner == owner) infos.push_back(session->info);
  return infos;
}

bool TerminalService::InputAllowed(const TerminalSession& session) const {
  if (session.info.state != TerminalSessionInfo::Running) return false;
  if (!session.ssh) return true;
  auto phase = session.status.find("phase");
  return phase != session.status.end() && phase->is_string() && *phase == "ready";
}

bool TerminalService::FlushInput(TerminalSession& session) {
  const std::string& pending = session.screen.PendingInput();
  if (pending.empty()) return true;
  const std::size_t count = pending.size();
  const std::string bytes = session.bridged ? terminal_bridge::InputMessage(pending) : pending;
  if (!processes_.Write(session.info.id, bytes)) return false;
  session.screen.ConsumeInput(count);
  return true;
}

void TerminalService::FailSession(TerminalSession& session, const std::string& message) {
  session.info.state = TerminalSessionInfo::Error;
  session.info.error = message;
  processes_.Cancel(session.info.id, 0);
}

bool TerminalService::Write(const std::string& owner, uint64_t id, const std::string& text) {
  TerminalSession* session = Find(owner, id);
  if (!session || !InputAllowed(*session) || !FlushInput(*session)) return false;
  return processes_.Write(id, session->bridged ? terminal_bridge::InputMessage(text) : text);
}

template <typename Encode>
bool TerminalService::ScreenInput(const std::string& owner, uint64_t id, bool countRefusal, Encode encode) {
  TerminalSession* session = Find(owner, id);
  if (!session || !InputAllowed(*session)) return false;
  FlushInput(*session);
  if (!encode(session->screen)) {
    if (countRefusal) ++session->terminal_rejected;
    return false;
  }
  FlushInput(*session);
  return true;
}

bool TerminalService::SendKey(const std::string& owner, uint64_t id, int key, int mods) {
  return ScreenInput(owner, id, true, [&](TerminalScreen& screen) { return screen.SendKey(key, mods); });
}

bool TerminalService::SendChar(const std::string& owner, uint64_t id, uint32_t codePoint, int mods) {
  return ScreenInput(owner, id, true, [&](TerminalScreen& screen) { return screen.SendChar(codePoint, mods); });
}

bool TerminalService::SendWheel(const std::string& owner, uint64_t id, int row, int col, int steps, int mods) {
  return ScreenInput(owner, id, true,
                     [&](TerminalScreen& screen) { return screen.SendWheel(row, col, steps, mods); });
}

bool TerminalService::Paste(const std::string& owner, uint64_t id, const std::string& text) {
  return ScreenInput(owner, id, false, [&](TerminalScreen& screen) { return screen.Paste(text); });
}

bool TerminalService::Interrupt(const std::string& owner, uint64_t id) { return SendChar(owner, id, 'c', 4); }

bool TerminalService::Control(const std::string& owner, uint64_t id, const std::string& kind,
                              const std::string& payload) {
  TerminalSession* session = Find(owner, id);
  if (!session || !session->ssh || session->info.state != TerminalSessionInfo::Running ||
      payload.size() > terminal_bridge::kMaxControlPayload)
    return false;
  if (kind != "connect" && kind != "trust" && kind != "auth" && kind != "files") return false;
  if (kind == "files" && !InputAllowed(*session)) return false;
  return processes_.Write(id, terminal_bridge::ControlMessage(kind, payload));
}

bool TerminalService::Resize(const std::string& owner, uint64_t id, int rows, int cols) {
  TerminalSession* session = Find(owner, id);
  if (!session || !ValidDimensions(rows, cols)) return false;
  if (session->screen.Rows() == rows && session->screen.Columns() == cols) return true;
  const bool running = session->info.state == TerminalSessionInfo::Running;
  if (running) {
    const bool told = session->bridged
                          ? processes_.Write(id, terminal_bridge::ResizeMessage(rows, cols))
                          : processes_.Resize(id, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols));
    if (!told) return false;
  }
  if (!session->screen.Resize(rows, cols)) {
    FailSession(*session, session->screen.Error());
    return false;
  }
  if (running) FlushInput(*session);
  return true;
}

void TerminalService::SetFocus(const std::string& owner, uint64_t id, bool focused, uint64_t events) {
  TerminalSession* session = Find(owner, id);
  if (!session) return;
  session->focused = focused;
  session->input_events += events;
}

bool TerminalService::Close(const std::string& owner, uint64_t id) {
  if (!Find(owner, id)) return false;
  processes_.Cancel(id, 0);
  sessions_.erase(id);
  return true;
}

void TerminalService::OnProcessEvent(const ProcessService::Event& event) {
  TerminalSession* session = Find(event.owner, event.id);
  if (!session || event.generation != session->generation) return;
  TerminalSessionInfo& info = session->info;
  if (event.kind == ProcessEvent::Error) {
    FailSession(*session, event.message);
    return;
  }
  if (event.kind == ProcessEvent::Exit) {
    if (info.state != TerminalSessionInfo::Error) info.state = TerminalSessionInfo::Exited;
    if (session->ssh) {
      const std::string error = terminal_bridge::StatusExitError(session->status, session->status_buffer);
      if (!error.empty()) {
        info.state = TerminalSessionInfo::Error;
        info.error = error;
      }
    }
    info.exit_code = event.code;
    info.signal = event.signal;
    session->screen.ClearInput();
    return;
  }
  if (info.state != TerminalSessionInfo::Running || event.kind != ProcessEvent::Data) return;
  if (session->ssh && event.stream == 1) {
    session->status_buffer += event.data;
    const std::string error = terminal_bridge::ReadStatusRecords(session->status_buffer, session->status);
    if (!error.empty()) FailSession(*session, error);
    return;
  }
  session->output_fed_bytes += event.data.size();
  if (session->screen.Feed(event.data))
    FlushInput(*session);  // replies to the child's queries go out at once
  else
    FailSession(*session, session->screen.Error());
}

void TerminalService::Poll() {
  for (const ProcessInfo& info : processes_.List({})) {
    auto it = sessions_.find(info.id);
    if (it != sessions_.end() && it->second->info.owner == info.owner) it->second->process_info = info;
  }
  for (auto& [id, session] : sessions_)
    if (session->info.state == TerminalSessionInfo::Running) FlushInput(*session);
}

void TerminalService::Shutdown() {
  if (shutdownDone_) return;
  shutdownDone_ = true;
  shuttingDown_ = true;
  for (const auto& [id, session] : sessions_) processes_.Cancel(id, 0);
  sessions_.clear();
}

}  // namespace drelk
