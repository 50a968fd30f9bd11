#include "services/git/GitWorkTreeScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitHeadTree.h"
#include "services/git/GitIndex.h"
#include "services/git/GitRepositoryCache.h"
#include "services/git/GitRequestChecks.h"

namespace drelk {
namespace {

constexpr std::size_t kDefaultThreshold = 4096;
constexpr std::size_t kMaxGroups = 8;
// Pieces per group at most: a folder above 1/(groups × this) of the entries is cut up.
constexpr std::size_t kPiecesPerGroup = 4;
constexpr int kMaxDepth = 16;

struct TestingSeams {
  std::mutex mutex;
  std::optional<std::size_t> threshold;
  std::optional<std::size_t> failingThread;
  std::vector<std::vector<std::string>> lastGroups;
};

TestingSeams& Seams() {
  static TestingSeams seams;
  return seams;
}

// One name inside a folder, as the index, HEAD and the disk know it.
struct Name {
  std::size_t weight = 0;
  bool file = false;    // a file (or link) of that name is tracked, in HEAD or on disk
  bool folder = false;  // a folder of that name holds tracked files, is in HEAD or on disk
  std::size_t first = 0, last = 0;  // the index entries below the folder
};

struct Piece {
  std::string path;
  bool file = false;
  bool folder = false;
  std::size_t weight = 0;
};

class Divider {
 public:
  Divider(git_repository* repository, git_index* index, std::size_t target)
      : repository_(repository), index_(index), target_(target) {}

  // The pieces of folder `prefix` ("" for the root, else ending in "/"), whose index entries
  // are [first, last) and whose HEAD tree is `head` (null when HEAD has no such folder).
  void Divide(const std::string& prefix, std::size_t first, std::size_t last, const git_tree* head, int depth,
              std::vector<Piece>& pieces) {
    std::map<std::string, Name> names;
    for (std::size_t i = first; i < last; ++i) {
      const std::string_view path = std::string_view(git_index_get_byindex(index_, i)->path).substr(prefix.size());
      const std::size_t slash = path.find('/');
      Name& name = names[std::string(path.substr(0, slash))];
      ++name.weight;
      if (slash == std::string_view::npos) {
        name.file = true;
      } else {
        // The entries below a folder follow one another (a file of the same name may not).
        if (!name.folder) name.first = i;
        name.folder = true;
        name.last = i + 1;
      }
    }
    // HEAD's names: a staged deletion is in neither the index nor the disk.
    const std::size_t count = head ? git_tree_entrycount(head) : 0;
    for (std::size_t i = 0; i < count; ++i) {
      const git_tree_entry* entry = git_tree_entry_byindex(head, i);
      Name& name = names[git_tree_entry_name(entry)];
      name.weight = std::max<std::size_t>(name.weight, 1);
      (git_tree_entry_type(entry) == GIT_OBJECT_TREE ? name.folder : name.file) = true;
    }
    ReadDisk(prefix, names);

    for (auto& [name, item] : names) {
      const std::string path = prefix + name;
      const bool heavy = item.folder && item.last > item.first && item.last - item.first > target_;
      if (!heavy || depth >= kMaxDepth || !IsRealFolder(path)) {
        pieces.push_back({path, item.file, item.folder, item.weight});
        continue;
      }
      if (item.file) pieces.push_back({path, true, false, 1});
      GitTreePtr subtree = Subtree(head, name);
      Divide(path + "/", item.first, item.last, subtree.get(), depth + 1, pieces);
    }
  }

 private:
  // The names on disk in the folder, untracked ones among them.
  void ReadDisk(const std::string& prefix, std::map<std::string, Name>& names) const {
    const std::string folder = std::string(git_repository_workdir(repository_)) + prefix;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    while (const dirent* item = ::readdir(listing)) {
      const std::string name = item->d_name;
      if (name == "." || name == ".." || (prefix.empty() && name == ".git")) continue;
      Name& top = names[name];
      top.weight = std::max<std::size_t>(top.weight, 1);
      if (item->d_type == DT_DIR || item->d_type == DT_UNKNOWN) top.folder = true;
      if (item->d_type != DT_DIR) top.file = true;
    }
    ::closedir(listing);
  }

