/*
 * Produces the output of the diff, log and show commands with libgit2 and hands it to
 * AppendGitOutput piece by piece. A request's paths become a literal path filter, the library
 * builds a diff from it, and WriteDiffLine receives the patch line by line. The work-tree diff
 * needs the most care: it may first scan for changed paths, then merges the index's diff, the
 * intent-to-add files and the conflicted paths into one path order. Filters, callback payloads and
 * deltas are borrowed pointers, so their owners must outlive the calls that use them.
 */
#include "services/git/GitHistory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <vector>

#include <git2/sys/errors.h>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHeadTree.h"
#include "services/git/GitIndex.h"
#include "services/git/GitWorkTreeEncoding.h"
#include "services/git/GitWorkTreeScan.h"

namespace drelk {
namespace {

// Travels through libgit2 as the callback's void pointer: prefix goes in, and error brings back
// the text of an exception that can't cross the library.
struct PrintPayload {
  std::string error;
  std::string prefix;
};

git_diff_options DiffOptions(const GitStringArray& pathspec) {
  git_diff_options options;
  CheckGit(git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION));
  // Paths are taken literally, so "a[1].txt" means that one file and isn't a pattern.
  options.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  options.ignore_submodules = GIT_SUBMODULE_IGNORE_UNSPECIFIED;
  // This copies only the pointer and the count. The GitStringArray passed in must outlive the
  // returned options and any copy of them.
  options.pathspec = *pathspec.get();
  options.context_lines = 3;
  options.interhunk_lines = 0;
  return options;
}

// A header path field names the prefixed file only when the path itself begins with the
// prefix; "a/java/src/x" stays as it is for the prefix "src/". Each field is rewritten once.
void StripHeaderPrefix(std::string& header, const std::string& prefix) {
  const auto stripAt = [&](std::string& line, std::size_t at) {
    if (at != std::string::npos && line.compare(at, prefix.size(), prefix) == 0) line.erase(at, prefix.size());
  };
  std::string result;
  for (std::size_t start = 0; start < header.size();) {
    std::size_t end = header.find('\n', start);
    // The newline stays with its line, and a last line without one runs to the end of the text.
    end = end == std::string::npos ? header.size() : end + 1;
    std::string line = header.substr(start, end - start);
    start = end;
    if (line.rfind("diff --git a/", 0) == 0) {
      // 13 is the length of "diff --git a/". With the prefix "src/", "diff --git a/src/x b/src/x"
      // first loses the old side's prefix; the search for " b/" then runs on the shortened line,
      // which ends as "diff --git a/x b/x".
      stripAt(line, 13);
      const std::size_t b = line.find(" b/", 13);
      stripAt(line, b == std::string::npos ? b : b + 3);
    } else {
      for (const char* field : {"--- a/", "+++ b/", "rename from ", "rename to ", "copy from ", "copy to "}) {
        if (line.rfind(field, 0) == 0) {
          stripAt(line, std::char_traits<char>::length(field));
          break;
        }
      }
    }
    result += line;
  }
  header = std::move(result);
}

// A sparse checkout leaves its skip-worktree files out of the work tree on purpose: they are
// no change (libgit2 reports the missing ones as deleted); nor is a file whose text is the
// same through its working-tree encoding. `payload` is a SkipContext.
struct SkipContext {
  git_index* index;  // the compared index
  EncodingVerdicts* verdicts;
};

// libgit2 calls this before it adds a delta: a positive result leaves the delta out, 0 keeps it.
int SkipSparseEntries(const git_diff*, const git_diff_delta* delta, const char*, void* payload) {
  const auto& skip = *static_cast<const SkipContext*>(payload);
  if (IsSkipWorktreePath(skip.index, delta->old_file.path)) return 1;
  // Only a modified file has text on both sides to compare through the encoding; added and deleted
  // files are kept as they are.
  if (delta->status != GIT_DELTA_MODIFIED) return 0;
  return UnchangedThroughEncoding(skip.index, delta->old_file.path, skip.verdicts) ? 1 : 0;
}

GitObjectPtr RevParse(git_repository* repository, const std::string& revision) {
  git_object* raw = nullptr;
  CheckGit(git_revparse_single(&raw, repository, revision.c_str()));
  return GitObjectPtr(raw);
}

}  // namespace

