#pragma once
// Starts and supervises child processes and turns what happens to them into ordered,
// per-process event queues that the owner drains with a budgeted, round-robin Dispatch.
// The I/O (pipes or a pseudo terminal, the reader, writer and waiter threads) lives behind
// IProcessIo; the backend's threads report through the ProcessNode operations.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace drelk {

struct LaunchRequest {
  enum Transport : uint32_t { Pipes = 0, PseudoConsole = 1 };
  std::string executable;  // bare name: looked up on PATH; with '/': relative to our folder
  std::vector<std::string> args;
  std::string cwd;  // empty: ours
  std::unordered_map<std::string, std::string> env;  // added to or replacing ours
  std::string owner;
  uint32_t transport = Pipes;
  uint32_t rows = 0;  // pseudo terminal only
  uint32_t cols = 0;
  // Output bytes read ahead of the owner before the reader waits (and the child blocks);
  // 0 is ProcessNode::kMaxQueuedOutput.
  uint64_t max_queued_output = 0;
};

struct LaunchResult {
  uint64_t id = 0;
  uint64_t generation = 0;
  std::string error;
};

struct ProcessEvent {
  enum EventKind : int32_t { Data = 0, Eof = 1, Exit = 2, Error = 3 };
  int32_t kind = Data;
  uint64_t id = 0;
  uint64_t generation = 0;
  std::string owner;
  int32_t stream = 0;  // 0 standard output or the terminal, 1 standard error
  std::string data;    // 1 to 4096 bytes for Data
  int32_t code = 0;    // exit code, or the errno of an Error
  int32_t signal = 0;  // the signal that ended the child, 0 when none
  std::string message;
};

enum ProcessState : int32_t { Starting = 0, Running = 1, Exited = 2 };

struct ProcessInfo {
  uint64_t id = 0;
  uint64_t generation = 0;
  int32_t state = Starting;
  std::string owner;
  int32_t code = 0;
  int32_t signal = 0;
  uint64_t input_bytes_accepted = 0;
  uint64_t input_bytes_written = 0;
  uint64_t writes_rejected = 0;
  uint64_t output_bytes = 0;
  uint64_t last_input_ms = 0;   // wall clock, ms since 1970; 0 = never
  uint64_t last_output_ms = 0;
  uint64_t queued_output_bytes = 0;
};

namespace process_private {

// What the service drives. Every call but Join may come from any thread that is not one
// of the backend's own; Join and destruction run on the service's worker.
class IProcessIo {
 public:
  virtual ~IProcessIo() = default;
  // False when input is closed, the child ended or the 4 MiB input queue would overflow.
  virtual bool Write(const std::string& bytes) = 0;
  virtual void CloseInput() = 0;  // after what is queued
  virtual bool Resize(uint32_t rows, uint32_t cols) {
    (void)rows;
    (void)cols;
    return false;
  }
  // `code` is the exit code the exit then reports, never a signal number. Returns at once:
  // the backend's own threads find and signal the processes.
  virtual void Terminate(int32_t code) = 0;
  virtual void Join() = 0;
  virtual void CancelIo() = 0;  // unblocks every read and write so the threads end
};

}  // namespace process_private

// One per launched process, shared by the table, the reap queue, dispatch snapshots and
// the backend's threads.
class ProcessNode {
 public:
  static constexpr uint64_t kMaxQueuedOutput = 4u << 20;
  static constexpr std::size_t kMaxEventBytes = 4096;

  ProcessNode(uint64_t id, LaunchRequest request, std::function<void()> notify);
  ProcessNode(const ProcessNode&) = delete;
  ProcessNode& operator=(const ProcessNode&) = delete;

  std::atomic<uint64_t> input_bytes_accepted{0};
  std::atomic<uint64_t> input_bytes_written{0};
  std::atomic<uint64_t> writes_rejected{0};
  std::atomic<uint64_t> output_bytes{0};
  std::atomic<uint64_t> last_input_ms{0};
  std::atomic<uint64_t> last_output_ms{0};

 private:
  // The backend, under its own lock: Launch publishes it before the child runs, the
  // service calls it only under the lock, and the worker takes it out under the lock
  // before joining, so no backend thread ever holds the last reference to it.
  std::mutex io_mutex_;
  std::unique_ptr<process_private::IProcessIo> io_;

 public:
  const uint64_t id;
  const uint64_t generation;
  const LaunchRequest request;
  std::atomic<int32_t> state{Starting};

  // Backend side; any backend thread, no backend lock held.
  void OnOutput(int32_t stream, const char* bytes, std::size_t length);  // may block at 4 MiB
  void OnStreamClosed(int32_t stream);
  void OnExit(int32_t code, int32_t signal);
  void OnError(std::string message, int32_t code);
  void NoteInputWritten(uint64_t count);

