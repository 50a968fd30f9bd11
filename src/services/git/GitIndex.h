#pragma once
// The index as the git CLI reads it: intent-to-add entries are placeholders, not staged
// content; a change to the index is made under index.lock, held from the read to the write, so
// that a command-line `git add` running at the same moment is never written over.
#include <string>

#include <git2.h>

#include "services/git/GitHandles.h"

namespace drelk {

// The repository's own index, as it last loaded it (loaded now if it never was, tried twice
// as ReadIndexFile does).
GitIndexPtr OpenIndex(git_repository* repository);
// Loads the index file again when it changed since the index last read it. A read that fails
// is tried once more, reading the file whole: a writer's rename can meet the read half-way,
// and a failed read leaves the index empty rather than as it was.
void ReadIndexFile(git_index* index);
// An empty index that lives in memory only (the library's constructor has changed its shape
// between releases; this is the one place that calls it).
GitIndexPtr NewInMemoryIndex();
bool IsIntentToAdd(const git_index_entry& entry);
bool HasIntentToAdd(git_index* index);
// A sparse checkout's entry outside the checked-out part: its work-tree file is absent by
// design, never a change.
bool IsSkipWorktree(const git_index_entry& entry);
bool IsSkipWorktreePath(git_index* index, const char* path);
// An in-memory index with the staged entries only: stage 0, without intent-to-add entries.
GitIndexPtr StagedEntriesOf(git_index* index);
// The tree of the staged entries, written to the repository's object database.
git_oid WriteStagedTree(git_index* index, git_repository* repository);

// The repository's index, read under index.lock. While it lives the repository's own index is
// this one, so every libgit2 call of the operation sees the same entries. Commit writes it and
// renames it over the index while the lock is held, then gives the repository its own index
// back; without Commit the lock is dropped and the index file stays as it was.
class LockedIndex {
 public:
  explicit LockedIndex(git_repository* repository);
  ~LockedIndex();
  LockedIndex(const LockedIndex&) = delete;
  LockedIndex& operator=(const LockedIndex&) = delete;
  git_index* get() const { return index_.get(); }
  void Commit();

 private:
  void Release();

  git_repository* repository_;
  std::string indexPath_;
  std::string lockPath_;
  std::string workPath_;
  GitIndexPtr index_;
  bool locked_ = false;
  bool bound_ = false;
};

}  // namespace drelk
