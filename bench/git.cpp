// Times the built-in Git's status, log and work-tree diff against the git CLI on a generated
// repository (by default 20,000 tracked files in 200 folders, 30 commits, 40 files changed in
// the work tree and 10 untracked ones) and prints both medians and their ratio, alternating
// the two for each run. The first built-in request of each kind (the repository opened and its
// index read) is printed on its own line. A plain timed program, run by hand from a Release
// build; it needs git on the PATH.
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
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "services/git/GitCommandRunner.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs git with its output thrown away; false when it failed.
bool RunGit(const fs::path& cwd, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"git", "-C", cwd.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "git", &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void MustGit(const fs::path& cwd, const std::vector<std::string>& arguments) {
  if (!RunGit(cwd, arguments)) {
    std::fprintf(stderr, "bench/git: git %s failed\n", arguments.empty() ? "" : arguments[0].c_str());
    std::exit(1);
  }
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string FileText(int folder, int file, int revision) {
  std::string text;
  for (int line = 0; line < 24; ++line)
    text += "int value_" + std::to_string(folder) + "_" + std::to_string(file) + "_" + std::to_string(line) + " = " +
            std::to_string(line * 7 + revision) + ";\n";
  return text;
}

fs::path FilePath(const fs::path& repo, int folder, int file) {
  char name[64];
  std::snprintf(name, sizeof name, "d%03d/f%03d.c", folder, file);
  return repo / name;
}

// The repository under `root`: every file committed, then a history of small commits, then the
// work-tree changes that status and diff report.
fs::path Generate(const fs::path& root, int files) {
  const fs::path repo = root / "repo";
  const int folders = std::max(1, files / 100);
  for (int d = 0; d < folders; ++d) {
    fs::create_directories(FilePath(repo, d, 0).parent_path());
    for (int f = 0; f < files / folders; ++f) Write(FilePath(repo, d, f), FileText(d, f, 0));
  }
  MustGit(root, {"init", "-q", "-b", "main", repo.string()});
  MustGit(repo, {"add", "-A"});
  MustGit(repo, {"commit", "-q", "-m", "all files"});
  for (int c = 1; c <= 30; ++c) {
    Write(FilePath(repo, c % folders, c), FileText(c % folders, c, c));
    MustGit(repo, {"commit", "-q", "-a", "-m", "change " + std::to_string(c)});
  }
  for (int k = 0; k < 40; ++k) {
    const int d = (k * 37) % folders, f = (k * 13) % (files / folders);
    Write(FilePath(repo, d, f), FileText(d, f, 100 + k));
  }
  for (int k = 0; k < 10; ++k) Write(repo / ("untracked" + std::to_string(k) + ".txt"), "new\n");
  return repo;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Report(const char* label, double mine, double peer, double goal) {
  std::printf("%-34s drelk %8.4f s   git %8.4f s   ratio %5.2fx", label, mine, peer, mine / peer);
  if (goal > 0) std::printf(" (goal <= %.1fx)", goal);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int files = 20000, runs = 9;
  std::string keep;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--files") == 0 && k + 1 < argc) {
      files = std::max(100, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--runs") == 0 && k + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++k]));
    } else {
      std::fprintf(stderr, "usage: bench/git [--files N] [--runs N]\n");
      return 2;
    }
  }
  char pattern[] = "/tmp/drelk-bench-git-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  // Neither the user's git configuration nor the machine's: both sides read the same settings.
  fs::create_directories(root / "home");
  Write(root / "home/.gitconfig", "[user]\n\tname = Bench\n\temail = bench@drelk.invalid\n");
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);

  const auto generateStart = Clock::now();
  const fs::path repo = Generate(root, files);
  std::printf("repository of %d tracked files, 31 commits, 40 changed and 10 untracked files (made in %.1f s)\n",
              files, Seconds(generateStart));
  std::printf("median of %d alternated runs\n", runs);

  struct Case {
    const char* label;
    std::vector<std::string> drelk, cli;
    double goal;
  };
  const Case cases[] = {
      {"status", {"status"}, {"status", "--porcelain", "-b", "-uall"}, 1.5},
      {"diff (work tree)", {"diff"}, {"diff"}, 2.0},
      {"log (10 commits)", {"log"}, {"log", "-n", "10", "--format=%h %s"}, 0},
  };
  const auto drelkRun = [&](const std::vector<std::string>& arguments) {
    const auto start = Clock::now();
    const drelk::git::Result result = drelk::GitCommandRunner(arguments, repo.string(), nullptr, nullptr, nullptr);
    const double seconds = Seconds(start);
    if (!result.error.empty()) {
      std::fprintf(stderr, "bench/git: %s failed: %s\n", arguments[0].c_str(), result.error.c_str());
      std::exit(1);
    }
    return seconds;
  };
  const auto cliRun = [&](const std::vector<std::string>& arguments) {
    const auto start = Clock::now();
    MustGit(repo, arguments);
    return Seconds(start);
  };
  RunGit(repo, {"status", "--porcelain"});  // the file cache warm for both
  for (const Case& c : cases) {
    const double first = drelkRun(c.drelk);
    std::vector<double> mine, peer;
    for (int r = 0; r < runs; ++r) {
      peer.push_back(cliRun(c.cli));
      mine.push_back(drelkRun(c.drelk));
    }
    Report((std::string(c.label) + ", first request").c_str(), first, Median(peer), 0);
    Report(c.label, Median(mine), Median(peer), c.goal);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