std::string FormatGitDate(const git_signature& signature) {
  const int offset = signature.when.offset;
  // The offset is added to the time and the sum formatted as if it were UTC, which gives the
  // author's wall clock whatever the zone of this machine. Time 0 with offset -210 becomes -12600,
  // printed as 1969-12-31T20:30:00-03:30.
  const std::time_t local = static_cast<std::time_t>(signature.when.time) + static_cast<std::time_t>(offset) * 60;
  std::tm parts{};
  gmtime_r(&local, &parts);
  char date[32] = {};
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
  char zone[16] = {};
  const int minutes = std::abs(offset);
  // The sign comes from the offset and not from the hours, so -30 prints as "-00:30" and doesn't
  // lose its minus.
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return std::string(date) + zone;
}

GitDiffPtr DiffCommitToParent(git_repository* repository, git_commit* commit, const git_strarray* pathspec) {
  git_tree* rawTree = nullptr;
  CheckGit(git_commit_tree(&rawTree, commit));
  GitTreePtr tree(rawTree);
  // The parent tree stays null for a root commit, and libgit2 then compares with an empty tree, so
  // every file shows as added. A merge is compared with its first parent only.
  GitTreePtr parentTree;
  if (git_commit_parentcount(commit) > 0) {
    git_commit* rawParent = nullptr;
    CheckGit(git_commit_parent(&rawParent, commit, 0));
    GitCommitPtr parent(rawParent);
    git_tree* rawParentTree = nullptr;
    CheckGit(git_commit_tree(&rawParentTree, parent.get()));
    parentTree.reset(rawParentTree);
  }
  git_diff_options options;
  CheckGit(git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION));
  options.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  options.ignore_submodules = GIT_SUBMODULE_IGNORE_UNSPECIFIED;
  if (pathspec) options.pathspec = *pathspec;
  options.context_lines = 3;
  options.interhunk_lines = 0;
  git_diff* diff = nullptr;
  CheckGit(git_diff_tree_to_tree(&diff, repository, parentTree.get(), tree.get(), &options));
  return GitDiffPtr(diff);
}

