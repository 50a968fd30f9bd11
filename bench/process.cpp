// What a child's start costs the thread that asks for it (the frame loop's): /bin/true started
// through the process service (what the process client and the terminal service call) and as
// a terminal session, each against posix_spawn of the same program; the memory a running
// child's guard takes (PSS from /proc/<pid>/smaps_rollup) against the program's own; and
// 1,000 short processes started 50 a frame in a 60 Hz loop, against the same loop over bare
// spawns, alone and beside 2,000 sleeping processes; and what a terminal's close and a cancel
// cost that thread with 2,000 extra sleeping processes on the machine against none. Goals: a start within 2 ms of the bare spawn, 0.5 MiB
// per running child, the 1,000 within 3 s with no frame over 0.25 s, a close or a cancel
// within 2 ms of its cost on a quiet machine. A plain timed program, run by hand from a
// Release build.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "services/ProcessService.h"
#include "services/TerminalService.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double Percentile95(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() * 95 / 100];
}

// The bare start: posix_spawn of `program` with its output thrown away; the pid, or -1.
pid_t BareSpawn(const char* program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

drelk::LaunchRequest True() {
  drelk::LaunchRequest r;
  r.executable = "/bin/true";
  r.owner = "bench";
  r.rows = 24;
  r.cols = 80;
  return r;
}

struct Frames {
  drelk::ProcessService processes;
  drelk::TerminalService terminals{processes};
  int exits = 0;
  drelk::ProcessSubscription counting = processes.Subscribe([this](const drelk::ProcessEvent& e) {
    if (e.kind == drelk::ProcessEvent::Exit) ++exits;
  });

  // One frame's share of the loop: the events, then the terminals.
  void Pump() {
    processes.Dispatch(drelk::DispatchBudget{262144, 256, 2000});
    terminals.Poll();
  }
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = Clock::now() + 30s;
    while (!done()) {
      if (Clock::now() > end) return false;
      Pump();
      std::this_thread::sleep_for(200us);
    }
    return true;
  }
};

void StartCost(int rounds) {
  Frames f;
  std::vector<double> bare, piped, terminal;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    const pid_t pid = BareSpawn("/bin/true");
    bare.push_back(Ms(Clock::now() - start));
    if (pid > 0) waitpid(pid, nullptr, 0);

    const int before = f.exits;
    start = Clock::now();
    const drelk::LaunchResult launched = f.processes.Launch(True());
    piped.push_back(Ms(Clock::now() - start));
    if (!launched.error.empty() || !f.PumpUntil([&] { return f.exits > before; })) {
      std::fprintf(stderr, "bench/process: the start on pipes failed: %s\n", launched.error.c_str());
      std::exit(1);
    }

    start = Clock::now();
    const drelk::TerminalOpenResult opened = f.terminals.Open("bench", True(), false, false);
    terminal.push_back(Ms(Clock::now() - start));
    auto ended = [&] {
      const drelk::TerminalSession* s = f.terminals.Find("bench", opened.id);
      return s && s->info.state != drelk::TerminalSessionInfo::Running;
    };
    if (!opened.error.empty() || !f.PumpUntil(ended)) {
      std::fprintf(stderr, "bench/process: the terminal failed: %s\n", opened.error.c_str());
      std::exit(1);
    }
    f.terminals.Close("bench", opened.id);
    f.PumpUntil([&] { return f.terminals.Find("bench", opened.id) == nullptr; });
  }
  const double floor = Median(bare);
  for (const auto& [name, times] : {std::pair<const char*, std::vector<double>&>{"process service", piped},
                                    std::pair<const char*, std::vector<double>&>{"terminal create", terminal}}) {
    const double median = Median(times);
    std::printf("start of /bin/true, %-15s  median %6.3f ms  p95 %6.3f ms  | posix_spawn %6.3f ms  | +%6.3f ms "
                "(goal 2)  ratio %.2f\n",
                name, median, Percentile95(times), floor, median - floor, floor > 0 ? median / floor : 0.0);
  }
}

// Pss of a process in KiB, from /proc/<pid>/smaps_rollup; 0 when unreadable.
long PssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  for (pid_t pid; in >> pid;) children.push_back(pid);
  // Children forked by other threads are listed under those threads.
  DIR* tasks = opendir(("/proc/" + std::to_string(parent) + "/task").c_str());
  while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == parent) continue;
    std::ifstream more("/proc/" + std::to_string(parent) + "/task/" + entry->d_name + "/children");
    for (pid_t pid; more >> pid;) children.push_back(pid);
  }
  if (tasks) closedir(tasks);
  return children;
}

void Memory(int count) {
  Frames f;
  for (int i = 0; i < count; ++i) {
    drelk::LaunchRequest r = True();
    r.executable = "/bin/sleep";
    r.args = {"60"};
    if (!f.processes.Launch(r).error.empty()) std::exit(1);
  }
  // The guards are this process's children; each program is its guard's child.
  std::vector<pid_t> guards, programs;
  f.PumpUntil([&] {
    guards = ChildrenOf(getpid());
    programs.clear();
    for (const pid_t guard : guards)
      for (const pid_t program : ChildrenOf(guard)) programs.push_back(program);
    return static_cast<int>(programs.size()) == count;
  });
  std::this_thread::sleep_for(200ms);  // the programs have settled past their exec
  long guardKiB = 0, programKiB = 0;
  for (const pid_t pid : guards) guardKiB += PssKiB(pid);
  for (const pid_t pid : programs) programKiB += PssKiB(pid);
  const double perGuard = guardKiB / 1024.0 / std::max<std::size_t>(1, guards.size());
  const double perProgram = programKiB / 1024.0 / std::max<std::size_t>(1, programs.size());
  std::printf("PSS per running child (%zu sleeps): guard %.3f MiB (goal 0.5)  | the program itself %.3f MiB  | "
              "ratio %.2f\n",
              guards.size(), perGuard, perProgram, perProgram > 0 ? perGuard / perProgram : 0.0);
  f.processes.Shutdown();
}

