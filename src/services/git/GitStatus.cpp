/*
 * Prints the short status: a branch line, then two letters and a path for each visible change.
 * WorkTreeStatus gets the libgit2 status list, either directly or limited to paths that a first
 * scan found changed. VisibleStatus then strips work-tree changes that are not real ones, both
 * during that scan and again when RunGitStatus collects its lines. The encoding verdicts are
 * passed through both steps. The index must be read before a list is made, because the lists are
 * told not to refresh it.
 */
#include "services/git/GitStatus.h"

#include <algorithm>
#include <stdexcept>

#include <git2.h>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitIndex.h"
#include "services/git/GitWorkTreeEncoding.h"
#include "services/git/GitWorkTreeScan.h"

namespace drelk {
namespace {

// The order matters when several bits are set. A staged rename with edited content carries both
// the renamed and the modified bit and must give R, since RunGitStatus prints the old and new
// names only for R.
char IndexLetter(unsigned status) {
  if (status & GIT_STATUS_INDEX_NEW) return 'A';
  if (status & GIT_STATUS_INDEX_DELETED) return 'D';
  if (status & GIT_STATUS_INDEX_RENAMED) return 'R';
  if (status & GIT_STATUS_INDEX_TYPECHANGE) return 'T';
  if (status & GIT_STATUS_INDEX_MODIFIED) return 'M';
  return ' ';
}

// The untracked bit has no letter here; RunGitStatus handles it by itself.
char WorkTreeLetter(unsigned status) {
  if (status & GIT_STATUS_WT_DELETED) return 'D';
  if (status & GIT_STATUS_WT_TYPECHANGE) return 'T';
  if (status & GIT_STATUS_WT_MODIFIED) return 'M';
  return ' ';
}

// Prefers the new name, so a renamed file is known by its present path. Returns null for a missing
// delta.
const char* PathOf(const git_diff_delta* delta) {
  if (!delta) return nullptr;
  return delta->new_file.path ? delta->new_file.path : delta->old_file.path;
}

// Which sides of a conflict the index holds: ancestor 1, ours 2, theirs 4.
std::string ConflictCode(git_repository* repository, const std::string& path) {
  GitIndexPtr index = OpenIndex(repository);
  const git_index_entry* ancestor = nullptr;
  const git_index_entry* ours = nullptr;
  const git_index_entry* theirs = nullptr;
  CheckGit(git_index_conflict_get(&ancestor, &ours, &theirs, index.get(), path.c_str()));
  // Indexed by the sum of the sides present. Ancestor and ours without theirs is 1 + 2 = 3, UD:
  // they deleted the file. Ours and theirs without an ancestor is 2 + 4 = 6, AA: both added it.
  static const char* const kCodes[] = {"??", "DD", "AU", "UD", "UA", "DU", "AA", "UU"};
  return kCodes[(ancestor ? 1 : 0) + (ours ? 2 : 0) + (theirs ? 4 : 0)];
}

// The index is read by the request itself (ReadIndexFile), not by each status list.
constexpr unsigned kStatusFlags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                                  GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH | GIT_STATUS_OPT_NO_REFRESH;
// The work-tree half of a status. Index bits and the conflict bit are outside it, so clearing
// these bits keeps a staged change visible.
constexpr unsigned kWorkTreeBits = GIT_STATUS_WT_NEW | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED |
                                   GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED | GIT_STATUS_WT_UNREADABLE;

// An empty pathspec selects the whole tree.
GitStatusListPtr StatusList(git_repository* repository, const git_strarray& pathspec, unsigned flags) {
  git_status_options options;
  CheckGit(git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION));
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = flags;
  options.pathspec = pathspec;
  git_status_list* raw = nullptr;
  CheckGit(git_status_list_new(&raw, repository, &options));
  return GitStatusListPtr(raw);
}

// The entry's status bits, without the work-tree side of a path the sparse checkout left out
// or of a file whose text is unchanged through its working-tree encoding.
unsigned VisibleStatus(git_index* index, const git_status_entry& entry, EncodingVerdicts& verdicts) {
  const git_diff_delta* change = entry.index_to_workdir;
  // A conflict is returned whole, so neither rule below can hide it.
  if (!change || (entry.status & GIT_STATUS_CONFLICTED)) return entry.status;
  // The file is absent on purpose and would otherwise count as deleted; a staged change to it
  // still shows.
  if (IsSkipWorktreePath(index, change->old_file.path)) return entry.status & ~kWorkTreeBits;
  // The text is compared only if modified is the sole work-tree bit: a deletion or a type change
  // is real whatever the encoding.
  if ((entry.status & kWorkTreeBits) == GIT_STATUS_WT_MODIFIED &&
      UnchangedThroughEncoding(index, change->old_file.path, &verdicts))
    return entry.status & ~kWorkTreeBits;
  return entry.status;
}

// The whole tree's status, or on a large tree that of the paths a threaded scan found changed;
// null when that scan found nothing. The scan's answers for encoded files go into `verdicts`.
GitStatusListPtr WorkTreeStatus(const WorkingRepository& repository, const GitStringArray& pathspec,
                                EncodingVerdicts& verdicts) {
  // Renames are paired only in the final list. In a scan group the two halves are a deletion and
  // an addition; both paths are collected, so the final list can match them.
  const unsigned flags = kStatusFlags | GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
  // Paths named in the request already limit the work, so the scan is skipped.
  if (!pathspec.strings().empty()) return StatusList(repository.get(), *pathspec.get(), flags);
  const auto changed = ScanWorkTreeInGroups(
      repository, [&verdicts](git_repository* repo, const git_strarray& group, std::vector<std::string>& paths) {
        // Each group works on the repository handle it is given, so the index is opened and read
        // for that handle.
        GitIndexPtr index = OpenIndex(repo);
        ReadIndexFile(index.get());
        GitStatusListPtr list = StatusList(repo, group, kStatusFlags);
        const std::size_t count = git_status_list_entrycount(list.get());
        for (std::size_t i = 0; i < count; ++i) {
          const git_status_entry* entry = git_status_byindex(list.get(), i);
          // Entries with nothing left to show are dropped here, which keeps the second list short.
          if (VisibleStatus(index.get(), *entry, verdicts) == 0) continue;
          AddDeltaPaths(entry->head_to_index, paths);
          AddDeltaPaths(entry->index_to_workdir, paths);
        }
      });
  // No scan result at all, as opposed to an empty one: the whole tree is listed in one go.
  if (!changed) return StatusList(repository.get(), *pathspec.get(), flags);
  if (changed->empty()) return nullptr;  // an empty path list would mean the whole tree
  GitStringArray paths(*changed);
  // The flags turn pattern matching off, so a changed file with an asterisk in its name is taken
  // literally.
  return StatusList(repository.get(), *paths.get(), flags);
}

}  // namespace