namespace {

bool IsEmptyBlob(const git_oid& id) {
  // The id is parsed once, on the first call, and kept for later ones.
  static const git_oid empty = [] {
    git_oid id{};
    git_oid_fromstr(&id, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    return id;
  }();
  return git_oid_equal(&id, &empty) != 0;
}

// The file header of an empty file added or deleted ends at its index line, as git prints it:
// with no hunk to follow there are no "---" and "+++" lines.
void DropPathLinesOfEmptyFile(const git_diff_delta& delta, std::string& header) {
  // Mode 0 marks the side on which the file doesn't exist. An empty file that only changes its
  // mode has a mode on both sides and keeps its header.
  const bool added = delta.old_file.mode == 0 && IsEmptyBlob(delta.new_file.id);
  const bool deleted = delta.new_file.mode == 0 && IsEmptyBlob(delta.old_file.id);
  if (!added && !deleted) return;
  const std::size_t at = header.find("\n--- ");
  // Erasing starts after the newline that ends the index line, so that line stays whole. Both path
  // lines must be there, otherwise nothing is removed.
  if (at != std::string::npos && header.find("\n+++ ", at + 1) != std::string::npos) header.erase(at + 1);
}

}  // namespace

int WriteDiffLine(const git_diff_delta* delta, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  auto* print = static_cast<PrintPayload*>(payload);
  // An exception must not unwind through the C library that calls this. Its message is stored in
  // the payload and GIT_EUSER ends the printing; the caller throws it again once the library has
  // returned.
  try {
    std::string text;
    // For these three kinds the origin is the very character a patch shows: space, plus or minus.
    // Headers arrive as finished text, and their origin codes must not be printed.
    if (line->origin == GIT_DIFF_LINE_CONTEXT || line->origin == GIT_DIFF_LINE_ADDITION ||
        line->origin == GIT_DIFF_LINE_DELETION)
      text += line->origin;
    // The content isn't terminated by a zero byte, so its length has to be used.
    std::string content(line->content, line->content_len);
    if (line->origin == GIT_DIFF_LINE_FILE_HDR && delta) DropPathLinesOfEmptyFile(*delta, content);
    if (line->origin == GIT_DIFF_LINE_FILE_HDR && !print->prefix.empty()) StripHeaderPrefix(content, print->prefix);
    text += content;
    AppendGitOutput(text);
    return 0;
  } catch (const std::exception& error) {
    print->error = error.what();
    return GIT_EUSER;
  }
}

void PrintDiff(git_diff* diff, bool withStat, const std::string& headerPrefix) {
  if (withStat) {
    git_diff_stats* rawStats = nullptr;
    CheckGit(git_diff_get_stats(&rawStats, diff));
    GitPtr<git_diff_stats, git_diff_stats_free> stats(rawStats);
    git_buf buffer = GIT_BUF_INIT;
    const int rc = git_diff_stats_to_buf(&buffer, stats.get(), GIT_DIFF_STATS_FULL, 80);
    // The git_buf has no owning handle. The text is copied and the buffer disposed of before
    // CheckGit gets the result, so a failure there can't leak it.
    std::string text = rc == 0 && buffer.ptr ? std::string(buffer.ptr, buffer.size) : std::string();
    git_buf_dispose(&buffer);
    CheckGit(rc);
    AppendGitOutput(text);
  }
  PrintPayload payload{{}, headerPrefix};
  const int rc = git_diff_print(diff, GIT_DIFF_FORMAT_PATCH, WriteDiffLine, &payload);
  // The stored message is looked at first, because rc would only say that the callback stopped the
  // printing.
  if (!payload.error.empty()) throw std::runtime_error(payload.error);
  CheckGit(rc);
}

namespace {

using GitPathspecPtr = GitPtr<git_pathspec, git_pathspec_free>;

// The request's paths as a matcher; null when the request names none (the whole tree).
GitPathspecPtr RequestPathspec(const GitStringArray& pathspec) {
  git_pathspec* rawSpec = nullptr;
  if (!pathspec.strings().empty()) CheckGit(git_pathspec_new(&rawSpec, pathspec.get()));
  return GitPathspecPtr(rawSpec);
}

// The conflicted paths the request selects, in index (path) order.
std::vector<std::string> ConflictedPaths(git_index* index, const GitStringArray& pathspec) {
  std::vector<std::string> paths;
  if (!git_index_has_conflicts(index)) return paths;
  GitPathspecPtr spec = RequestPathspec(pathspec);
  git_index_conflict_iterator* rawIterator = nullptr;
  CheckGit(git_index_conflict_iterator_new(&rawIterator, index));
  GitPtr<git_index_conflict_iterator, git_index_conflict_iterator_free> iterator(rawIterator);
  for (;;) {
    const git_index_entry* sides[3] = {};
    // The sides are ancestor, ours and theirs, and a side without the file is null. A file that
    // both branches added has no ancestor, for example, so the path is taken from the first side
    // present.
    const int rc = git_index_conflict_next(&sides[0], &sides[1], &sides[2], iterator.get());
    if (rc == GIT_ITEROVER) {
      git_error_clear();
      break;
    }
    CheckGit(rc);
    const git_index_entry* any = sides[0] ? sides[0] : sides[1] ? sides[1] : sides[2];
    if (!any) continue;
    if (spec && git_pathspec_matches_path(spec.get(), GIT_PATHSPEC_NO_GLOB, any->path) != 1) continue;
    // Equal neighbours are dropped. The index order is kept because PrintDiffWithUnmerged searches
    // this list by bisection and merges it with the deltas.
    if (paths.empty() || paths.back() != any->path) paths.emplace_back(any->path);
  }
  return paths;
}

void PrintPatch(git_diff* diff, std::size_t at, const std::string& headerPrefix) {
  git_patch* raw = nullptr;
  CheckGit(git_patch_from_diff(&raw, diff, at));
  GitPtr<git_patch, git_patch_free> patch(raw);
  // The library can report success and still give no patch, as for an unmodified file.
  if (!patch) return;
  PrintPayload payload{{}, headerPrefix};
  const int rc = git_patch_print(patch.get(), WriteDiffLine, &payload);
  if (!payload.error.empty()) throw std::runtime_error(payload.error);
  CheckGit(rc);
}

// The new side names the delta where it has a path. Sorting, replacing and merging all use this
// one name, so they agree on where a delta belongs.
const char* DeltaPath(const git_diff_delta* delta) {
  return delta->new_file.path ? delta->new_file.path : delta->old_file.path;
}

// The work-tree files of the intent-to-add entries the request selects, as new files, the way
// git shows them: against an index without those entries, where each is untracked. Null when
// there are none. A missing file has no delta here; the index's own diff shows it deleted.
GitDiffPtr IntentToAddToWorkdir(git_repository* repository, git_index* index, const GitStringArray& pathspec,
                                const git_diff_options& base) {
  if (!HasIntentToAdd(index)) return nullptr;
  GitPathspecPtr spec = RequestPathspec(pathspec);
  std::vector<std::string> paths;
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index, i);
    if (!entry || !IsIntentToAdd(*entry)) continue;
    if (spec && git_pathspec_matches_path(spec.get(), GIT_PATHSPEC_NO_GLOB, entry->path) != 1) continue;
    paths.emplace_back(entry->path);
  }
  // This return is needed for correctness too: an empty filter would select the whole tree instead
  // of nothing.
  if (paths.empty()) return nullptr;
  GitIndexPtr staged = StagedEntriesOf(index);
  GitStringArray selected(std::move(paths));
  // The copy keeps the caller's notify callback and payload, so sparse and encoded files are still
  // judged against the original index and not the reduced one.
  git_diff_options options = base;
  // The flags replace those of the request: untracked files must be reported here, with their
  // content, even when the request didn't ask for them.
  options.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                  GIT_DIFF_SHOW_UNTRACKED_CONTENT;
  options.pathspec = *selected.get();
  git_diff* raw = nullptr;
  CheckGit(git_diff_index_to_workdir(&raw, repository, staged.get(), &options));
  return GitDiffPtr(raw);
}

