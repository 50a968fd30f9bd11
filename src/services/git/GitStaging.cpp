/*
 * Stages and unstages chosen paths in the repository's index, and prints one side of a conflicted
 * file. Staging works in two passes: CheckStageable looks at the whole selection, and only then
 * are entries changed in a LockedIndex. Unstaging and removal share RemoveIndexEntries, which
 * takes the entry out and, for unstaging, puts HEAD's back. In both cases Commit comes after the
 * loop, so an exception on a later path skips the write. StageOrUnstageAll builds its path list
 * from a libgit2 status and hands it to the same two functions, with the request prefix emptied
 * meanwhile.
 */
#include "services/git/GitStaging.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <git2.h>
#include <git2/sys/errors.h>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitHeadTree.h"
#include "services/git/GitIndex.h"
#include "services/git/GitWorkTreeEncoding.h"

namespace drelk {
namespace {

// What lies at a path in the work tree. Regular is the remainder: whatever exists and is neither a
// link nor a directory, so a pipe or device counts as Regular too.
enum class FileKind { Missing, Directory, Link, Regular };

// The file itself, links not followed.
FileKind Examine(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec) {
    // ENOTDIR means that a parent has become a file: with a now a plain file, a/b is gone and its
    // staged entry should be removed. Other errors, such as a denied search permission, must not
    // pass for a deletion and are thrown.
    if (ec.value() == ENOENT || ec.value() == ENOTDIR) return FileKind::Missing;
    throw std::filesystem::filesystem_error("symlink_status", path, ec);
  }
  // Absence may be reported through the type as well as through the error code, so both are
  // tested.
  if (status.type() == std::filesystem::file_type::not_found) return FileKind::Missing;
  if (std::filesystem::is_symlink(status)) return FileKind::Link;
  if (std::filesystem::is_directory(status)) return FileKind::Directory;
  return FileKind::Regular;
}

std::filesystem::path WorkPath(git_repository* repository, const std::string& path) {
  const char* workdir = git_repository_workdir(repository);
  return std::filesystem::path(workdir ? workdir : "") / path;
}

// The value of a string attribute, or false when it is unset, set without a value or absent.
bool StringAttribute(git_repository* repository, const std::string& path, const char* name, std::string& value) {
  const char* raw = nullptr;
  // The attribute files of the work tree are consulted first, then those in the index.
  CheckGit(git_attr_get(&raw, repository, GIT_ATTR_CHECK_FILE_THEN_INDEX, path.c_str(), name));
  if (git_attr_value(raw) != GIT_ATTR_VALUE_STRING) return false;
  // Copied because the text belongs to libgit2's attribute storage, not to the caller.
  value = raw;
  return true;
}

// How many equal characters at the start of a line count as a conflict marker, from 1 to 7. Longer
// sizes need no longer test, since a marker of 20 characters also begins with 7: size 4 gives 4,
// size 20 gives 7, and a value that is not all digits gives 7. Zero also becomes 7, because a
// length of zero would match every line.
std::size_t MarkerLength(git_repository* repository, const std::string& path) {
  std::string value;
  if (!StringAttribute(repository, path, "conflict-marker-size", value) || value.empty() ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 7;
  const uint64_t size = ParseGitNumber(value, 65536);
  return size >= 1 && size <= 6 ? static_cast<std::size_t>(size) : 7;
}

// Throws if a line starts with at least the given number of one marker character. Whatever follows
// is not examined, so with length 7 a line of ten equals signs matches as well.
void RequireNoConflictMarkers(const std::filesystem::path& file, const std::string& path, std::size_t length) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read conflicted file before staging");
  std::string line;
  while (true) {
    ThrowIfGitCancelled();
    // The loop ends both at the end of the file and on a read error; the test of bad() below tells
    // them apart, so that a partly read file does not pass as resolved.
    if (!std::getline(in, line)) break;
    for (const char mark : {'<', '|', '=', '>'}) {
      if (line.size() >= length && std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(length),
                                                [mark](char c) { return c == mark; }))
        throw std::runtime_error("Unresolved conflict markers remain in " + path +
                                 ". Resolve and save the file before staging.");
    }
  }
  if (in.bad()) throw std::runtime_error("Cannot read conflicted file before staging");
}