// Quotes a path only if it holds a tab, line break, carriage return, double quote or backslash: a
// tab between a and b becomes a backslash and the letter t, inside double quotes. Other bytes,
// spaces and non-ASCII text included, are left as they are.
std::string QuoteGitPath(const std::string& path) {
  if (path.find_first_of("\n\r\t\"\\") == std::string::npos) return path;
  std::string quoted = "\"";
  for (const char c : path) {
    switch (c) {
      case '\t': quoted += "\\t"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      default: quoted += c;
    }
  }
  return quoted + "\"";
}

std::string DisplayStatusPath(const WorkingRepository& repository, const GitArguments& arguments,
                              const std::string& path) {
  // Entries ended by a zero byte need no quoting, and their paths stay relative to the work-tree
  // root.
  if (arguments.nul_terminated) return path;
  const std::string& prefix = repository.prefix;
  // With prefix src/, src/a.c is shown as a.c, while lib/b.c outside it keeps its full path from
  // the root.
  if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0) return QuoteGitPath(path.substr(prefix.size()));
  return QuoteGitPath(path);
}

void RunGitStatus(const WorkingRepository& repository, const GitArguments& arguments) {
  git_repository* repo = repository.get();
  GitStringArray pathspec(ToRepositoryPaths(repository, arguments.paths));
  GitIndexPtr index = OpenIndex(repo);
  ReadIndexFile(index.get());
  EncodingVerdicts verdicts;
  GitStatusListPtr list = WorkTreeStatus(repository, pathspec, verdicts);

  // Built from a count and a character, because a string made from a literal zero byte would be
  // empty.
  const std::string end(1, arguments.nul_terminated ? '\0' : '\n');
  AppendGitOutput("## " + BranchSummary(repo) + end);

  // One line per entry, except a staged change to a path that is also untracked on disk (a
  // deletion staged while the file stays) gives its staged line and an untracked one.
  struct Line {
    // Points into the status list, which has to outlive the lines.
    const git_status_entry* entry;
    unsigned status;
    bool untracked;
  };
  std::vector<Line> lines;
  std::size_t shown = 0;
  // A null list means that the scan found no change, so only the branch line is printed.
  const std::size_t count = list ? git_status_list_entrycount(list.get()) : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    const unsigned status = VisibleStatus(index.get(), *entry, verdicts);
    if (status == 0) continue;
    // Counts visible entries, not lines: hidden ones are skipped before this, and an entry split
    // in two counts once.
    if (++shown > kGitStatusMaxEntries) throw std::runtime_error("Too many changed files (limit 4000)");
    const bool untracked = status & GIT_STATUS_WT_NEW;
    if (untracked && IndexLetter(status) != ' ') lines.push_back({entry, status, false});
    lines.push_back({entry, status, untracked});
  }
  // Changes to tracked files and conflicts first, untracked files last, each in path order.
  std::stable_partition(lines.begin(), lines.end(), [](const Line& line) { return !line.untracked; });

  for (const Line& line : lines) {
    const git_status_entry* entry = line.entry;
    const unsigned status = line.status;
    std::string letters;
    if (line.untracked) {
      letters = "??";
    } else {
      // The staged half of a split entry leaves its second letter blank, as the untracked line
      // reports the work tree.
      letters = {IndexLetter(status), (status & GIT_STATUS_WT_NEW) ? ' ' : WorkTreeLetter(status)};
    }
    const bool stagedHalf = !line.untracked && (status & GIT_STATUS_WT_NEW);
    const bool workTreeShown = !stagedHalf && (status & kWorkTreeBits);
    // The path comes from the side that the line describes, then from whichever side exists: an
    // entry changed only in the index has no work-tree delta.
    const char* rawPath = workTreeShown ? PathOf(entry->index_to_workdir) : nullptr;
    if (!rawPath) rawPath = PathOf(entry->head_to_index);
    if (!rawPath) rawPath = PathOf(entry->index_to_workdir);
    const std::string path = rawPath ? rawPath : "";
    if (status & GIT_STATUS_CONFLICTED) {
      // Replaces both letters. No conflict code starts with R, so a conflict does not reach the
      // rename output below.
      letters = ConflictCode(repo, path);
    } else if (letters[0] == 'A') {
      // An intent-to-add entry is not staged; it shows as a file added in the work tree.
      const git_index_entry* staged = git_index_get_bypath(index.get(), path.c_str(), 0);
      // Both letters are replaced, so an entry that would read AM becomes a blank and A, or a
      // blank and D if the file has since been deleted.
      if (staged && IsIntentToAdd(*staged)) letters = {' ', (status & GIT_STATUS_WT_DELETED) ? 'D' : 'A'};
    }
    AppendGitOutput(letters + " ");
    if (letters[0] == 'R' && entry->head_to_index) {
      const std::string from = entry->head_to_index->old_file.path ? entry->head_to_index->old_file.path : "";
      const std::string to = entry->head_to_index->new_file.path ? entry->head_to_index->new_file.path : "";
      // The order differs by format: new name first with zero bytes, old name first with the
      // arrow.
      if (arguments.nul_terminated)
        AppendGitOutput(to + '\0' + from + '\0');
      else
        AppendGitOutput(DisplayStatusPath(repository, arguments, from) + " -> " +
                        DisplayStatusPath(repository, arguments, to) + "\n");
    } else {
      AppendGitOutput(DisplayStatusPath(repository, arguments, path) + end);
    }
  }
}

}  // namespace drelk