struct Burst {
  double seconds = 0;
  double worstFrameMs = 0;
  int frames = 0;
};

// `total` starts, `perFrame` a frame, in a loop paced at 60 Hz; `start` starts one, `pump`
// runs the frame's other work and answers how many have ended so far.
Burst RunBurst(int total, int perFrame, const std::function<bool()>& start, const std::function<int()>& pump) {
  Burst burst;
  const auto begin = Clock::now();
  auto frameStart = begin;
  int started = 0;
  while (pump() < total) {
    for (int i = 0; i < perFrame && started < total; ++i, ++started)
      if (!start()) std::exit(1);
    ++burst.frames;
    const auto next = frameStart + 16667us;
    if (Clock::now() < next) std::this_thread::sleep_until(next);
    const auto now = Clock::now();
    burst.worstFrameMs = std::max(burst.worstFrameMs, Ms(now - frameStart));
    frameStart = now;
    if (now - begin > 60s) break;
  }
  burst.seconds = Ms(Clock::now() - begin) / 1000;
  return burst;
}

// Sleeping processes beside the bench's own, as on a busy machine; ended with the object.
class Crowd {
 public:
  explicit Crowd(int count) {
    char name[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {name, seconds, nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid = -1;
      if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) break;
      pids_.push_back(pid);
    }
  }
  ~Crowd() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

void Bursts(int total, int perFrame, int extra) {
  Crowd crowd(extra);
  Frames f;
  const Burst service = RunBurst(
      total, perFrame, [&] { return f.processes.Launch(True()).error.empty(); },
      [&] {
        f.Pump();
        return f.exits;
      });
  int reaped = 0;
  const Burst bare = RunBurst(
      total, perFrame, [] { return BareSpawn("/bin/true") > 0; },
      [&] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) ++reaped;
        return reaped;
      });
  std::printf("%d short processes, %d a frame, %zu extra processes: %.2f s (goal 3), %d frames, worst frame %.1f ms "
              "(goal 250)  | posix_spawn %.2f s, worst frame %.1f ms  | ratio %.2f\n",
              total, perFrame, crowd.size(), service.seconds, service.frames, service.worstFrameMs, bare.seconds, bare.worstFrameMs,
              bare.seconds > 0 ? service.seconds / bare.seconds : 0.0);
}

struct EndCost {
  std::vector<double> close;   // a terminal's close, in ms on the calling thread
  std::vector<double> cancel;  // a cancel of a process on pipes
};

// A terminal and a process on pipes, each running sleep, closed and cancelled `rounds` times;
// each call timed on the thread that makes it (the frame loop's).
EndCost EndCosts(int rounds) {
  Frames f;
  EndCost cost;
  drelk::LaunchRequest sleep = True();
  sleep.executable = "/bin/sleep";
  sleep.args = {"60"};
  for (int i = 0; i < rounds; ++i) {
    const drelk::TerminalOpenResult opened = f.terminals.Open("bench", sleep, false, false);
    const drelk::LaunchResult launched = f.processes.Launch(sleep);
    if (!opened.error.empty() || !launched.error.empty()) {
      std::fprintf(stderr, "bench/process: a start failed: %s%s\n", opened.error.c_str(), launched.error.c_str());
      std::exit(1);
    }
    const int before = f.exits;
    const auto settled = Clock::now() + 50ms;  // the programs run
    f.PumpUntil([&] { return Clock::now() > settled; });
    auto start = Clock::now();
    f.terminals.Close("bench", opened.id);
    cost.close.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    f.processes.Cancel(launched.id, 0);
    cost.cancel.push_back(Ms(Clock::now() - start));
    if (!f.PumpUntil([&] { return f.exits >= before + 2; })) {
      std::fprintf(stderr, "bench/process: a closed terminal or a cancelled process did not end\n");
      std::exit(1);
    }
  }
  return cost;
}

void EndCosts() {
  const EndCost quiet = EndCosts(30);
  Crowd crowd(2000);
  const EndCost busy = EndCosts(30);
  for (const auto& [name, many, none] :
       {std::tuple<const char*, const std::vector<double>&, const std::vector<double>&>{"close of a terminal", busy.close,
                                                                                       quiet.close},
        std::tuple<const char*, const std::vector<double>&, const std::vector<double>&>{"cancel on pipes", busy.cancel,
                                                                                       quiet.cancel}}) {
    const double worst = *std::max_element(many.begin(), many.end());
    std::printf("%-19s on the calling thread, %zu extra processes: median %6.3f ms, worst %6.3f ms  | none: median "
                "%6.3f ms  | +%6.3f ms (goal 2)\n",
                name, crowd.size(), Median(many), worst, Median(none), Median(many) - Median(none));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  StartCost(rounds);
  Memory(20);
  Bursts(1000, 50, 0);
  Bursts(1000, 50, 2000);
  EndCosts();
  return 0;
}
