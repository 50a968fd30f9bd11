// Times seeker against plocate on one tree (by default /usr): the index build against
// updatedb writing its database, and wildcard and plain queries of names, case-insensitive,
// against whole plocate runs printing every match. Prints both medians of alternated runs and
// their ratio, with the match counts of both sides. A plain timed program, run by hand from a
// Release build; it needs plocate's updatedb and plocate on the PATH.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "seeker.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs the program with its output into `out` (or thrown away); false when it failed.
bool Run(std::vector<std::string> argv, std::string* out = nullptr) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  char name[] = "/tmp/drelk-bench-seeker-out-XXXXXX";
  const int fd = out ? mkstemp(name) : -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  if (fd >= 0) {
    out->clear();
    char buffer[4096];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out->append(buffer, std::size_t(n));
    close(fd);
    unlink(name);
  }
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Report(const std::string& label, double mine, double peer, const char* peerName, double goal) {
  std::printf("%-28s drelk %9.2f ms   %-8s %9.2f ms   ratio %5.2fx", label.c_str(), mine * 1e3, peerName, peer * 1e3,
              mine / peer);
  if (goal > 0) std::printf(" (goal <= %.1fx)", goal);
  std::printf("\n");
  std::fflush(stdout);
}

IndexStatus WaitBuilt(SeekerContext* context) {
  IndexStatus status{};
  do {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ss_status(context, &status);
  } while (status.status == 1);
  return status;
}

struct QueryRun {
  double seconds = 0;
  uint32_t matches = 0;
};

QueryRun Query(SeekerContext* context, const char* pattern) {
  const auto start = Clock::now();
  SeekerQuery* query = ss_query(context, pattern, 0, 0, 1000);
  QueryState state{};
  do {
    std::this_thread::yield();
    ss_query_poll(query, &state);
  } while (state.status == 0);
  QueryRun run{Seconds(start), state.matches};
  ss_query_destroy(query);
  if (state.status != 1) {
    std::fprintf(stderr, "bench/seeker: query %s ended with status %u\n", pattern, state.status);
    std::exit(1);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tree = "/usr";
  int runs = 9;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--tree") == 0 && k + 1 < argc) {
      tree = argv[++k];
    } else if (std::strcmp(argv[k], "--runs") == 0 && k + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++k]));
    } else {
      std::fprintf(stderr, "usage: bench/seeker [--tree FOLDER] [--runs N]\n");
      return 2;
    }
  }
  char folder[] = "/tmp/drelk-bench-seeker-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const fs::path root = folder;
  const std::string cache = (root / "seeker.cache").string(), db = (root / "plocate.db").string();
  // Nothing pruned and nothing checked at query time: both sides index and answer the same.
  const std::vector<std::string> updatedb = {"updatedb",     "-U",           tree,  "-o", db, "--prunefs", "",
                                             "--prunenames", "",             "--prunepaths", "", "--prune-bind-mounts",
                                             "no",           "-l",           "no"};
  SeekerContext* context = ss_create();
  // Both walks once before timing, so that both find the tree's folders in the cache.
  if (!Run(updatedb) || ss_start(context, tree.c_str(), cache.c_str(), 1) != 1 || WaitBuilt(context).status != 2) {
    std::fprintf(stderr, "bench/seeker: the first builds failed (is plocate installed?)\n");
    return 1;
  }
  IndexStatus built{};
  ss_status(context, &built);
  std::string count;
  Run({"plocate", "-d", db, "-c", "/"}, &count);
  std::printf("tree %s: drelk %u entries, plocate %s", tree.c_str(), built.entries, count.c_str());
  std::printf("median of %d alternated runs\n", runs);

  std::vector<double> mine, peer;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    if (!Run(updatedb)) return 1;
    peer.push_back(Seconds(start));
    start = Clock::now();
    ss_start(context, tree.c_str(), cache.c_str(), 1);
    if (WaitBuilt(context).status != 2) return 1;
    mine.push_back(Seconds(start));
  }
  Report("build", Median(mine), Median(peer), "updatedb", 1.0);

  struct Case {
    const char* pattern;
    double goal;
  };
  const Case cases[] = {{"*.so.*", 2.0}, {"*.h", 2.0}, {"lib*.so", 2.0}, {"python", 0}, {"libc", 0}, {"zzzz", 0}};
  for (const Case& c : cases) {
    const std::vector<std::string> plocate = {"plocate", "-d", db, "-i", "-b", c.pattern};
    std::vector<std::string> counted = plocate;
    counted.insert(counted.begin() + 1, "-c");
    Run(counted, &count);
    uint32_t matches = 0;
    mine.clear();
    peer.clear();
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      Run(plocate);
      peer.push_back(Seconds(start));
      const QueryRun run = Query(context, c.pattern);
      mine.push_back(run.seconds);
      matches = run.matches;
    }
    char label[96];
    std::snprintf(label, sizeof label, "query %s (%u / %lu)", c.pattern, matches, std::strtoul(count.c_str(), nullptr, 10));
    Report(label, Median(mine), Median(peer), "plocate", c.goal);
  }
  ss_destroy(context);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