  // Only a folder itself is cut up: a link to one is a file to the comparison, and its index
  // entries below it are then found by the whole piece.
  bool IsRealFolder(const std::string& path) const {
    const std::string full = std::string(git_repository_workdir(repository_)) + path;
    const int fd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  GitTreePtr Subtree(const git_tree* head, const std::string& name) const {
    if (!head) return nullptr;
    const git_tree_entry* entry = git_tree_entry_byname(head, name.c_str());
    if (!entry || git_tree_entry_type(entry) != GIT_OBJECT_TREE) return nullptr;
    git_tree* raw = nullptr;
    CheckGit(git_tree_lookup(&raw, repository_, git_tree_entry_id(entry)));
    return GitTreePtr(raw);
  }

  git_repository* repository_;
  git_index* index_;
  std::size_t target_;
};

// A folder is named with its "/": libgit2's index walk drops a bare "a" from the list once it
// passes "a-b", which sorts between "a" and "a/c".
void AddPathspec(const Piece& piece, std::vector<std::string>& group) {
  if (piece.file) group.push_back(piece.path);
  if (piece.folder) group.push_back(piece.path + "/");
}

std::thread StartScanThread(std::size_t number, std::function<void()> work) {
  {
    std::lock_guard guard(Seams().mutex);
    if (Seams().failingThread == number)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  return std::thread(std::move(work));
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
  ReadIndexFile(index.get());
  std::optional<std::size_t> thresholdOverride;
  {
    std::lock_guard guard(Seams().mutex);
    thresholdOverride = Seams().threshold;
  }
  const std::size_t threshold = thresholdOverride.value_or(kDefaultThreshold);
  const std::size_t entries = git_index_entrycount(index.get());
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t groups = std::min<std::size_t>(kMaxGroups, cores);
  if (groups < 2 || entries < threshold || git_index_has_conflicts(index.get())) return std::nullopt;

  // Pieces of at most about 1/(groups × 4) of the entries, then contiguous groups of them of
  // about equal weight.
  std::vector<Piece> pieces;
  GitTreePtr head = LookupHeadTree(repo);
  Divider(repo, index.get(), std::max<std::size_t>(1, entries / (groups * kPiecesPerGroup)))
      .Divide("", 0, entries, head.get(), 0, pieces);
  std::size_t total = 0;
  for (const Piece& piece : pieces) total += piece.weight;
  std::vector<std::vector<std::string>> names(1);
  std::size_t filled = 0;
  for (const Piece& piece : pieces) {
    if (filled >= total * names.size() / groups && names.size() < groups && !names.back().empty()) names.emplace_back();
    AddPathspec(piece, names.back());
    filled += piece.weight;
  }
  {
    std::lock_guard guard(Seams().mutex);
    Seams().lastGroups = names;
  }

  // One group gains nothing; a repository opened for this request alone has no peers kept.
  if (names.size() < 2) return std::nullopt;
  const std::vector<git_repository*> peers = CachedRepositoryPeers(repository, names.size());
  if (peers.empty()) return std::nullopt;
  std::vector<std::vector<std::string>> found(names.size());
  std::vector<std::exception_ptr> failures(names.size());
  std::vector<std::thread> threads;
  bool started = true;
  for (std::size_t g = 0; g < names.size() && started; ++g) {
    try {
      threads.push_back(StartScanThread(g, [&, g] {
        try {
          GitStringArray pathspec(names[g]);
          scan(peers[g], *pathspec.get(), found[g]);
        } catch (...) {
          failures[g] = std::current_exception();
        }
      }));
    } catch (...) {
      started = false;  // the threads that run are waited for; the whole comparison follows
    }
  }
  for (auto& thread : threads) thread.join();
  if (!started) return std::nullopt;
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
void SetGroupScanThresholdForTesting(std::optional<std::size_t> entries) {
  std::lock_guard guard(Seams().mutex);
  Seams().threshold = entries;
}

void SetScanThreadStartFailureForTesting(std::optional<std::size_t> thread) {
  std::lock_guard guard(Seams().mutex);
  Seams().failingThread = thread;
}

std::vector<std::vector<std::string>> LastScanGroupsForTesting() {
  std::lock_guard guard(Seams().mutex);
  return Seams().lastGroups;
}
}  // namespace git::testing

}  // namespace drelk
