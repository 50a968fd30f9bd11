#include "services/git/GitIndex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include <git2/sys/errors.h>
#include <git2/sys/repository.h>

#include "services/git/GitRequestChecks.h"

namespace drelk {

namespace {

// A sparse index keeps whole folders outside the checkout as single entries, which libgit2
// cannot read (nor write back).
void CheckIndexRead(int code) {
  if (code >= 0) return;
  const git_error* last = git_error_last();
  if (last && last->message && std::string_view(last->message).find("'sdir'") != std::string_view::npos)
    throw std::runtime_error("A sparse index is not supported by built-in Git; use the git CLI");
  CheckGit(code);
}

// A writer's rename can meet a read half-way; the next read finds the whole file.
template <typename Read>
void ReadWithRetry(Read read) {
  if (read(false) >= 0) return;
  git_error_clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  CheckIndexRead(read(true));
}

}  // namespace

GitIndexPtr OpenIndex(git_repository* repository) {
  git_index* raw = nullptr;
  ReadWithRetry([&](bool) { return git_repository_index(&raw, repository); });
  return GitIndexPtr(raw);
}

void ReadIndexFile(git_index* index) {
  ReadWithRetry([&](bool again) { return git_index_read(index, again ? 1 : 0); });
}

GitIndexPtr NewInMemoryIndex() {
  git_index* raw = nullptr;
  CheckGit(git_index_new(&raw));
  return GitIndexPtr(raw);
}

bool IsIntentToAdd(const git_index_entry& entry) { return (entry.flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0; }

bool HasIntentToAdd(git_index* index) {
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index, i);
    if (entry && IsIntentToAdd(*entry)) return true;
  }
  return false;
}

bool IsSkipWorktree(const git_index_entry& entry) {
  return (entry.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

bool IsSkipWorktreePath(git_index* index, const char* path) {
  const git_index_entry* entry = path ? git_index_get_bypath(index, path, 0) : nullptr;
  return entry && IsSkipWorktree(*entry);
}

GitIndexPtr StagedEntriesOf(git_index* index) {
  GitIndexPtr staged = NewInMemoryIndex();
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index, i);
    if (!entry || git_index_entry_stage(entry) != 0 || IsIntentToAdd(*entry)) continue;
    CheckGit(git_index_add(staged.get(), entry));
  }
  return staged;
}

git_oid WriteStagedTree(git_index* index, git_repository* repository) {
  git_oid id;
  if (!HasIntentToAdd(index)) {
    CheckGit(git_index_write_tree(&id, index));
  } else {
    const GitIndexPtr staged = StagedEntriesOf(index);
    CheckGit(git_index_write_tree_to(&id, staged.get(), repository));
  }
  return id;
}

// The lock file only marks the index as taken, as for every git program. The entries are read
// from, and written to, a copy beside it (libgit2 writes a bound index to its own path), and the
// copy is renamed over the index while the lock is still held.
LockedIndex::LockedIndex(git_repository* repository)
    : repository_(repository),
      indexPath_(std::string(git_repository_path(repository)) + "index"),
      lockPath_(indexPath_ + ".lock"),
      workPath_(lockPath_ + ".new") {
  const int fd = ::open(lockPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) throw std::runtime_error("failed to lock file '" + lockPath_ + "' for writing");
    throw std::filesystem::filesystem_error("open", lockPath_, std::error_code(error, std::generic_category()));
  }
  ::close(fd);
  locked_ = true;
  try {
    namespace fs = std::filesystem;
    // Whatever a crashed writer left beside the lock is stale while the lock is ours.
    std::error_code ec;
    fs::remove(workPath_, ec);
    fs::remove(workPath_ + ".lock", ec);
    if (fs::exists(indexPath_)) {
      fs::copy_file(indexPath_, workPath_, fs::copy_options::overwrite_existing);
      // The index's own time, so that entries changed in the second it was written stay suspect.
      fs::last_write_time(workPath_, fs::last_write_time(indexPath_));
    }
    git_index* raw = nullptr;
    CheckIndexRead(git_index_open(&raw, workPath_.c_str()));
    index_.reset(raw);
    CheckGit(git_repository_set_index(repository_, index_.get()));
    bound_ = true;
  } catch (...) {
    Release();
    throw;
  }
}

LockedIndex::~LockedIndex() { Release(); }

void LockedIndex::Release() {
  // The repository loads its own index again when next asked for it.
  if (bound_) git_repository_set_index(repository_, nullptr);
  bound_ = false;
  index_.reset();
  std::error_code ec;
  std::filesystem::remove(workPath_, ec);
  if (locked_) ::unlink(lockPath_.c_str());
  locked_ = false;
}

void LockedIndex::Commit() {
  CheckGit(git_index_write(index_.get()));
  std::error_code ec;
  std::filesystem::rename(workPath_, indexPath_, ec);
  if (ec) throw std::filesystem::filesystem_error("rename", workPath_, indexPath_, ec);
  ::unlink(lockPath_.c_str());
  locked_ = false;
  // The copy's path is gone: later calls read the index that was just written.
  Release();
}

}  // namespace drelk