// Names one delta together with the diff it comes from, since a patch is made from a diff and a
// position in it. All of it is borrowed, so both diffs must outlive the list.
struct DeltaAt {
  git_diff* diff;
  std::size_t at;
  const git_diff_delta* delta;
};

// The deltas of the index's diff and of the intent-to-add diff in one path order; an
// intent-to-add delta takes the place of the index's delta of the same path.
std::vector<DeltaAt> DeltasInPathOrder(git_diff* diff, git_diff* intentToAdd) {
  std::vector<DeltaAt> deltas;
  std::vector<std::string> replaced;
  const std::size_t added = intentToAdd ? git_diff_num_deltas(intentToAdd) : 0;
  for (std::size_t i = 0; i < added; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(intentToAdd, i);
    // Other statuses are left to the index's own diff and must not replace anything there.
    if (delta->status != GIT_DELTA_UNTRACKED) continue;
    replaced.emplace_back(DeltaPath(delta));
    deltas.push_back({intentToAdd, i, delta});
  }
  // The binary search below needs a sorted list.
  std::sort(replaced.begin(), replaced.end());
  const std::size_t count = diff ? git_diff_num_deltas(diff) : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    if (!std::binary_search(replaced.begin(), replaced.end(), std::string(DeltaPath(delta))))
      deltas.push_back({diff, i, delta});
  }
  // Bytes are compared as unsigned values, just as std::string does it in PrintDiffWithUnmerged;
  // the two orders must match for the merge there to work. If the index's diff has b and d and the
  // other has b, the result is the intent-to-add b, then d.
  std::stable_sort(deltas.begin(), deltas.end(), [](const DeltaAt& a, const DeltaAt& b) {
    return std::strcmp(DeltaPath(a.delta), DeltaPath(b.delta)) < 0;
  });
  return deltas;
}

