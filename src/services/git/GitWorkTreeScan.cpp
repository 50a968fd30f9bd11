#include "services/git/GitWorkTreeScan.h"

#include <dirent.h>

#include <algorithm>
#include <exception>
#include <map>
#include <string_view>
#include <thread>

#include <git2/sys/errors.h>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitIndex.h"
#include "services/git/GitRepositoryCache.h"

namespace drelk {
namespace {

constexpr std::size_t kDefaultThreshold = 4096;
constexpr std::size_t kMaxGroups = 4;

std::optional<std::size_t>& ThresholdOverride() {
  static std::optional<std::size_t> threshold;
  return threshold;
}

struct TopLevel {
  std::size_t weight = 0;
  bool file = false;    // a file (or link) of that name is tracked or on disk
  bool folder = false;  // a folder of that name holds tracked files or is on disk
};

// Index entries per top-level name, plus the names on disk at the root (untracked ones).
std::map<std::string, TopLevel> TopLevelNames(git_repository* repository, git_index* index) {
  std::map<std::string, TopLevel> names;
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index, i);
    const std::string_view path(entry->path);
    const std::size_t slash = path.find('/');
    TopLevel& name = names[std::string(path.substr(0, slash))];
    ++name.weight;
    (slash == std::string_view::npos ? name.file : name.folder) = true;
  }
  if (DIR* folder = ::opendir(git_repository_workdir(repository))) {
    while (const dirent* item = ::readdir(folder)) {
      const std::string name = item->d_name;
      if (name == "." || name == ".." || name == ".git") continue;
      TopLevel& top = names[name];
      top.weight = std::max<std::size_t>(top.weight, 1);
      if (item->d_type == DT_DIR || item->d_type == DT_UNKNOWN) top.folder = true;
      if (item->d_type != DT_DIR) top.file = true;
    }
    ::closedir(folder);
  }
  return names;
}

// A folder is named with its "/": libgit2's index walk drops a bare "a" from the list once it
// passes "a-b", which sorts between "a" and "a/c".
void AddPathspec(const std::string& name, const TopLevel& top, std::vector<std::string>& group) {
  if (top.file) group.push_back(name);
  if (top.folder) group.push_back(name + "/");
}

}  // namespace

void AddDeltaPaths(const git_diff_delta* delta, std::vector<std::string>& paths) {
  if (!delta) return;
  if (delta->old_file.path) paths.emplace_back(delta->old_file.path);
  if (delta->new_file.path) paths.emplace_back(delta->new_file.path);
}

std::optional<std::vector<std::string>> ScanWorkTreeInGroups(const WorkingRepository& repository,
                                                             const GitScanGroup& scan) {
  git_repository* repo = repository.get();
  GitIndexPtr index = OpenIndex(repo);
  CheckGit(git_index_read(index.get(), 0));
  const std::size_t threshold = ThresholdOverride().value_or(kDefaultThreshold);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t groups = std::min<std::size_t>(kMaxGroups, cores);
  if (groups < 2 || git_index_entrycount(index.get()) < threshold || git_index_has_conflicts(index.get()))
    return std::nullopt;

  // Contiguous groups of top-level names of about equal weight.
  const auto tops = TopLevelNames(repo, index.get());
  std::size_t total = 0;
  for (const auto& [name, top] : tops) total += top.weight;
  std::vector<std::vector<std::string>> names(1);
  std::size_t filled = 0;
  for (const auto& [name, top] : tops) {
    if (filled >= total * names.size() / groups && names.size() < groups && !names.back().empty()) names.emplace_back();
    AddPathspec(name, top, names.back());
    filled += top.weight;
  }

  // One group gains nothing; a repository opened for this request alone has no peers kept.
  if (names.size() < 2) return std::nullopt;
  const std::vector<git_repository*> peers = CachedRepositoryPeers(repository, names.size());
  if (peers.empty()) return std::nullopt;
  std::vector<std::vector<std::string>> found(names.size());
  std::vector<std::exception_ptr> failures(names.size());
  std::vector<std::thread> threads;
  for (std::size_t g = 0; g < names.size(); ++g) {
    threads.emplace_back([&, g] {
      try {
        GitStringArray pathspec(names[g]);
        scan(peers[g], *pathspec.get(), found[g]);
      } catch (...) {
        failures[g] = std::current_exception();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  ThrowIfGitCancelled();

  std::vector<std::string> paths;
  for (auto& group : found) paths.insert(paths.end(), group.begin(), group.end());
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

namespace git::testing {
void SetGroupScanThresholdForTesting(std::optional<std::size_t> entries) { ThresholdOverride() = entries; }
}  // namespace git::testing

}  // namespace drelk
