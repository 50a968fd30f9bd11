#pragma once
// Starting and ending child processes on Linux: the one spawn routine of the program, the
// executable rule, environment arrays and pseudo terminals.
//
// Exit convention, the same for every service that reports a child's end:
// - a child that exits on its own reports its exit status (0..255) and signal 0;
// - a child ended by a signal nobody asked for reports 128 + the signal number (the shell's
//   convention) and that signal;
// - a child ended on request (a cancel with an exit code) reports the code that the request
//   gave, never a signal number, together with the signal that ended it (SIGTERM, or SIGKILL
//   when it outlived its one-second grace), or 0 when it exited by itself in the meantime.
// Children run in a process group of their own (pipes) or lead a session of their own (a
// pseudo terminal); when a child ends, or is cancelled, the whole group, and for a session
// leader every process of its session, gets the signal. A child that ends with its parent
// (SpawnRequest::end_with_parent) takes everything it started with it, descendants that left
// for a group or session of their own included: they end when it ends, and every one of them
// ends when this process dies, however it dies.
#include <signal.h>
#include <sys/types.h>

#include "platform/ProcStat.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace drelk::platform {

// A write to a closed pipe or socket must fail with EPIPE instead of ending the process.
void IgnoreSigpipe();

// Blocks of a megabyte or more are taken from the system and given back when freed. Left to
// itself the allocator raises that bound each time it frees such a block and from then on
// keeps freed blocks in the arena of the thread that used them: the analyses the workspace
// index runs on several threads would leave tens of megabytes held that way.
void ReturnLargeBlocksToSystem();

// Hands the memory the allocator holds free, in every thread's arena, back to the system.
void ReturnFreedMemoryToSystem();

// The executable rule of every launch. Absolute PATH entries only: an empty or relative
// entry would run whatever program of that name sits in the current folder. Empty when the
// name is on no entry (or PATH is unset: "/usr/bin:/bin" then).
std::string FindOnPath(const std::string& name);
// A name without '/' is looked up with FindOnPath; a name with '/' is made absolute against
// this process's current folder (not the child's working folder, so a program of that name
// there never runs by accident). Empty with `error` set to an errno value on failure.
std::string ResolveExecutable(const std::string& executable, int& error);

// "spawn failed (error N: <strerror>)".
std::string SpawnErrorText(int error);

// This process's environment as NAME=VALUE entries, in its order.
std::vector<std::string> CurrentEnvironment();
// Each override replaces the first entry of exactly that name (names compare
// case-sensitively), else it is appended; overrides apply in the map's iteration order. An
// empty value keeps the variable, empty.
std::vector<std::string> MergeEnvironment(std::vector<std::string> entries,
                                          const std::unordered_map<std::string, std::string>& overrides);

struct SpawnRequest {
  std::string executable;               // already resolved (ResolveExecutable)
  std::string argv0;                    // the name the child sees; the executable when empty
  std::vector<std::string> args;        // after argv[0]
  std::string cwd;                      // empty: this process's current folder
  const std::vector<std::string>* environment = nullptr;  // null: this process's environment
  // Descriptors for the child's 0, 1 and 2; -1 gives /dev/null. Ignored with a terminal.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Slave path of a pseudo terminal: the child leads a new session and opens it as fd 0,
  // which makes it the controlling terminal, then duplicates it to 1 and 2.
  std::string terminal;
  bool new_session = false;       // without a terminal: setsid instead of a new process group
  bool default_all_signals = false;  // else SIGPIPE, SIGINT, SIGQUIT and SIGTERM only
  // The child runs under the process guard (ProcessGuardPath(), platform/ProcessGuardProtocol.h),
  // and the pid is the guard's: it leads the group or session, the program runs as its child
  // in it, everything below it ends when the program ends or this process dies, and it ends
  // the way the program ended. The start returns once the guard runs; a program that could
  // not be started is told through the plan's report pipe (ReadGuardReport).
  bool end_with_parent = false;
};

// Everything posix_spawn needs, built beforehand, so Start makes no allocation and can run
// in a forked child (not one that ends with its parent: its guard belongs to the process that
// built the plan). The child keeps only 0, 1 and 2 open.
class SpawnPlan {
 public:
  explicit SpawnPlan(const SpawnRequest& request);
  ~SpawnPlan();
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  int error() const { return error_; }  // errno value when the plan could not be built
  // 0 with the child's pid, or the errno value of the failed start (exec errors included;
  // with a guard: those exec finds before it runs anything, the rest through the report).
  int Start(pid_t& pid) const;
  // With end_with_parent: the read end of the guard's report pipe (close-on-exec,
  // non-blocking), now the caller's to read with ReadGuardReport and close.
  int TakeReport();

 private:
  std::string executable_;
  std::vector<std::string> strings_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
  bool inheritEnvironment_ = true;
  bool endWithParent_ = false;
  std::string guard_;           // the guard's path
  std::string owner_;           // this process's pid, for the guard
  std::vector<char*> guardArgv_;  // the guard, the owner, the executable, then the program's argv
  int report_[2] = {-1, -1};
  void* actions_ = nullptr;     // posix_spawn_file_actions_t
  void* attributes_ = nullptr;  // posix_spawnattr_t
  int error_ = 0;
};

// The process guard's program: drelk-process-guard beside this program (the installed layout
// and the build folder), else the one of the build that made this program (its tests and
// benches, copies of the program in a test's folder) when only this user or root may change
// it and its folder. Empty when there is none.
const std::string& ProcessGuardPath();

// What a guard's report pipe holds once the guard has ended: 0 when the program ran (or the
// guard ended before it could say), else the errno value of the start that failed. Reads
// without waiting.
int ReadGuardReport(int report);

// Builds the plan, resolving the executable first, and starts it.
int Spawn(const SpawnRequest& request, pid_t& pid);

struct PseudoTerminal {
  int master = -1;  // close-on-exec, non-blocking
  std::string slave;
};
// Opens a pseudo terminal of the given size; 0 or an errno value (nothing left open).
int OpenPseudoTerminal(uint32_t rows, uint32_t cols, PseudoTerminal& terminal);
bool SetTerminalSize(int master, uint32_t rows, uint32_t cols);

// One process as /proc/<pid>/stat tells it (platform/ProcStat.h, shared with the guard).
using ProcessStat = ::drelk_proc;
// Every process /proc lists now, sorted by pid; one that ends while it is read is left out.
std::vector<ProcessStat> ListProcesses();

// Marks (`below`) every process whose chain of parents leads to `root`, not `root` itself.
void MarkDescendants(std::vector<ProcessStat>& processes, pid_t root);

// A pidfd (close-on-exec) of `listed` when the pid still names the process the listing read:
// the same start time, and the same parent or `adopter` (a subreaper it may have moved to; 0
// for none). -1 when it is gone or the pid names another process now. A signal through it
// reaches that process or none.
int OpenListed(const ProcessStat& listed, pid_t adopter);
// Sends `signal` through a pidfd; false once the process has been reaped.
bool SignalPidfd(int pidfd, int signal);

// Sends `signal` to the group `session` (a kill(-session)) and to every other process whose
// session id is `session`, each through a checked pidfd. Used for a session leader that is a
// zombie still unreaped, so the id cannot have been reused.
void SignalSession(pid_t session, int signal);

}  // namespace drelk::platform