// The work-tree files of the conflicted paths against their stage-2 entries ("ours"), as one
// diff; a path without that side has no delta.
GitDiffPtr OursToWorkdir(git_repository* repository, git_index* index, const std::vector<std::string>& paths,
                         const git_diff_options& base) {
  // The entries go into an index in memory, so the repository's own index and its conflicts stay
  // as they are.
  GitIndexPtr ours = NewInMemoryIndex();
  for (const auto& path : paths) {
    const git_index_entry* entry = git_index_get_bypath(index, path.c_str(), 2);
    if (!entry) continue;
    git_index_entry staged = *entry;
    // The stage sits in two bits of the flags. Clearing them turns stage 2 into stage 0, for
    // example 0x2005 into 0x0005, so the diff sees an ordinary tracked file and no conflict.
    staged.flags &= static_cast<uint16_t>(~GIT_INDEX_ENTRY_STAGEMASK);
    CheckGit(git_index_add(ours.get(), &staged));
  }
  GitStringArray oursSpec(paths);
  git_diff_options options = base;
  // Untracked files are not asked for, which is why a path missing from this index gives no delta
  // even if the file exists.
  options.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  options.pathspec = *oursSpec.get();
  git_diff* raw = nullptr;
  CheckGit(git_diff_index_to_workdir(&raw, repository, ours.get(), &options));
  return GitDiffPtr(raw);
}

// A diff where conflicted paths are named as unmerged, in path order with the other changes;
// for the work tree each is followed by its change against our side.
void PrintDiffWithUnmerged(git_repository* repository, git_index* index, const std::vector<DeltaAt>& deltas,
                           const std::vector<std::string>& unmerged, const git_diff_options& options, bool cached,
                           const std::string& headerPrefix) {
  GitDiffPtr ours;
  if (!cached && !unmerged.empty()) ours = OursToWorkdir(repository, index, unmerged, options);
  const auto isUnmerged = [&](const char* path) {
    return path && std::binary_search(unmerged.begin(), unmerged.end(), std::string(path));
  };
  // This position is shared by all calls of printChangesBefore, so the deltas are walked through
  // once, in step with the unmerged paths.
  std::size_t next = 0;
  const auto printChangesBefore = [&](const std::string* limit) {
    for (; next < deltas.size(); ++next) {
      const git_diff_delta* delta = deltas[next].delta;
      const char* path = DeltaPath(delta);
      // Returning without moving on keeps this delta for the next call. With deltas a, c, e and
      // unmerged b, c the output is: patch a, the line for b, the line for c, patch e. The delta
      // of c is passed over below because its path is unmerged.
      if (limit && path && std::string(path) > *limit) return;
      if (isUnmerged(path) || isUnmerged(delta->old_file.path)) continue;
      PrintPatch(deltas[next].diff, deltas[next].at, headerPrefix);
    }
  };
  for (const auto& path : unmerged) {
    printChangesBefore(&path);
    // Only a path that begins with the prefix is shortened, the same rule the patch headers
    // follow.
    const bool strip = !headerPrefix.empty() && path.compare(0, headerPrefix.size(), headerPrefix) == 0;
    AppendGitOutput("* Unmerged path " + (strip ? path.substr(headerPrefix.size()) : path) + "\n");
    if (!ours) continue;
    const std::size_t oursCount = git_diff_num_deltas(ours.get());
    for (std::size_t i = 0; i < oursCount; ++i) {
      const char* oursPath = DeltaPath(git_diff_get_delta(ours.get(), i));
      if (oursPath && path == oursPath) PrintPatch(ours.get(), i, headerPrefix);
    }
  }
  // Without a limit this prints the changes that sort after the last unmerged path.
  printChangesBefore(nullptr);
}

}  // namespace

