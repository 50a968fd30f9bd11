#include "services/git/GitHistory.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"

namespace drelk {
namespace {

struct PrintPayload {
  std::string error;
  std::string prefix;
};

git_diff_options DiffOptions(const GitStringArray& pathspec) {
  git_diff_options options;
  CheckGit(git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION));
  options.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  options.ignore_submodules = GIT_SUBMODULE_IGNORE_UNSPECIFIED;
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
    end = end == std::string::npos ? header.size() : end + 1;
    std::string line = header.substr(start, end - start);
    start = end;
    if (line.rfind("diff --git a/", 0) == 0) {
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

GitObjectPtr RevParse(git_repository* repository, const std::string& revision) {
  git_object* raw = nullptr;
  CheckGit(git_revparse_single(&raw, repository, revision.c_str()));
  return GitObjectPtr(raw);
}

}  // namespace

std::string FormatGitDate(const git_signature& signature) {
  const int offset = signature.when.offset;
  const std::time_t local = static_cast<std::time_t>(signature.when.time) + static_cast<std::time_t>(offset) * 60;
  std::tm parts{};
  gmtime_r(&local, &parts);
  char date[32] = {};
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
  char zone[16] = {};
  const int minutes = std::abs(offset);
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return std::string(date) + zone;
}

GitTreePtr LookupHeadTree(git_repository* repository) {
  git_object* raw = nullptr;
  const int rc = git_revparse_single(&raw, repository, "HEAD^{tree}");
  GitObjectPtr object(raw);
  if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) {
    git_error_clear();
    return nullptr;
  }
  CheckGit(rc);
  git_tree* tree = nullptr;
  CheckGit(git_tree_lookup(&tree, repository, git_object_id(object.get())));
  return GitTreePtr(tree);
}

GitDiffPtr DiffCommitToParent(git_repository* repository, git_commit* commit, const git_strarray* pathspec) {
  git_tree* rawTree = nullptr;
  CheckGit(git_commit_tree(&rawTree, commit));
  GitTreePtr tree(rawTree);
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

int WriteDiffLine(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  auto* print = static_cast<PrintPayload*>(payload);
  try {
    std::string text;
    if (line->origin == GIT_DIFF_LINE_CONTEXT || line->origin == GIT_DIFF_LINE_ADDITION ||
        line->origin == GIT_DIFF_LINE_DELETION)
      text += line->origin;
    std::string content(line->content, line->content_len);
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
    std::string text = rc == 0 && buffer.ptr ? std::string(buffer.ptr, buffer.size) : std::string();
    git_buf_dispose(&buffer);
    CheckGit(rc);
    AppendGitOutput(text);
  }
  PrintPayload payload{{}, headerPrefix};
  const int rc = git_diff_print(diff, GIT_DIFF_FORMAT_PATCH, WriteDiffLine, &payload);
  if (!payload.error.empty()) throw std::runtime_error(payload.error);
  CheckGit(rc);
}

void RunGitDiff(const WorkingRepository& repository, const GitArguments& arguments) {
  git_repository* repo = repository.get();
  GitStringArray pathspec(ToRepositoryPaths(repository, arguments.paths));
  git_diff_options options = DiffOptions(pathspec);
  git_index* rawIndex = nullptr;
  CheckGit(git_repository_index(&rawIndex, repo));
  GitIndexPtr index(rawIndex);
  git_diff* raw = nullptr;
  if (arguments.cached) {
    GitTreePtr head = LookupHeadTree(repo);
    CheckGit(git_diff_tree_to_index(&raw, repo, head.get(), index.get(), &options));
  } else {
    if (arguments.include_untracked)
      options.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    CheckGit(git_diff_index_to_workdir(&raw, repo, index.get(), &options));
  }
  GitDiffPtr diff(raw);
  PrintDiff(diff.get(), false, arguments.relative ? repository.prefix : std::string());
}

void RunGitLog(const WorkingRepository& repository, const GitArguments& arguments) {
  git_repository* repo = repository.get();
  GitObjectPtr start = RevParse(repo, arguments.revision);
  git_revwalk* rawWalk = nullptr;
  CheckGit(git_revwalk_new(&rawWalk, repo));
  GitRevwalkPtr walk(rawWalk);
  CheckGit(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME));
  CheckGit(git_revwalk_push(walk.get(), git_object_id(start.get())));
  GitStringArray pathspec(ToRepositoryPaths(repository, arguments.paths));
  const bool filtered = !pathspec.strings().empty();

  uint64_t written = 0, skipped = 0;
  git_oid id;
  while (written < arguments.max_count) {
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
  PrintDiff(diff.get(), !arguments.empty_format, std::string());
}

}  // namespace drelk