  // Service side.
  bool PopEvents(uint64_t limit, ProcessEvent& out);  // at most one event within `limit` bytes
  bool HasQueuedEvents();
  ProcessInfo Info();

  std::unique_lock<std::mutex> LockIo() { return std::unique_lock<std::mutex>(io_mutex_); }
  // The three below need LockIo held.
  void PublishIo(std::unique_ptr<process_private::IProcessIo> io) { io_ = std::move(io); }
  process_private::IProcessIo* io() const { return io_.get(); }
  std::unique_ptr<process_private::IProcessIo> DetachIo() { return std::move(io_); }

 private:
  void PushEvent(ProcessEvent event);
  void QueueExitIfComplete();  // node mutex held
  int32_t OutputStreams() const { return request.transport == LaunchRequest::PseudoConsole ? 1 : 2; }

  std::mutex mutex_;
  std::condition_variable space_available_;
  std::deque<ProcessEvent> events_;
  // Bytes of the first event already delivered in pieces: a large chunk is cut by moving
  // this mark, not by moving the rest of the chunk each time.
  std::size_t front_taken_ = 0;
  uint64_t queued_output_bytes_ = 0;
  const uint64_t max_queued_output_;
  int32_t closed_streams_ = 0;
  std::atomic<bool> exited_{false};
  int32_t exit_code_ = 0;
  int32_t exit_signal_ = 0;
  bool exit_queued_ = false;
  std::function<void()> notify_;
};

struct DispatchBudget {
  uint64_t max_bytes = 262144;
  int32_t max_events = 256;
  int32_t time_budget_us = 2000;  // 0 or less: no time limit
};

class ProcessService;

class ProcessSubscription {
 public:
  ProcessSubscription() = default;
  ProcessSubscription(ProcessService* service, uint64_t id) : service_(service), id_(id) {}
  ProcessSubscription(ProcessSubscription&& other) noexcept { *this = std::move(other); }
  ProcessSubscription& operator=(ProcessSubscription&& other) noexcept;
  ~ProcessSubscription() { Reset(); }
  void Reset();
  uint64_t id() const { return id_; }

 private:
  ProcessService* service_ = nullptr;
  uint64_t id_ = 0;
};

class ProcessService {
 public:
  using Event = ProcessEvent;
  using Listener = std::function<void(const Event&)>;
  // Builds the backend of a node and publishes it into the node (PublishIo, LockIo held by
  // the caller) before the child runs; false with `error` when the start failed.
  using IoLauncher = std::function<bool(const std::shared_ptr<ProcessNode>&, std::string& error)>;

  static constexpr uint32_t kMaxPtySide = 1000;

  ProcessService();  // the Linux backend
  explicit ProcessService(IoLauncher launcher);
  ~ProcessService();
  ProcessService(const ProcessService&) = delete;
  ProcessService& operator=(const ProcessService&) = delete;

  void SetWakeCallback(std::function<void()> wake);
  LaunchResult Launch(LaunchRequest request);
  bool Write(uint64_t id, const std::string& bytes);
  bool CloseInput(uint64_t id);
  bool Resize(uint64_t id, uint32_t rows, uint32_t cols);
  bool Cancel(uint64_t id, int32_t code);
  std::vector<ProcessInfo> List(const std::string& owner = {});
  ProcessSubscription Subscribe(Listener listener);
  void Unsubscribe(uint64_t listener_id);
  int32_t Dispatch(const DispatchBudget& budget, bool* more_pending = nullptr);
  void Shutdown();

  // How long Shutdown waits for processes before it gives up on them.
  static constexpr int kShutdownCancelIoAfterMs = 2000;
  static constexpr int kShutdownDeadlineMs = 10000;

 private:
  std::shared_ptr<ProcessNode> Find(uint64_t id);
  void WorkerLoop();

  IoLauncher launcher_;
  std::mutex table_mutex_;
  std::unordered_map<uint64_t, std::shared_ptr<ProcessNode>> processes_;
  uint64_t next_id_ = 1;
  std::atomic<uint64_t> dispatch_turn_{0};
  std::mutex listeners_mutex_;
  std::vector<std::pair<uint64_t, Listener>> listeners_;
  uint64_t next_listener_id_ = 1;
  std::function<void()> wake_;  // under table_mutex_
  std::mutex reap_mutex_;
  std::condition_variable reap_cv_;
  std::deque<std::shared_ptr<ProcessNode>> reap_queue_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> shutting_down_{false};
};

namespace process_private {
// The Linux backend: pipes or a pseudo terminal, see PosixProcessIo.cpp.
bool LaunchProcessIo(const std::shared_ptr<ProcessNode>& node, std::string& error);
}  // namespace process_private

}  // namespace drelk