void RunGitDiff(const WorkingRepository& repository, const GitArguments& arguments) {
  git_repository* repo = repository.get();
  GitStringArray pathspec(ToRepositoryPaths(repository, arguments.paths));
  git_diff_options options = DiffOptions(pathspec);
  if (!arguments.cached && arguments.include_untracked)
    options.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
  GitIndexPtr index = OpenIndex(repo);
  ReadIndexFile(index.get());  // a kept repository's index may be older than the file
  git_diff* raw = nullptr;
  GitDiffPtr intentToAdd;
  // The scan's answers for encoded files, reused by the request's own comparison.
  EncodingVerdicts verdicts;
  // libgit2 keeps the address of this object in the options, so it is declared out here, where it
  // outlives every comparison that uses them.
  SkipContext skip{index.get(), &verdicts};
  if (arguments.cached) {
    // The tree is null before the first commit, and all staged files then show as added.
    GitTreePtr head = LookupHeadTree(repo);
    // Intent-to-add entries are not staged content.
    GitIndexPtr staged = HasIntentToAdd(index.get()) ? StagedEntriesOf(index.get()) : nullptr;
    CheckGit(git_diff_tree_to_index(&raw, repo, head.get(), staged ? staged.get() : index.get(), &options));
  } else {
    options.notify_cb = SkipSparseEntries;
    options.payload = &skip;
    // On a large tree, a threaded scan finds the changed paths and only those are compared.
    std::optional<std::vector<std::string>> changed;
    if (pathspec.strings().empty()) {
      const git_diff_options scanOptions = options;
      changed = ScanWorkTreeInGroups(
          repository,
          [&scanOptions, &verdicts](git_repository* peer, const git_strarray& group, std::vector<std::string>& paths) {
            // Each peer repository opens its own index, and the skip context must point to that
            // one. Only the verdicts are shared between the groups.
            GitIndexPtr peerIndex = OpenIndex(peer);
            ReadIndexFile(peerIndex.get());
            git_diff_options groupOptions = scanOptions;
            groupOptions.pathspec = group;
            SkipContext groupSkip{peerIndex.get(), &verdicts};
            groupOptions.payload = &groupSkip;
            git_diff* rawDiff = nullptr;
            CheckGit(git_diff_index_to_workdir(&rawDiff, peer, peerIndex.get(), &groupOptions));
            GitDiffPtr diff(rawDiff);
            const std::size_t count = git_diff_num_deltas(diff.get());
            for (std::size_t i = 0; i < count; ++i) AddDeltaPaths(git_diff_get_delta(diff.get(), i), paths);
          },
          arguments.include_untracked, false);
    }
    intentToAdd = IntentToAddToWorkdir(repo, index.get(), pathspec, options);
    // An empty path list would mean the whole tree.
    if (changed && changed->empty() && !intentToAdd) return;
    GitStringArray changedPaths(changed ? *changed : std::vector<std::string>{});
    // The narrowed filter goes into a copy, because options still serves the unmerged paths below
    // with the request's own filter.
    git_diff_options treeOptions = options;
    if (changed) treeOptions.pathspec = *changedPaths.get();
    // With an empty scan result only intent-to-add files are left to show. The comparison is
    // skipped and raw stays null, which DeltasInPathOrder accepts.
    if (!changed || !changed->empty()) CheckGit(git_diff_index_to_workdir(&raw, repo, index.get(), &treeOptions));
  }
  GitDiffPtr diff(raw);
  const std::string prefix = arguments.relative ? repository.prefix : std::string();
  const std::vector<std::string> unmerged = ConflictedPaths(index.get(), pathspec);
  // The plain printing is enough when nothing has to be merged in. A cached diff comes here
  // whenever the selected paths have no conflict, as it never fills intentToAdd.
  if (unmerged.empty() && !intentToAdd) return PrintDiff(diff.get(), false, prefix);
  PrintDiffWithUnmerged(repo, index.get(), DeltasInPathOrder(diff.get(), intentToAdd.get()), unmerged, options,
                        arguments.cached, prefix);
}