// Every check of one path before anything is staged.
void CheckStageable(git_repository* repository, git_index* index, const std::string& path) {
  // Its file is left out of the work tree on purpose; staging what is there would delete it.
  if (IsSkipWorktreePath(index, path.c_str()))
    throw std::runtime_error(path + " is outside the sparse checkout; stage it with the git CLI (git add --sparse)");
  // Only a string value names a filter driver. An attribute that is absent, unset or set without a
  // value lets the path through.
  std::string filter;
  if (StringAttribute(repository, path, "filter", filter))
    throw std::runtime_error("External clean filters (including Git LFS) are not supported by built-in staging");
  std::string encoding;
  if (StringAttribute(repository, path, "working-tree-encoding", encoding))
    throw std::runtime_error("Working-tree encodings (" + encoding +
                             ") are not supported by built-in staging; stage " + path + " with external Git");
  const auto file = WorkPath(repository, path);
  const FileKind kind = Examine(file);
  if (kind == FileKind::Directory) throw std::runtime_error("Directory/submodule staging is not supported; select a file");
  const git_index_entry* ancestor = nullptr;
  const git_index_entry* ours = nullptr;
  const git_index_entry* theirs = nullptr;
  const int rc = git_index_conflict_get(&ancestor, &ours, &theirs, index, path.c_str());
  // Not found is the ordinary case here: the path has no conflict. The error is cleared so that it
  // does not linger as the last libgit2 error.
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return;
  }
  CheckGit(rc);
  // Markers are looked for only in a conflicted regular file. A missing file resolves the conflict
  // by deletion, and a link is not opened, since that would read its target.
  if (kind == FileKind::Regular) RequireNoConflictMarkers(file, path, MarkerLength(repository, path));
}

}  // namespace

void RunGitShowConflict(const WorkingRepository& repository, const GitArguments& arguments) {
  const auto paths = ToRepositoryPaths(repository, arguments.paths);
  if (paths.size() != 1) throw std::runtime_error("Select one conflicted file");
  const auto& stage = arguments.stage;
  if (stage != "base" && stage != "ours" && stage != "theirs")
    throw std::runtime_error("Choose conflict stage base, ours or theirs");
  GitIndexPtr index = OpenIndex(repository.get());
  // In the order git_index_conflict_get fills them: ancestor, ours, theirs. A side without the
  // file stays null. The entries belong to the index, which has to stay open until side has been
  // used.
  const git_index_entry* sides[3] = {};
  // Here a path without a conflict is an error, unlike in CheckStageable, because there is no side
  // to show.
  CheckGit(git_index_conflict_get(&sides[0], &sides[1], &sides[2], index.get(), paths[0].c_str()));
  // The stage name was checked above, so the last branch can only mean theirs.
  const git_index_entry* side = sides[stage == "base" ? 0 : stage == "ours" ? 1 : 2];
  if (!side) throw std::runtime_error("Conflict version is absent (deleted or not present in this side)");
  // A submodule entry holds a commit id of another repository, so the blob lookup below could not
  // find it.
  if (side->mode == GIT_FILEMODE_COMMIT) throw std::runtime_error("Submodule conflict: resolve the submodule separately");
  git_blob* raw = nullptr;
  CheckGit(git_blob_lookup(&raw, repository.get(), &side->id));
  GitBlobPtr blob(raw);
  if (git_blob_is_binary(blob.get())) throw std::runtime_error("Binary conflict version cannot be read as text");
  const auto size = git_blob_rawsize(blob.get());
  // The size is tested before the content is copied; exactly 1048576 bytes still pass.
  if (size > static_cast<git_object_size_t>(kGitMaxConflictSideBytes)) throw std::runtime_error("Conflict version exceeds 1 MiB");
  // An empty side is a valid answer and prints nothing.
  if (size > 0)
    AppendGitOutput(std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())), static_cast<std::size_t>(size)));
}

