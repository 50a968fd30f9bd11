// The Linux process backend: a child on three pipes or on a pseudo terminal, with a reader
// thread per output stream, an input writer and an exit waiter. Every thread waits only in
// poll, on its own descriptor and on eventfds, so it can always be released; no descriptor
// is closed while a thread waits on it.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "platform/ProcessGuardProtocol.h"
#include "services/ProcessService.h"

namespace drelk::process_private {
namespace {

constexpr std::size_t kMaxQueuedInput = 4u << 20;
constexpr std::size_t kReadChunk = 4096;
constexpr auto kKillGrace = std::chrono::seconds(1);

void Signal(int eventFd) {
  const uint64_t one = 1;
  while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Drain(int eventFd) {
  uint64_t value = 0;
  while (::read(eventFd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

// Waits until one of `fds` is ready; EINTR only repeats the wait.
void PollFds(pollfd* fds, nfds_t count, int timeoutMs = -1) {
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
  while (::poll(fds, count, timeoutMs) < 0 && errno == EINTR) {
  }
}

bool Ready(const pollfd& fd) { return (fd.revents & (POLLIN | POLLOUT | POLLHUP | POLLERR | POLLNVAL)) != 0; }

class PosixProcessIo final : public IProcessIo {
 public:
  explicit PosixProcessIo(bool pty) : pty_(pty) {}
  ~PosixProcessIo() override;

  bool Write(const std::string& bytes) override;
  void CloseInput() override;
  bool Resize(uint32_t rows, uint32_t cols) override;
  void Terminate(int32_t code) override;
  void Join() override;
  void CancelIo() override;

  // Launch steps; false with `error` set.
  bool Prepare(const LaunchRequest& request, std::string& error);
  bool Start(const LaunchRequest& request, const std::shared_ptr<ProcessNode>& node, std::string& error);

 private:
  void Reader(int32_t stream, int fd, const std::shared_ptr<ProcessNode>& node);
  void Writer(int fd, const std::shared_ptr<ProcessNode>& node);
  void Waiter(const std::shared_ptr<ProcessNode>& node);
  // The job's signals, sent only by the waiter (or by the destructor when no waiter runs), so
  // never after the guard was reaped: a group id is signalled only while its leader is at most
  // a zombie.
  void SignalJob(int hangUp, int signal, bool skipGroup);  // from one listing
  void SignalTermination();  // hang-up and SIGTERM to the job
  void KillJob();            // SIGKILL to the job
  void CloseJob();
  void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  const bool pty_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int report_ = -1;  // the guard's report pipe: why the program could not start
  // Parent ends. With pipes each thread owns its end and closes it when it ends; the
  // terminal's master is shared by the reader, the writer and Resize and closed here.
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  int master_ = -1;
  int childEnds_[3] = {-1, -1, -1};
  std::string slave_;
  // Level-triggered wake-ups: `stop_` (CancelIo, teardown) and `exit_` (the child and its
  // group are gone) are never drained; the other two are counters their thread drains.
  int stopFd_ = -1;
  int exitFd_ = -1;
  int writerWakeFd_ = -1;
  int waiterWakeFd_ = -1;
  std::vector<std::thread> threads_;

  std::mutex queueMutex_;
  std::string inputQueue_;
  // Bytes of the chunk the writer is writing: they count against the input limit until the
  // whole chunk is out, so queued and unwritten input never passes 4 MiB.
  std::size_t inFlight_ = 0;
  bool inputClosed_ = false;
  std::atomic<bool> exited_{false};
  std::atomic<bool> stopping_{false};

  std::mutex terminalMutex_;

  // What callers ask of the job, for the waiter to carry out: a request takes no look at /proc
  // on the caller's thread.
  std::mutex stateMutex_;
  bool reaped_ = false;
  bool waiterStarted_ = false;  // set by the launching thread; read by the destructor
  bool terminateRequested_ = false;
  bool destroying_ = false;  // the backend goes: the job is killed at once
  int32_t terminateCode_ = 0;
  std::chrono::steady_clock::time_point killAt_{};

  // The waiter's own (the destructor's when no waiter ran).
  bool killed_ = false;
  // What the termination's listing found: whether anything ran below the guard, and pidfds of
  // the guard's own children (the program among them) for the kill after the grace.
  bool listed_ = false;
  bool programListed_ = false;
  std::vector<int> children_;
};

PosixProcessIo::~PosixProcessIo() {
  stopping_.store(true);
  if (pid_ > 0 && !waiterStarted_) {
    // Started, but its waiter never ran (a failed start): end and reap the child here and
    // release the threads that did start, as the waiter would.
    KillJob();
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    CloseJob();
    reaped_ = true;
    {
      std::lock_guard lock(queueMutex_);
      exited_.store(true);
      inputClosed_ = true;
    }
    if (exitFd_ >= 0) Signal(exitFd_);
  }
  if (!threads_.empty()) {
    {
      std::lock_guard lock(stateMutex_);
      destroying_ = true;
    }
    Signal(stopFd_);
    Signal(waiterWakeFd_);
    Join();
  }
  for (int* fd : {&input_, &output_, &error_, &master_, &childEnds_[0], &childEnds_[1], &childEnds_[2], &pidfd_,
                  &report_, &stopFd_, &exitFd_, &writerWakeFd_, &waiterWakeFd_})
    CloseFd(*fd);
}

bool PosixProcessIo::Prepare(const LaunchRequest& request, std::string& error) {
  auto fail = [&](int code) {
    error = platform::SpawnErrorText(code);
    return false;
  };
  for (int* fd : {&stopFd_, &exitFd_, &writerWakeFd_, &waiterWakeFd_}) {
    *fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (*fd < 0) return fail(errno);
  }
  if (pty_) {
    platform::PseudoTerminal terminal;
    if (int code = platform::OpenPseudoTerminal(request.rows, request.cols, terminal); code != 0) return fail(code);
    master_ = terminal.master;
    slave_ = terminal.slave;
    return true;
  }
  // Parent ends non-blocking; the child's ends blocking, as programs expect.
  int in[2];
  int out[2];
  int err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(errno);
  childEnds_[0] = in[0];
  input_ = in[1];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(errno);
  output_ = out[0];
  childEnds_[1] = out[1];
  if (::pipe2(err, O_CLOEXEC) != 0) return fail(errno);
  error_ = err[0];
  childEnds_[2] = err[1];
  for (int fd : {input_, output_, error_})
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return fail(errno);
  return true;
}

bool PosixProcessIo::Start(const LaunchRequest& request, const std::shared_ptr<ProcessNode>& node,
                           std::string& error) {
  if (platform::ProcessGuardPath().empty()) {
    error = std::string("process guard missing: ") + platform::kProcessGuardFile +
            " is neither beside the program nor in the build that made it";
    return false;
  }
  int code = 0;
  platform::SpawnRequest spawn;
  spawn.executable = platform::ResolveExecutable(request.executable, code);
  if (code != 0) {
    error = platform::SpawnErrorText(code);
    return false;
  }
  spawn.argv0 = request.executable;
  spawn.args = request.args;
  spawn.cwd = request.cwd;
  const std::vector<std::string> environment = platform::MergeEnvironment(platform::CurrentEnvironment(), request.env);
  spawn.environment = &environment;
  if (pty_) {
    spawn.terminal = slave_;
  } else {
    spawn.stdin_fd = childEnds_[0];
    spawn.stdout_fd = childEnds_[1];
    spawn.stderr_fd = childEnds_[2];
  }
  // A child must not outlive the program, even one killed outright, and what it starts
  // must not outlive the child.
  spawn.end_with_parent = true;
  platform::SpawnPlan plan(spawn);
  code = plan.Start(pid_);
  if (code == 0) report_ = plan.TakeReport();
  for (int& fd : childEnds_) CloseFd(fd);
  if (code != 0) {
    pid_ = -1;
    error = platform::SpawnErrorText(code);
    return false;
  }
  // The raw call: the C library's declaration of pidfd_open lacks C linkage for C++ here.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) {
    error = platform::SpawnErrorText(errno);
    return false;  // the destructor kills and reaps the child
  }
  try {
    threads_.reserve(4);
    if (pty_) {
      threads_.emplace_back([this, node] { Reader(0, master_, node); });
      threads_.emplace_back([this, node] { Writer(master_, node); });
    } else {
      const int out = std::exchange(output_, -1);
      const int err = std::exchange(error_, -1);
      const int in = std::exchange(input_, -1);
      threads_.emplace_back([this, node, out] { Reader(0, out, node); });
      threads_.emplace_back([this, node, err] { Reader(1, err, node); });
      threads_.emplace_back([this, node, in] { Writer(in, node); });
    }
    threads_.emplace_back([this, node] { Waiter(node); });
    waiterStarted_ = true;
  } catch (const std::exception& ex) {
    // The descriptors not yet handed to a thread are still ours and closed with us; the
    // destructor ends the child and the threads that did start.
    error = std::string("Cannot start process workers: ") + ex.what();
    return false;
  }
  return true;
}

void PosixProcessIo::SignalJob(int hangUp, int signal, bool skipGroup) {
  // The guard is a subreaper, so what left the group or session for one of its own is still
  // below it: one listing gives the group, the session and the tree. Each process is reached
  // through a pidfd checked against the listing, so a pid freed since reaches nobody.
  listed_ = true;
  std::vector<platform::ProcessStat> processes = platform::ListProcesses();
  platform::MarkDescendants(processes, pid_);
  for (const platform::ProcessStat& process : processes) {
    if (process.pid == pid_) continue;
    const bool inGroup = process.group == pid_;
    const bool inSession = pty_ && process.session == pid_;
    if (!process.below && !inGroup && !inSession) continue;
    const int fd = platform::OpenListed(process, pid_);
    if (fd < 0) continue;  // gone meanwhile, and its pid perhaps another process's now
    if (hangUp != 0 && inSession) platform::SignalPidfd(fd, hangUp);
    if (!(skipGroup && inGroup)) platform::SignalPidfd(fd, signal);
    if (process.below) programListed_ = true;
    if (process.parent == pid_)
      children_.push_back(fd);
    else
      ::close(fd);
  }
}

void PosixProcessIo::SignalTermination() {
  // A terminal's programs are hung up first, as when a terminal closes: an interactive shell
  // ignores SIGTERM and would only end at the kill after the grace. Not the guard that leads
  // the session: it would pass the hang-up on only after waiting to see whether its parent is
  // dying. The group's SIGTERM comes last; the guard keeps it pending, meant for the program.
  SignalJob(pty_ ? SIGHUP : 0, SIGTERM, true);
  ::kill(-pid_, SIGTERM);
}

void PosixProcessIo::KillJob() {
  // The leader is the guard that reaps the program: killed beside it, it would leave the
  // program to the system's init, a zombie nobody may reap. So the program goes (with the
  // group and everything below when nothing was listed before), and the guard ends the rest
  // once it has reaped it, what was started after the listing too; it is killed itself only
  // when nothing was below it (it had not started the program yet).
  if (listed_)
    for (const int fd : children_) platform::SignalPidfd(fd, SIGKILL);
  else
    SignalJob(0, SIGKILL, false);
  if (!programListed_) {
    // Without a pidfd (its opening failed) the pid serves: the guard is this process's child,
    // not yet reaped, so the pid is still its own.
    if (pidfd_ >= 0)
      platform::SignalPidfd(pidfd_, SIGKILL);
    else
      ::kill(pid_, SIGKILL);
  }
  killed_ = true;
}

void PosixProcessIo::CloseJob() {
  for (const int fd : children_) ::close(fd);
  children_.clear();
}

bool PosixProcessIo::Write(const std::string& bytes) {
  {
    std::lock_guard lock(queueMutex_);
    if (inputClosed_ || exited_.load() || stopping_.load()) return false;
    if (bytes.size() > kMaxQueuedInput - inputQueue_.size() - inFlight_) return false;
    if (bytes.empty()) return true;
    inputQueue_ += bytes;
  }
  Signal(writerWakeFd_);
  return true;
}

void PosixProcessIo::CloseInput() {
  {
    std::lock_guard lock(queueMutex_);
    inputClosed_ = true;
  }
  Signal(writerWakeFd_);
}

bool PosixProcessIo::Resize(uint32_t rows, uint32_t cols) {
  std::lock_guard lock(terminalMutex_);
  if (!pty_ || exited_.load() || master_ < 0) return false;
  return platform::SetTerminalSize(master_, rows, cols);
}

void PosixProcessIo::Terminate(int32_t code) {
  {
    std::lock_guard lock(stateMutex_);
    if (reaped_ || pid_ <= 0) return;
    terminateCode_ = code;
    if (terminateRequested_) return;
    terminateRequested_ = true;
    killAt_ = std::chrono::steady_clock::now() + kKillGrace;
  }
  Signal(waiterWakeFd_);
}

void PosixProcessIo::Join() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void PosixProcessIo::CancelIo() {
  stopping_.store(true);
  {
    std::lock_guard lock(queueMutex_);
    inputClosed_ = true;
  }
  Signal(stopFd_);
}

void PosixProcessIo::Reader(int32_t stream, int fd, const std::shared_ptr<ProcessNode>& node) {
  char buffer[kReadChunk];
  // The terminal's reader ignores CancelIo: it ends at the terminal's end or after the exit.
  pollfd fds[3] = {{fd, POLLIN, 0}, {exitFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  const nfds_t count = pty_ ? 2 : 3;
  bool draining = false;  // after the exit: read what is there, then end
  for (;;) {
    if (!draining) {
      PollFds(fds, count);
      if (count == 3 && Ready(fds[2]) && !Ready(fds[0])) break;
      if (Ready(fds[1])) draining = true;
      if (!Ready(fds[0]) && !draining) continue;
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      node->OnOutput(stream, buffer, static_cast<std::size_t>(got));
      if (count == 3 && stopping_.load()) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      if (draining) break;
      continue;
    }
    break;  // end of data, EIO on the terminal's master once no slave is open, any error
  }
  node->OnStreamClosed(stream);
  if (!pty_) ::close(fd);
}

void PosixProcessIo::Writer(int fd, const std::shared_ptr<ProcessNode>& node) {
  pollfd wait[3] = {{writerWakeFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}, {exitFd_, POLLIN, 0}};
  pollfd writable[3] = {{fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}, {exitFd_, POLLIN, 0}};
  auto ended = [this] { return exited_.load() || stopping_.load(); };
  bool running = true;
  while (running) {
    std::string chunk;
    {
      std::lock_guard lock(queueMutex_);
      if (ended()) break;
      chunk.swap(inputQueue_);
      if (chunk.empty() && inputClosed_) break;
      inFlight_ = chunk.size();
    }
    if (chunk.empty()) {
      PollFds(wait, 3);
      if (Ready(wait[0])) Drain(writerWakeFd_);
      continue;
    }
    std::size_t offset = 0;
    while (offset < chunk.size()) {
      if (ended()) break;
      const ssize_t put = ::write(fd, chunk.data() + offset, chunk.size() - offset);
      if (put > 0) {
        offset += static_cast<std::size_t>(put);
        node->NoteInputWritten(static_cast<uint64_t>(put));
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == EAGAIN) {
        PollFds(writable, 3);
        continue;
      }
      const int code = put < 0 ? errno : EIO;
      if (!ended()) node->OnError("Terminal input pipe write failed", code);
      running = false;
      break;
    }
    std::lock_guard lock(queueMutex_);
    inFlight_ = 0;
  }
  {
    std::lock_guard lock(queueMutex_);
    inputClosed_ = true;
    inFlight_ = 0;
    std::string().swap(inputQueue_);
  }
  if (!pty_) ::close(fd);  // the child sees the end of its input
}

void PosixProcessIo::Waiter(const std::shared_ptr<ProcessNode>& node) {
  pollfd fds[3] = {{pidfd_, POLLIN, 0}, {waiterWakeFd_, POLLIN, 0}, {report_, POLLIN, 0}};
  // The report pipe ends when the program's exec closes it, or carries why it could not start.
  // A termination asked for before then waits for it: until then the group holds only the
  // guard, which keeps its signals blocked.
  bool reportOpen = report_ >= 0;
  int reportedError = 0;
  bool terminated = false;  // the hang-up and SIGTERM went out
  for (;;) {
    bool terminate = false;
    bool kill = false;
    int timeoutMs = -1;
    {
      std::lock_guard lock(stateMutex_);
      if (terminateRequested_ && !killed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt_ - std::chrono::steady_clock::now());
        if (left.count() <= 0)
          kill = true;
        else
          timeoutMs = static_cast<int>(left.count()) + 1;
        terminate = !terminated && !reportOpen;
      }
      if (destroying_ && !killed_) kill = true;
    }
    if (kill) {
      KillJob();
    } else if (terminate) {
      SignalTermination();
      terminated = true;
    }
    PollFds(fds, reportOpen ? 3 : 2, timeoutMs);
    if (Ready(fds[1])) Drain(waiterWakeFd_);
    if (reportOpen && Ready(fds[2])) {
      reportOpen = false;
      reportedError = platform::ReadGuardReport(report_);
    }
    if (Ready(fds[0])) break;
  }
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  // The guard ran, but the program could not start: said before the exit, as the start's
  // failure would have been.
  if (reportOpen) reportedError = platform::ReadGuardReport(report_);
  if (const int failed = reportedError; failed != 0) node->OnError(platform::SpawnErrorText(failed), failed);
  const bool bySignal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  // The guard ended what was below it; the group is ended too while its leader is a zombie,
  // so that the id cannot have been reused. A guard killed outright (it ends by SIGKILL also
  // when the program did) may have left the other groups of a terminal's session: those are
  // looked for then, and only then.
  if (pty_ && bySignal && info.si_status == SIGKILL)
    platform::SignalSession(pid_, SIGKILL);  // the group, then the session's other groups
  else
    ::kill(-pid_, SIGKILL);
  CloseJob();
  siginfo_t reaped{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &reaped, WEXITED) < 0 &&
         errno == EINTR) {
  }
  int32_t code = 0;
  int32_t signal = bySignal ? info.si_status : 0;
  {
    std::lock_guard lock(stateMutex_);
    reaped_ = true;
    if (terminateRequested_)
      code = terminateCode_;
    else
      code = bySignal ? 128 + info.si_status : info.si_status;
  }
  {
    std::lock_guard lock(queueMutex_);
    exited_.store(true);
    inputClosed_ = true;
    std::string().swap(inputQueue_);
  }
  Signal(exitFd_);
  node->OnExit(code, signal);
}

}  // namespace

bool LaunchProcessIo(const std::shared_ptr<ProcessNode>& node, std::string& error) {
  const LaunchRequest& request = node->request;
  auto io = std::make_unique<PosixProcessIo>(request.transport == LaunchRequest::PseudoConsole);
  if (!io->Prepare(request, error)) return false;
  PosixProcessIo* backend = io.get();
  // In the node before the child exists: a child that ends at once is then reaped through
  // the node like any other.
  node->PublishIo(std::move(io));
  return backend->Start(request, node, error);
}

}  // namespace drelk::process_private