void RunGitLog(const WorkingRepository& repository, const GitArguments& arguments) {
  git_repository* repo = repository.get();
  GitObjectPtr start = RevParse(repo, arguments.revision);
  git_revwalk* rawWalk = nullptr;
  CheckGit(git_revwalk_new(&rawWalk, repo));
  GitRevwalkPtr walk(rawWalk);
  // Children come before their parents, and the commit time decides where that rule leaves a
  // choice.
  CheckGit(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME));
  CheckGit(git_revwalk_push(walk.get(), git_object_id(start.get())));
  GitStringArray pathspec(ToRepositoryPaths(repository, arguments.paths));
  const bool filtered = !pathspec.strings().empty();

  uint64_t written = 0, skipped = 0;
  git_oid id;
  while (written < arguments.max_count) {
    // Tested for every commit visited, as a path filter can pass over many commits without writing
    // a line.
    ThrowIfGitCancelled();
    const int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) {
      git_error_clear();
      break;
    }
    CheckGit(rc);
    git_commit* rawCommit = nullptr;
    CheckGit(git_commit_lookup(&rawCommit, repo, &id));
    GitCommitPtr commit(rawCommit);
    // The filter runs before the skip count, so skip and max_count both count matching commits
    // only. With skip 2 and max_count 3, the third, fourth and fifth match are written.
    if (filtered && git_diff_num_deltas(DiffCommitToParent(repo, commit.get(), pathspec.get()).get()) == 0) continue;
    if (skipped < arguments.skip) {
      ++skipped;
      continue;
    }
    const std::string full = ObjectIdText(id);
    const char* summary = git_commit_summary(commit.get());
    const std::string subject = summary ? summary : "";
    if (arguments.log_nul_format) {
      const git_signature* author = git_commit_author(commit.get());
      // The zero is added as a character. As the string literal "\0" it would add nothing, since
      // such a literal reads as empty. A record is five fields, each closed by a zero byte: full
      // id, seven-digit id, author, date and subject.
      std::string record = full + '\0' + full.substr(0, 7) + '\0';
      record += std::string(author->name ? author->name : "") + '\0';
      record += FormatGitDate(*author) + '\0';
      record += subject + '\0';
      AppendGitOutput(record);
    } else {
      AppendGitOutput(full.substr(0, 7) + " " + subject + "\n");
    }
    ++written;
  }
}

void RunGitShow(const WorkingRepository& repository, const GitArguments& arguments) {
  git_repository* repo = repository.get();
  GitObjectPtr object = RevParse(repo, arguments.revision);
  git_commit* rawCommit = nullptr;
  // The id must be that of a commit; a revision that names a tree or a file's content fails here.
  CheckGit(git_commit_lookup(&rawCommit, repo, git_object_id(object.get())));
  GitCommitPtr commit(rawCommit);
  if (!arguments.empty_format && !arguments.name_status) {
    const git_signature* author = git_commit_author(commit.get());
    const git_signature* committer = git_commit_committer(commit.get());
    const char* message = git_commit_message_raw(commit.get());
    AppendGitOutput("commit " + ObjectIdText(*git_commit_id(commit.get())) + "\nAuthor: " + author->name + " <" +
                    author->email + ">\nAuthorDate: " + FormatGitDate(*author) + "\nCommit: " + committer->name +
                    " <" + committer->email + ">\nCommitDate: " + FormatGitDate(*committer) + "\n\n" +
                    (message ? message : "") + "\n");
  }
  GitStringArray pathspec(ToRepositoryPaths(repository, arguments.paths));
  GitDiffPtr diff = DiffCommitToParent(repo, commit.get(), pathspec.get());
  if (arguments.name_status) {
    // A modified file prints as "M", tab, path, newline, or with zero bytes in place of both the
    // tab and the newline, so that unusual characters in a path can't be mistaken for separators.
    const char separator = arguments.nul_terminated ? '\0' : '\t';
    const char end = arguments.nul_terminated ? '\0' : '\n';
    const std::size_t count = git_diff_num_deltas(diff.get());
    for (std::size_t i = 0; i < count; ++i) {
      const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
      const char* path = delta->status == GIT_DELTA_DELETED ? delta->old_file.path : delta->new_file.path;
      std::string line(1, git_diff_status_char(delta->status));
      line += separator;
      line += path ? path : "";
      line += end;
      AppendGitOutput(line);
    }
    return;
  }
  // The empty prefix keeps the paths in the headers relative to the repository's root. The
  // statistics come before the patch unless the empty format was asked for.
  PrintDiff(diff.get(), !arguments.empty_format, std::string());
}

}  // namespace drelk