void RunGitAdd(const WorkingRepository& repository, const std::vector<std::string>& requested) {
  const auto paths = ToRepositoryPaths(repository, requested);
  if (paths.empty()) throw std::runtime_error("Select an individual file");
  git_repository* repo = repository.get();
  LockedIndex index(repo);
  // The whole selection is checked before the first entry changes, so a bad last path is reported
  // before any file is hashed.
  for (const auto& path : paths) CheckStageable(repo, index.get(), path);
  for (const auto& path : paths) {
    // The kind is examined again, and the state on disk decides: a file that exists is added, a
    // missing one has its deletion staged.
    if (Examine(WorkPath(repo, path)) != FileKind::Missing) {
      int ignored = 0;
      CheckGit(git_ignore_path_is_ignored(&ignored, repo, path.c_str()));
      // Ignore rules hold back only files without a normal (stage 0) entry. A file that is already
      // tracked can be staged even if a rule matches it.
      if (ignored && !git_index_get_bypath(index.get(), path.c_str(), 0))
        throw std::runtime_error("Selected file is ignored");
      // Writes the file's content as a blob and replaces the entry; for a conflicted path this
      // also ends the conflict.
      CheckGit(git_index_add_bypath(index.get(), path.c_str()));
    } else {
      // Either call may find nothing, and that is accepted: a conflicted path has no stage 0
      // entry, and an ordinary deletion has no conflict.
      CheckGitOrNotFound(git_index_remove_bypath(index.get(), path.c_str()));
      CheckGitOrNotFound(git_index_conflict_remove(index.get(), path.c_str()));
    }
  }
  // The last point at which a cancelled request still leaves the index unwritten.
  ThrowIfGitCancelled();
  index.Commit();
}

namespace {

// Unstaging puts HEAD's entry back; removing from the index leaves the path out of it, so that
// the next commit deletes it. A path HEAD lacks is simply no longer in the index either way.
void RemoveIndexEntries(const WorkingRepository& repository, const std::vector<std::string>& requested,
                        bool restoreHead) {
  const auto paths = ToRepositoryPaths(repository, requested);
  if (paths.empty()) throw std::runtime_error("Select an individual file");
  git_repository* repo = repository.get();
  LockedIndex index(repo);
  GitTreePtr head = LookupHeadTree(repo);
  for (const auto& path : paths) {
    // A sparse checkout's entry stays out of the work tree once HEAD's entry is back; taken out
    // of the index, the next commit would delete a file the work tree never showed.
    const bool sparse = IsSkipWorktreePath(index.get(), path.c_str());
    if (sparse && !restoreHead)
      throw std::runtime_error(path + " is outside the sparse checkout; remove it with the git CLI (git rm --sparse)");
    // The old entry goes first in both modes. The sparse flag had to be read before this, because
    // it is stored in the entry being removed.
    CheckGitOrNotFound(git_index_remove_bypath(index.get(), path.c_str()));
    // Without a HEAD tree there is nothing to restore, so the removal is the whole result.
    if (!head) continue;
    git_tree_entry* raw = nullptr;
    const int rc = git_tree_entry_bypath(&raw, head.get(), path.c_str());
    // HEAD lacks the path, as with a newly added file: it stays out of the index.
    if (rc == GIT_ENOTFOUND) {
      git_error_clear();
      continue;
    }
    CheckGit(rc);
    GitPtr<git_tree_entry, git_tree_entry_free> entry(raw);
    // Tested for removal too, which is why HEAD is looked up in both modes. The throw comes before
    // Commit, so the removal above is not written.
    if (git_tree_entry_type(entry.get()) == GIT_OBJECT_TREE) throw std::runtime_error("Select an individual file");
    if (!restoreHead) continue;
    // Only path, mode and id are filled in. With size and times at zero, the entry does not match
    // the file on disk, so a later status has to compare contents.
    git_index_entry restored{};
    restored.path = path.c_str();
    restored.mode = git_tree_entry_filemode(entry.get());
    restored.id = *git_tree_entry_id(entry.get());
    // A fresh entry would lack the flag, and the file left out of the work tree would then show as
    // deleted.
    if (sparse) restored.flags_extended = GIT_INDEX_ENTRY_SKIP_WORKTREE;
    CheckGit(git_index_add(index.get(), &restored));
  }
  ThrowIfGitCancelled();
  index.Commit();
}

}  // namespace

