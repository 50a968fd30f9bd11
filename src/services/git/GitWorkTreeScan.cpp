#include "services/git/GitWorkTreeScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <unordered_map>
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
// What a file's piece is compared with: its index entry (a copy: the threads touch no library
// state) and HEAD's entry of that name.
struct FileSides {
  bool indexed = false;
  git_index_entry entry{};
  bool inHead = false;
  git_oid headId{};
  uint32_t headMode = 0;
};

struct Name {
  std::size_t weight = 0;
  bool file = false;    // a file (or link) of that name is tracked, in HEAD or on disk
  bool folder = false;  // a folder of that name holds tracked files, is in HEAD or on disk
  std::size_t first = 0, last = 0;  // the index entries below the folder
  FileSides sides;
};

// The names of one folder, and the order they came in: the index's first (nearly always in
// name order already), then HEAD's and the disk's others.
class Names {
 public:
  using Item = std::pair<const std::string, Name>;
  explicit Names(std::size_t expected) { map_.reserve(expected); }

  Name& At(std::string_view key) {
    const auto [at, added] = map_.try_emplace(std::string(key));
    if (added) order_.push_back(&*at);
    return at->second;
  }
  // Where the index's names end: later ones are sorted and merged in.
  void MarkIndexed() { indexed_ = order_.size(); }
  const std::vector<Item*>& Ordered() {
    const auto byName = [](const Item* a, const Item* b) { return a->first < b->first; };
    const auto middle = order_.begin() + static_cast<std::ptrdiff_t>(indexed_);
    if (std::is_sorted(order_.begin(), middle, byName)) {
      std::sort(middle, order_.end(), byName);
      std::inplace_merge(order_.begin(), middle, order_.end(), byName);
    } else {
      std::sort(order_.begin(), order_.end(), byName);
    }
    return order_;
  }

 private:
  std::unordered_map<std::string, Name> map_;
  std::vector<Item*> order_;
  std::size_t indexed_ = 0;
};

struct Piece {
  std::string path;
  bool file = false;
  bool folder = false;
  std::size_t weight = 0;
  FileSides sides;
};

// A name that is only a file everywhere (index, HEAD and disk) is compared here, by its stat
// data against its index entry, as the CLI's index preload does, rather than by a comparison
// of its own: each of those would list the whole folder again, and a folder of 20,000 files
// cut among the threads would be listed once per thread. Anything not plainly unchanged is
// reported; the request's own comparison then decides.
bool IsStatPiece(const Piece& piece) { return piece.file && !piece.folder; }

struct IndexStamp {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
};

