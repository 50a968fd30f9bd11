/*
 * Launch puts a node in the table, and the backend reports into that node's queue through
 * OnOutput, OnStreamClosed, OnError and OnExit. Dispatch pops the queued events on its caller's
 * thread and hands them to the listeners with no service lock held. A popped Exit event ends a
 * node's normal life: Dispatch takes it out of the table and queues it for the worker thread,
 * which joins and destroys the backend. Where locks nest, the table lock is taken before a node's
 * I/O lock or queue lock.
 */
#include "services/ProcessService.h"

#include <algorithm>
#include <chrono>

#include "base/Logger.h"
#include "platform/Process.h"

namespace drelk {
namespace {

// For the timestamps shown in ProcessInfo; it can jump when the system clock is set, so time
// limits use SteadyNs instead.
uint64_t WallClockMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Launch strings reach the child as C strings, which end at their first NUL, so an embedded one
// would silently cut the text short.
bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Backends whose process never reported its exit by the end of a shutdown. Destroying one
// would join threads that may never end, so they are kept, reachable, for the rest of the
// run.
std::vector<process_private::IProcessIo*>& AbandonedBackends() {
  static auto* abandoned = new std::vector<process_private::IProcessIo*>;
  return *abandoned;
}
std::mutex g_abandonedMutex;

}  // namespace

// ---- ProcessNode ----

ProcessNode::ProcessNode(uint64_t id_, LaunchRequest request_, std::function<void()> notify)
    : id(id_),
      generation(id_),
      request(std::move(request_)),
      max_queued_output_(request.max_queued_output == 0 ? kMaxQueuedOutput
                                                        : std::min(request.max_queued_output, kMaxQueuedOutput)),
      notify_(std::move(notify)) {}

// Called on a backend thread and may block in PushEvent. The counters are raised first, so
// output_bytes already includes a chunk that is still waiting for room in the queue.
void ProcessNode::OnOutput(int32_t stream, const char* bytes, std::size_t length) {
  if (!bytes || length == 0) return;
  output_bytes.fetch_add(length);
  last_output_ms.store(WallClockMs());
  ProcessEvent event;
  event.kind = ProcessEvent::Data;
  event.id = id;
  event.generation = generation;
  event.owner = request.owner;
  event.stream = stream;
  event.data.assign(bytes, length);
  PushEvent(std::move(event));
}

void ProcessNode::OnStreamClosed(int32_t stream) {
  ProcessEvent event;
  event.kind = ProcessEvent::Eof;
  event.id = id;
  event.generation = generation;
  event.owner = request.owner;
  event.stream = stream;
  PushEvent(std::move(event));
}

void ProcessNode::OnError(std::string message, int32_t code) {
  ProcessEvent event;
  event.kind = ProcessEvent::Error;
  event.id = id;
  event.generation = generation;
  event.owner = request.owner;
  event.code = code;
  event.message = std::move(message);
  PushEvent(std::move(event));
}

void ProcessNode::OnExit(int32_t code, int32_t signal) {
  {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
    exit_signal_ = signal;
    exited_.store(true);
    // The state turns Exited here, although output and the Exit event may still be queued. The
    // node stays in the table until Dispatch pops that Exit event.
    state.store(Exited);
    QueueExitIfComplete();
  }
  // An owner that pumps only when woken would otherwise miss an exit that comes last.
  if (notify_) notify_();
}

// Counts bytes the backend has written to the child; Write counts those merely accepted into its
// input queue.
void ProcessNode::NoteInputWritten(uint64_t count) {
  input_bytes_written.fetch_add(count);
  last_input_ms.store(WallClockMs());
}

void ProcessNode::PushEvent(ProcessEvent event) {
  {
    std::unique_lock lock(mutex_);
    if (event.kind == ProcessEvent::Eof) ++closed_streams_;
    if (event.kind == ProcessEvent::Data) {
      // Only Data waits for room; Eof and Error enter even when the queue is full. The test looks
      // at what is queued before the chunk is added, so a chunk larger than the limit still gets
      // into an emptied queue instead of waiting forever. The queue can therefore pass the limit
      // by a chunk: with 4194303 bytes queued, a 1000-byte chunk is still admitted.
      space_available_.wait(lock, [this] { return queued_output_bytes_ < max_queued_output_; });
      queued_output_bytes_ += event.data.size();
    }
    events_.push_back(std::move(event));
    // Runs after the push, so when the last Eof completes the set, Exit lands behind it in the
    // queue.
    QueueExitIfComplete();
  }
  // Called after the queue lock is released, because the callback may come straight back to this
  // node, for example through Dispatch.
  if (notify_) notify_();
}

// Queues the Exit event once, when the process has ended and its output streams have closed, in
// whichever order that happens. With pipes two Eofs are needed: an exit reported after the first
// finds 1 < 2 and returns, and the second Eof then queues it. A pseudo terminal needs one.
void ProcessNode::QueueExitIfComplete() {
  if (exit_queued_ || !exited_.load() || closed_streams_ < OutputStreams()) return;
  ProcessEvent event;
  event.kind = ProcessEvent::Exit;
  event.id = id;
  event.generation = generation;
  event.owner = request.owner;
  event.code = exit_code_;
  event.signal = exit_signal_;
  events_.push_back(std::move(event));
  exit_queued_ = true;
  state.store(Exited);
}

// Takes the front event, or a piece of it when it is Data longer than `limit`. A 10000-byte chunk
// read with limit 4096 comes out as 4096, 4096 and 1808 bytes, with front_taken_ going 4096, 8192
// and back to 0. False means nothing is queued or no byte may be taken.
bool ProcessNode::PopEvents(uint64_t limit, ProcessEvent& out) {
  {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return false;
    ProcessEvent& first = events_.front();
    const std::size_t left = first.data.size() - front_taken_;
    if (first.kind == ProcessEvent::Data && left > limit) {
      // A spent byte budget holds back Data only; Eof, Error and Exit carry no data and still pass
      // with limit 0.
      if (limit == 0) return false;
      // Only the fields a Data event uses are set, so the caller should pass a fresh event.
      out.kind = first.kind;
      out.id = first.id;
      out.generation = first.generation;
      out.owner = first.owner;
      out.stream = first.stream;
      out.data.assign(first.data, front_taken_, static_cast<std::size_t>(limit));
      front_taken_ += static_cast<std::size_t>(limit);
      queued_output_bytes_ -= limit;
    } else {
      out = std::move(first);
      // The earlier pieces were delivered and subtracted already; dropping them here leaves just
      // the remainder in out.data, which is also what the next subtraction needs.
      if (front_taken_ > 0) out.data.erase(0, front_taken_);
      front_taken_ = 0;
      events_.pop_front();
      queued_output_bytes_ -= out.data.size();
    }
  }
  // The readers of standard output and standard error may both be waiting on the same limit, so
  // all of them are woken.
  space_available_.notify_all();
  return true;
}

bool ProcessNode::HasQueuedEvents() {
  std::lock_guard lock(mutex_);
  return !events_.empty();
}

ProcessInfo ProcessNode::Info() {
  // Exit code and signal are written under this lock, so the two belong together; both read as 0
  // until the exit is reported.
  std::lock_guard lock(mutex_);
  ProcessInfo info;
  info.id = id;
  info.generation = generation;
  info.state = state.load();
  info.owner = request.owner;
  info.code = exited_.load() ? exit_code_ : 0;
  info.signal = exited_.load() ? exit_signal_ : 0;
  info.input_bytes_accepted = input_bytes_accepted.load();
  info.input_bytes_written = input_bytes_written.load();
  info.writes_rejected = writes_rejected.load();
  info.output_bytes = output_bytes.load();
  info.last_input_ms = last_input_ms.load();
  info.last_output_ms = last_output_ms.load();
  info.queued_output_bytes = queued_output_bytes_;
  return info;
}

// ---- ProcessSubscription ----

ProcessSubscription& ProcessSubscription::operator=(ProcessSubscription&& other) noexcept {
  // Without this test a self-move would cancel its own subscription in Reset. Otherwise the old
  // subscription ends before the new one is taken over.
  if (this != &other) {
    Reset();
    service_ = std::exchange(other.service_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

// May be called repeatedly. The service is held by plain pointer, so it must outlive each
// subscription that has not been reset.
void ProcessSubscription::Reset() {
  if (service_) service_->Unsubscribe(id_);
  service_ = nullptr;
}

// ---- ProcessService ----

ProcessService::ProcessService() : ProcessService(&process_private::LaunchProcessIo) {}

ProcessService::ProcessService(IoLauncher launcher) : launcher_(std::move(launcher)) {
  // A write to a child that closed its input must fail with EPIPE, not end this program.
  platform::IgnoreSigpipe();
  worker_ = std::thread([this] { WorkerLoop(); });
}

ProcessService::~ProcessService() {
  // Runs while the worker is still alive, since nodes drained here go to the reap queue and the
  // worker has to join their backends.
  Shutdown();
  {
    std::lock_guard lock(reap_mutex_);
    // Set under the reap lock so the change cannot fall between the worker's test of its condition
    // and its sleep, which would lose the wakeup and hang the join below.
    stop_.store(true);
  }
  reap_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// Each node copies the callback when it is launched, so a new one affects later launches only. It
// is called from whichever thread queues the event, usually one of the backend's.
void ProcessService::SetWakeCallback(std::function<void()> wake) {
  std::lock_guard lock(table_mutex_);
  wake_ = std::move(wake);
}

// Invalid requests are refused before an id is taken. A start that fails uses up its id, and the
// node is removed again; the caller learns of it from `error` in the result.
LaunchResult ProcessService::Launch(LaunchRequest request) {
  auto refuse = [](const char* message) {
    LaunchResult result;
    result.error = message;
    return result;
  };
  if (shutting_down_.load()) return refuse("process service is shutting down");
  if (request.executable.empty()) return refuse("missing executable");
  if (HasNul(request.executable) || HasNul(request.cwd)) return refuse("NUL in executable or cwd");
  for (const auto& a : request.args)
    if (HasNul(a)) return refuse("NUL in argument");
  // The environment is a list of KEY=VALUE strings, so a '=' in the key would move the split: key
  // "A=B" with value "c" would be read as A with value "B=c".
  for (const auto& [key, value] : request.env)
    if (key.empty() || key.find('=') != std::string::npos || HasNul(key) || HasNul(value))
      return refuse("invalid environment entry");
  if (request.transport != LaunchRequest::Pipes && request.transport != LaunchRequest::PseudoConsole)
    return refuse("invalid transport");
  if (request.transport == LaunchRequest::PseudoConsole &&
      (request.rows < 1 || request.rows > kMaxPtySide || request.cols < 1 || request.cols > kMaxPtySide))
    return refuse("PTY dimensions must be in 1..1000");

  std::shared_ptr<ProcessNode> node;
  {
    std::lock_guard lock(table_mutex_);
    const uint64_t id = next_id_++;
    node = std::make_shared<ProcessNode>(id, std::move(request), wake_);
    processes_.emplace(id, node);
  }
  // Stored before the launcher runs, because a short-lived child may report its exit during the
  // start; storing Running afterwards would overwrite Exited.
  node->state.store(Running);
  std::string error;
  bool started = false;
  // Declared outside the locked block so that a half-built backend is destroyed after the I/O lock
  // is released.
  std::unique_ptr<process_private::IProcessIo> failed;
  {
    // Held until the backend is in place: the worker cannot take it out, and no caller can
    // reach it, before the start is complete.
    auto lock = node->LockIo();
    try {
      // A launcher that returns true without having published a backend counts as a failed start.
      started = launcher_(node, error) && node->io();
    } catch (const std::exception& ex) {
      error = ex.what();
    }
    if (!started) {
      failed = node->DetachIo();
      if (error.empty()) error = "process backend did not start";
    }
  }
  if (started) {
    LogDebug("process started id=" + std::to_string(node->id) + ": " + node->request.executable);
    LaunchResult result;
    result.id = result.generation = node->id;
    return result;
  }
  failed.reset();
  LogError("process failed to start (" + node->request.executable + "): " + error);
  {
    std::lock_guard lock(table_mutex_);
    processes_.erase(node->id);
  }
  LaunchResult result;
  result.error = error;
  return result;
}

// Returns a shared reference, so the node stays valid for the caller even if Dispatch removes it
// from the table meanwhile.
std::shared_ptr<ProcessNode> ProcessService::Find(uint64_t id) {
  std::lock_guard lock(table_mutex_);
  auto it = processes_.find(id);
  return it == processes_.end() ? nullptr : it->second;
}

bool ProcessService::Write(uint64_t id, const std::string& bytes) {
  auto node = Find(id);
  if (!node) return false;
  bool accepted = false;
  {
    auto lock = node->LockIo();
    if (auto* io = node->io()) accepted = io->Write(bytes);
  }
  // Writes to an unknown id are not counted, as there is no node to count them on. A write that
  // arrives after the worker took the backend out counts as rejected.
  if (accepted)
    node->input_bytes_accepted.fetch_add(bytes.size());
  else
    node->writes_rejected.fetch_add(1);
  return accepted;
}

bool ProcessService::CloseInput(uint64_t id) {
  auto node = Find(id);
  // A pseudo terminal is refused: its input cannot be closed separately through this call.
  if (!node || node->request.transport != LaunchRequest::Pipes) return false;
  auto lock = node->LockIo();
  auto* io = node->io();
  if (!io) return false;
  io->CloseInput();
  return true;
}

bool ProcessService::Resize(uint64_t id, uint32_t rows, uint32_t cols) {
  if (rows < 1 || rows > kMaxPtySide || cols < 1 || cols > kMaxPtySide) return false;
  // This takes the I/O lock while holding the table lock. Code that asked for the table lock while
  // holding an I/O lock could deadlock against it.
  std::lock_guard table(table_mutex_);
  auto it = processes_.find(id);
  if (it == processes_.end() || it->second->state.load() != Running) return false;
  auto lock = it->second->LockIo();
  auto* io = it->second->io();
  return io && io->Resize(rows, cols);
}

// True means the request was handed to the backend, not that the process has ended; the end
// arrives later as an Exit event.
bool ProcessService::Cancel(uint64_t id, int32_t code) {
  auto node = Find(id);
  if (!node) return false;
  auto lock = node->LockIo();
  auto* io = node->io();
  if (!io) return false;
  LogDebug("cancelling process id=" + std::to_string(id));
  io->Terminate(code);
  return true;
}

// An empty owner lists every process. The rows come in the table's hash order, which is
// unspecified.
std::vector<ProcessInfo> ProcessService::List(const std::string& owner) {
  std::vector<ProcessInfo> rows;
  std::lock_guard lock(table_mutex_);
  for (const auto& [id, node] : processes_) {
    if (!owner.empty() && node->request.owner != owner) continue;
    rows.push_back(node->Info());
  }
  return rows;
}

ProcessSubscription ProcessService::Subscribe(Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  const uint64_t id = next_listener_id_++;
  listeners_.emplace_back(id, std::move(listener));
  return ProcessSubscription(this, id);
}

void ProcessService::Unsubscribe(uint64_t listener_id) {
  std::lock_guard lock(listeners_mutex_);
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.first == listener_id; });
  if (it != listeners_.end()) listeners_.erase(it);
}

// Delivers queued events within the limits on bytes, events and time, and returns how many it
// delivered. It works on copies of the node and listener lists, so listeners may launch, cancel,
// subscribe or unsubscribe; a listener added during the call first hears events in the next one.
int32_t ProcessService::Dispatch(const DispatchBudget& budget, bool* more_pending) {
  if (more_pending) *more_pending = false;
  std::vector<std::shared_ptr<ProcessNode>> nodes;
  {
    std::lock_guard lock(table_mutex_);
    nodes.reserve(processes_.size());
    for (const auto& [id, node] : processes_) nodes.push_back(node);
  }
  if (nodes.empty() || budget.max_events < 1) return 0;
  // The hash table has no stable order, so sorting by id gives the rotation something fixed to
  // turn. With ids 3, 5, 9 and turn 4, the start index is 4 % 3 = 1 and the order becomes 5, 9, 3,
  // so no node stays first.
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
  const uint64_t turn = dispatch_turn_.fetch_add(1);
  std::rotate(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(turn % nodes.size()), nodes.end());
  // The floor keeps shares useful with many nodes: 262144 bytes over 2 nodes gives 131072 each,
  // but over 8 nodes 32768 is raised to 65536, and then four busy nodes can use up the whole
  // budget.
  const uint64_t share = std::max<uint64_t>(budget.max_bytes / nodes.size(), 65536);

  std::vector<std::pair<uint64_t, Listener>> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  const int64_t start = SteadyNs();
  int32_t count = 0;
  uint64_t total = 0;
  for (const auto& node : nodes) {
    if (count >= budget.max_events) break;
    uint64_t delivered = 0;
    for (;;) {
      if (count >= budget.max_events) break;
      // The clock counts only after the first event, so even a tiny time budget makes progress.
      // The budget is in microseconds: 2000 becomes 2000000 ns.
      if (count > 0 && budget.time_budget_us > 0 &&
          SteadyNs() - start >= static_cast<int64_t>(budget.time_budget_us) * 1000) {
        if (more_pending) *more_pending = true;
        return count;
      }
      const uint64_t totalLeft = total >= budget.max_bytes ? 0 : budget.max_bytes - total;
      // The subtraction cannot wrap, because the loop ends as soon as `delivered` reaches `share`.
      const uint64_t limit = std::min<uint64_t>({ProcessNode::kMaxEventBytes, share - delivered, totalLeft});
      Event event;
      if (!node->PopEvents(limit, event)) break;
      // The node leaves the table before listeners see its Exit, so a listener that calls Write or
      // Cancel with this id gets false. Joining is left to the worker, as it may block.
      if (event.kind == Event::Exit) {
        {
          std::lock_guard lock(table_mutex_);
          processes_.erase(node->id);
        }
        {
          std::lock_guard lock(reap_mutex_);
          reap_queue_.push_back(node);
        }
        reap_cv_.notify_one();
      }
      ++count;
      total += event.data.size();
      delivered += event.data.size();
      for (const auto& [listenerId, listener] : listeners) {
        // An earlier listener may have unsubscribed this one during the same event, so
        // registration is checked before each call. The lock is dropped before the call, so that
        // the listener may itself subscribe or unsubscribe.
        bool registered = false;
        {
          std::lock_guard lock(listeners_mutex_);
          registered = std::any_of(listeners_.begin(), listeners_.end(),
                                   [id = listenerId](const auto& l) { return l.first == id; });
        }
        if (registered) listener(event);
      }
      if (delivered >= share) {
        if (more_pending && node->HasQueuedEvents()) *more_pending = true;
        break;
      }
    }
  }
  if (more_pending && !*more_pending && count >= budget.max_events)
    for (const auto& node : nodes)
      if (node->HasQueuedEvents()) {
        *more_pending = true;
        break;
      }
  return count;
}

// Asks the processes to end, then keeps dispatching on the calling thread until their Exit events
// are through, so listeners still run here. After 2 seconds blocked I/O is cancelled, and after 10
// seconds the remaining processes are given up.
void ProcessService::Shutdown() {
  {
    std::lock_guard lock(table_mutex_);
    if (shutting_down_.load() && processes_.empty()) return;
    shutting_down_.store(true);
  }
  auto snapshot = [this] {
    std::vector<std::shared_ptr<ProcessNode>> nodes;
    std::lock_guard lock(table_mutex_);
    for (const auto& [id, node] : processes_) nodes.push_back(node);
    return nodes;
  };
  for (const auto& node : snapshot()) {
    const int32_t state = node->state.load();
    // A node already Exited may still be waiting for its streams to close; it needs no Terminate,
    // and CancelIo below deals with streams that stay open.
    if (state != Starting && state != Running) continue;
    auto lock = node->LockIo();
    if (auto* io = node->io()) io->Terminate(0);
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto nodes = snapshot();
    if (nodes.empty()) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (elapsed >= kShutdownDeadlineMs) {
      std::string ids;
      for (const auto& node : nodes) {
        ids += (ids.empty() ? "" : ", ") + std::to_string(node->id);
        {
          std::lock_guard lock(table_mutex_);
          processes_.erase(node->id);
        }
        auto lock = node->LockIo();
        // Taking the backend out keeps it from being destroyed with the node.
        if (auto io = node->DetachIo()) {
          std::lock_guard abandoned(g_abandonedMutex);
          AbandonedBackends().push_back(io.release());
        }
      }
      LogWarn("process service shutdown gave up waiting for processes: id=" + ids);
      return;
    }
    if (elapsed >= kShutdownCancelIoAfterMs)
      for (const auto& node : nodes) {
        auto lock = node->LockIo();
        if (auto* io = node->io()) io->CancelIo();
      }
    nodes.clear();
    DispatchBudget drain;
    drain.max_bytes = 4u << 20;
    drain.max_events = 10000;
    drain.time_budget_us = 0;
    // Draining is part of the wait: a reader blocked on a full queue cannot reach its Eof until
    // space is made, and a node leaves the table only when its Exit is popped.
    Dispatch(drain);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ProcessService::WorkerLoop() {
  std::unique_lock lock(reap_mutex_);
  for (;;) {
    reap_cv_.wait(lock, [this] { return stop_.load() || !reap_queue_.empty(); });
    // Stops only with an empty queue, so nodes queued before the stop are still joined.
    if (reap_queue_.empty() && stop_.load()) return;
    std::deque<std::shared_ptr<ProcessNode>> batch;
    batch.swap(reap_queue_);
    // Joining can take long and Dispatch needs this lock to queue further nodes, so the batch is
    // handled unlocked.
    lock.unlock();
    for (const auto& node : batch) {
      std::unique_ptr<process_private::IProcessIo> io;
      {
        auto ioLock = node->LockIo();
        // From here on Write, Cancel and the others find no backend and return false, while Join
        // runs without making them wait for the I/O lock.
        io = node->DetachIo();
      }
      if (io) {
        io->Join();
        io.reset();
      }
    }
    // Drops the node references before the lock is taken again, so nodes are not destroyed under
    // it.
    batch.clear();
    lock.lock();
  }
}

}  // namespace drelk