void RunGitUnstage(const WorkingRepository& repository, const std::vector<std::string>& paths) {
  RemoveIndexEntries(repository, paths, true);
}

void RunGitRemoveCached(const WorkingRepository& repository, const std::vector<std::string>& paths) {
  RemoveIndexEntries(repository, paths, false);
}

void StageOrUnstageAll(WorkingRepository& repository, bool unstage, bool requestFolderOnly) {
  GitIndexPtr index = OpenIndex(repository.get());
  // The status below is taken with GIT_STATUS_OPT_NO_REFRESH and does not reload the index, so it
  // is read from disk here first.
  ReadIndexFile(index.get());
  git_status_options options;
  CheckGit(git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION));
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Untracked directories are expanded into their files, because CheckStageable refuses a
  // directory. Ignored files are not requested.
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS | GIT_STATUS_OPT_NO_REFRESH;
  git_status_list* raw = nullptr;
  CheckGit(git_status_list_new(&raw, repository.get(), &options));
  GitStatusListPtr list(raw);
  std::vector<std::string> paths;
  const std::size_t count = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    // Unstaging looks at what differs between HEAD and the index, staging at what differs between
    // the index and the work tree. The side is null when it has no change, so a file that is only
    // staged is passed over by staging.
    const git_diff_delta* change = unstage ? entry->head_to_index : entry->index_to_workdir;
    if (!change) continue;
    // Outside a sparse checkout's cone the absent files are no deletions.
    if (!unstage && IsSkipWorktreePath(index.get(), change->old_file.path)) continue;
    // Nor is a file whose text is unchanged through its working-tree encoding, which staging
    // could not take.
    if (!unstage && change->status == GIT_DELTA_MODIFIED && UnchangedThroughEncoding(index.get(), change->old_file.path))
      continue;
    // The two names are usually the same; the repeats are dropped after sorting.
    for (const char* path : {change->old_file.path, change->new_file.path})
      if (path) paths.emplace_back(path);
  }
  if (requestFolderOnly && !repository.prefix.empty()) {
    // With prefix src/, src/a.c stays and lib/b.c is dropped.
    const std::string& prefix = repository.prefix;
    paths.erase(std::remove_if(paths.begin(), paths.end(),
                               [&](const std::string& p) { return p.compare(0, prefix.size(), prefix) != 0; }),
                paths.end());
  }
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  if (paths.empty()) {
    AppendGitOutput("No changes.\n");
    return;
  }
  // The listed paths are relative to the work-tree root; the prefix comes back however the
  // operation ends.
  struct RestorePrefix {
    WorkingRepository& repository;
    std::string prefix;
    // Runs on a throw as well, for instance when one path fails its check and the whole batch is
    // refused.
    ~RestorePrefix() { repository.prefix = std::move(prefix); }
  } restore{repository, std::exchange(repository.prefix, std::string())};
  // Both functions convert their paths as request paths; the empty prefix keeps these relative to
  // the root.
  if (unstage)
    RunGitUnstage(repository, paths);
  else
    RunGitAdd(repository, paths);
}

}  // namespace drelk