// The folder of the pieces a thread looks at, open: each look is then one step, not a walk of
// the whole path.
class FolderHandle {
 public:
  explicit FolderHandle(std::string workdir) : workdir_(std::move(workdir)) {}
  ~FolderHandle() { Close(); }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // False when the file's folder cannot be opened (then the file counts as changed).
  bool Stat(const std::string& path, struct stat& info) {
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash + 1);
    if (fd_ < 0 || folder != folder_) {
      Close();
      folder_ = folder;
      fd_ = ::open((workdir_ + folder_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd_ < 0) return false;
    }
    return ::fstatat(fd_, path.c_str() + (slash == std::string::npos ? 0 : slash + 1), &info, AT_SYMLINK_NOFOLLOW) == 0;
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string workdir_;
  std::string folder_;
  int fd_ = -1;
};

bool MaybeChanged(FolderHandle& folder, const Piece& piece, const IndexStamp& stamp, bool staged) {
  const FileSides& sides = piece.sides;
  if (!sides.indexed) return true;  // untracked, or a staged deletion
  const git_index_entry& entry = sides.entry;
  if (staged && (!sides.inHead || sides.headMode != entry.mode || !git_oid_equal(&sides.headId, &entry.id)))
    return true;
  if ((entry.flags_extended & (GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE)) != 0) return true;
  if (entry.mode != GIT_FILEMODE_BLOB && entry.mode != GIT_FILEMODE_BLOB_EXECUTABLE && entry.mode != GIT_FILEMODE_LINK)
    return true;
  struct stat info {};
  if (!folder.Stat(piece.path, info)) return true;
  if (entry.mode == GIT_FILEMODE_LINK ? !S_ISLNK(info.st_mode) : !S_ISREG(info.st_mode)) return true;
  if (S_ISREG(info.st_mode) && ((info.st_mode & S_IXUSR) != 0) != (entry.mode == GIT_FILEMODE_BLOB_EXECUTABLE))
    return true;
  if (static_cast<uint32_t>(info.st_size) != entry.file_size || static_cast<uint32_t>(info.st_ino) != entry.ino)
    return true;
  if (info.st_mtim.tv_sec != entry.mtime.seconds || info.st_mtim.tv_nsec != entry.mtime.nanoseconds ||
      info.st_ctim.tv_sec != entry.ctime.seconds || info.st_ctim.tv_nsec != entry.ctime.nanoseconds)
    return true;
  // Racily clean: written in the same moment as the index, its content may differ unseen.
  return entry.mtime.seconds > stamp.seconds ||
         (entry.mtime.seconds == stamp.seconds && entry.mtime.nanoseconds >= stamp.nanoseconds);
}

IndexStamp StampOf(git_index* index) {
  struct stat info {};
  const char* path = git_index_path(index);
  if (!path || ::stat(path, &info) != 0) return {INT64_MIN, 0};  // every file counts as racy
  return {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

class Divider {
 public:
  Divider(git_repository* repository, git_index* index, std::size_t target, bool untracked)
      : repository_(repository), index_(index), target_(target), untracked_(untracked) {}

  // The pieces of folder `prefix` ("" for the root, else ending in "/"), whose index entries
  // are [first, last) and whose HEAD tree is `head` (null when HEAD has no such folder).
  void Divide(const std::string& prefix, std::size_t first, std::size_t last, const git_tree* head, int depth,
              std::vector<Piece>& pieces) {
    Names names(last - first + 16);
    Name* previous = nullptr;  // the entries below one folder follow one another
    std::string previousKey;
    for (std::size_t i = first; i < last; ++i) {
      const std::string_view path = std::string_view(git_index_get_byindex(index_, i)->path).substr(prefix.size());
      const std::size_t slash = path.find('/');
      const std::string_view key = path.substr(0, slash);
      if (!previous || key != previousKey) {
        previous = &names.At(key);
        previousKey = key;
      }
      Name& name = *previous;
      ++name.weight;
      if (slash == std::string_view::npos) {
        name.file = true;
        name.sides.indexed = true;
        name.sides.entry = *git_index_get_byindex(index_, i);
        name.sides.entry.path = nullptr;  // the copy outlives no reload; the piece has its path
      } else {
        // The entries below a folder follow one another (a file of the same name may not).
        if (!name.folder) name.first = i;
        name.folder = true;
        name.last = i + 1;
      }
    }
    names.MarkIndexed();
    // HEAD's names: a staged deletion is in neither the index nor the disk.
    const std::size_t count = head ? git_tree_entrycount(head) : 0;
    for (std::size_t i = 0; i < count; ++i) {
      const git_tree_entry* entry = git_tree_entry_byindex(head, i);
      Name& name = names.At(git_tree_entry_name(entry));
      name.weight = std::max<std::size_t>(name.weight, 1);
      (git_tree_entry_type(entry) == GIT_OBJECT_TREE ? name.folder : name.file) = true;
      name.sides.inHead = true;
      name.sides.headId = *git_tree_entry_id(entry);
      name.sides.headMode = static_cast<uint32_t>(git_tree_entry_filemode(entry));
    }
    // Without untracked files the disk adds nothing: a tracked name that became a folder
    // fails its file's stat comparison and is reported.
    if (untracked_) ReadDisk(prefix, names);

    // In name order, for the groups' contiguous ranges.
    for (Names::Item* named : names.Ordered()) {
      const std::string& name = named->first;
      Name& item = named->second;
      const std::string path = prefix + name;
      const bool heavy = item.folder && item.last > item.first && item.last - item.first > target_;
      if (!heavy || depth >= kMaxDepth || !IsRealFolder(path)) {
        pieces.push_back({path, item.file, item.folder, item.weight, item.sides});
        continue;
      }
      if (item.file) pieces.push_back({path, true, false, 1, item.sides});
      GitTreePtr subtree = Subtree(head, name);
      Divide(path + "/", item.first, item.last, subtree.get(), depth + 1, pieces);
    }
  }

 private:
  // The names on disk in the folder, untracked ones among them.
  void ReadDisk(const std::string& prefix, Names& names) const {
    const std::string folder = std::string(git_repository_workdir(repository_)) + prefix;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    while (const dirent* item = ::readdir(listing)) {
      const std::string name = item->d_name;
      if (name == "." || name == ".." || (prefix.empty() && name == ".git")) continue;
      Name& top = names.At(name);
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
  bool untracked_;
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
                                                             const GitScanGroup& scan, bool untracked,
                                                             bool staged) {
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
  GitTreePtr head = staged ? LookupHeadTree(repo) : nullptr;
  Divider(repo, index.get(), std::max<std::size_t>(1, entries / (groups * kPiecesPerGroup)), untracked)
      .Divide("", 0, entries, head.get(), 0, pieces);
  std::size_t total = 0;
  for (const Piece& piece : pieces) total += piece.weight;
  // Per group: the pathspec of its comparison, and the file pieces it compares by stat data.
  std::vector<std::vector<std::string>> names(1);
  std::vector<std::vector<const Piece*>> statPieces(1);
  std::size_t filled = 0;
  for (const Piece& piece : pieces) {
    if (filled >= total * names.size() / groups && names.size() < groups &&
        (!names.back().empty() || !statPieces.back().empty())) {
      names.emplace_back();
      statPieces.emplace_back();
    }
    if (IsStatPiece(piece))
      statPieces.back().push_back(&piece);
    else
      AddPathspec(piece, names.back());
    filled += piece.weight;
  }
  {
    std::lock_guard guard(Seams().mutex);
    Seams().lastGroups = names;
    for (std::size_t g = 0; g < names.size(); ++g)
      for (const Piece* piece : statPieces[g]) Seams().lastGroups[g].push_back(piece->path);
  }
  const std::string workdir = git_repository_workdir(repo);
  const IndexStamp stamp = StampOf(index.get());

  // One group gains nothing; a repository opened for this request alone has no peers kept.
  if (names.size() < 2) return std::nullopt;
  // A repository of its own only for a group with a comparison (none is opened, then read, for
  // a folder of files alone); one at least, which tells a kept repository from one that is not.
  std::vector<std::size_t> peerOf(names.size(), 0);
  std::size_t comparisons = 0;
  for (std::size_t g = 0; g < names.size(); ++g)
    if (!names[g].empty()) peerOf[g] = comparisons++;
  const std::vector<git_repository*> peers = CachedRepositoryPeers(repository, std::max<std::size_t>(1, comparisons));
  if (peers.empty()) return std::nullopt;
  std::vector<std::vector<std::string>> found(names.size());
  std::vector<std::exception_ptr> failures(names.size());
  std::vector<std::thread> threads;
  bool started = true;
  for (std::size_t g = 0; g < names.size() && started; ++g) {
    try {
      threads.push_back(StartScanThread(g, [&, g] {
        try {
          // An empty pathspec would mean the whole tree.
          if (!names[g].empty()) {
            GitStringArray pathspec(names[g]);
            scan(peers[peerOf[g]], *pathspec.get(), found[g]);
          }
          FolderHandle folder(workdir);
          for (const Piece* piece : statPieces[g])
            if (MaybeChanged(folder, *piece, stamp, staged)) found[g].push_back(piece->path);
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
