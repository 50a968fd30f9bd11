// Times the built-in Git's status, log and work-tree diff against the git CLI on generated
// repositories (by default 20,000 tracked files, 30 commits, 40 files changed in the work tree
// and 10 untracked ones) and prints both medians and their ratio, alternating the two for each
// run. Four layouts of the same number of files: 200 folders of 100 files; every file under
// one top-level folder (200 sub-folders); and a tree shaped like a system's include folder,
// 72 % of it under one folder whose sub-folders are of very unequal sizes, the rest in top-level
// files and smaller folders; and every file directly in one folder. The first built-in request of each kind (the repository opened
// and its index read) is printed on its own line. A plain timed program, run by hand from a
// Release build; it needs git on the PATH.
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

std::string FileText(std::size_t file, int revision) {
  std::string text;
  for (int line = 0; line < 24; ++line)
    text += "int value_" + std::to_string(file) + "_" + std::to_string(line) + " = " +
            std::to_string(line * 7 + revision) + ";\n";
  return text;
}

std::string Numbered(const char* stem, int number) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%03d", stem, number);
  return name;
}

// `count` split into `parts` sizes falling off as 1/(k+1), largest first, none empty.
std::vector<int> UnequalSizes(int count, int parts) {
  double sum = 0;
  for (int k = 0; k < parts; ++k) sum += 1.0 / (k + 1);
  std::vector<int> sizes(parts, 1);
  int left = count - parts;
  for (int k = 0; k < parts && left > 0; ++k) {
    const int more = std::min(left, static_cast<int>(left * (1.0 / (k + 1)) / sum) + 1);
    sizes[k] += more;
    left -= more;
    sum -= 1.0 / (k + 1);
  }
  sizes[0] += left;
  return sizes;
}

// `count` files below `folder`: in sub-folders of at most 100, those of a folder above 400
// files one level deeper again.
void AddFiles(const std::string& folder, int count, std::vector<std::string>& paths) {
  if (count <= 100) {
    for (int f = 0; f < count; ++f) paths.push_back(folder + Numbered("f", f) + ".h");
    return;
  }
  const int parts = std::min(40, (count + 99) / 100);
  const auto sizes = UnequalSizes(count - 20, parts);
  for (int f = 0; f < 20; ++f) paths.push_back(folder + Numbered("f", f) + ".h");
  for (int k = 0; k < parts; ++k) AddFiles(folder + Numbered("s", k) + "/", sizes[k], paths);
}

struct Layout {
  const char* name;
  std::vector<std::string> (*paths)(int files);
};

std::vector<std::string> Folders(int files) {
  std::vector<std::string> paths;
  const int folders = std::max(1, files / 100);
  for (int d = 0; d < folders; ++d)
    for (int f = 0; f < files / folders; ++f) paths.push_back(Numbered("d", d) + "/" + Numbered("f", f) + ".c");
  return paths;
}

std::vector<std::string> OneFolder(int files) {
  std::vector<std::string> paths;
  for (const auto& path : Folders(files)) paths.push_back("src/" + path);
  return paths;
}

std::vector<std::string> Flat(int files) {
  std::vector<std::string> paths;
  for (int f = 0; f < files; ++f) paths.push_back("src/" + Numbered("f", f) + ".c");
  return paths;
}

std::vector<std::string> IncludeLike(int files) {
  std::vector<std::string> paths;
  const int big = files * 72 / 100, top = files * 8 / 100;
  AddFiles("platform/", big, paths);
  for (int f = 0; f < top; ++f) paths.push_back(Numbered("h", f) + ".h");
  const auto sizes = UnequalSizes(files - big - top, 30);
  for (int k = 0; k < 30; ++k) AddFiles(Numbered("lib", k) + "/", sizes[k], paths);
  return paths;
}

const Layout kLayouts[] = {
    {"200 folders", Folders},
    {"one folder", OneFolder},
    {"include-like tree", IncludeLike},
    {"flat folder", Flat},
};

// The repository `name` under `root`: every file committed, then a history of small commits,
// then the work-tree changes that status and diff report (half the untracked files at the
// root, half beside the first tracked file, inside the largest folder).
fs::path Generate(const fs::path& root, const std::string& name, const std::vector<std::string>& paths) {
  const fs::path repo = root / name;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    fs::create_directories((repo / paths[i]).parent_path());
    Write(repo / paths[i], FileText(i, 0));
  }
  MustGit(root, {"init", "-q", "-b", "main", repo.string()});
  MustGit(repo, {"add", "-A"});
  MustGit(repo, {"commit", "-q", "-m", "all files"});
  const std::size_t n = paths.size();
  for (int c = 1; c <= 30; ++c) {
    const std::size_t i = (static_cast<std::size_t>(c) * 613) % n;
    Write(repo / paths[i], FileText(i, c));
    MustGit(repo, {"commit", "-q", "-a", "-m", "change " + std::to_string(c)});
  }
  for (int k = 0; k < 40; ++k) {
    const std::size_t i = (static_cast<std::size_t>(k) * 487 + 11) % n;
    Write(repo / paths[i], FileText(i, 100 + k));
  }
  const fs::path inner = (repo / paths[0]).parent_path();
  for (int k = 0; k < 10; ++k) Write((k < 5 ? repo : inner) / ("untracked" + std::to_string(k) + ".txt"), "new\n");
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
  std::string only;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--files") == 0 && k + 1 < argc) {
      files = std::max(100, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--runs") == 0 && k + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--layout") == 0 && k + 1 < argc) {
      only = argv[++k];
    } else {
      std::fprintf(stderr, "usage: bench/git [--files N] [--runs N] [--layout folders|one|include|flat]\n");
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
  for (const Layout& layout : kLayouts) {
    if (!only.empty() && std::string(layout.name).find(only) == std::string::npos) continue;
    const auto generateStart = Clock::now();
    const auto paths = layout.paths(files);
    const fs::path repo = Generate(root, std::to_string(&layout - kLayouts), paths);
    std::size_t largest = 0;
    {
      std::vector<std::size_t> perTop;
      std::string last;
      for (const auto& path : paths) {
        const std::string top = path.substr(0, path.find('/'));
        if (perTop.empty() || top != last) perTop.push_back(0);
        ++perTop.back();
        last = top;
      }
      largest = *std::max_element(perTop.begin(), perTop.end());
    }
    std::printf("\n%s: %zu tracked files (%.1f %% under the largest top-level name), 31 commits, 40 changed and 10 "
                "untracked files (made in %.1f s)\n",
                layout.name, paths.size(), 100.0 * static_cast<double>(largest) / static_cast<double>(paths.size()),
                Seconds(generateStart));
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
      // The history is the same in every layout; it is timed once.
      if (c.goal == 0 && &layout != kLayouts && only.empty()) continue;
      const double first = drelkRun(c.drelk);
      std::vector<double> mine, peer;
      for (int r = 0; r < runs; ++r) {
        peer.push_back(cliRun(c.cli));
        mine.push_back(drelkRun(c.drelk));
      }
      Report((std::string(c.label) + ", first request").c_str(), first, Median(peer), 0);
      Report(c.label, Median(mine), Median(peer), c.goal);
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
