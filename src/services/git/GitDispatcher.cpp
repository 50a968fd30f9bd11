/*
 * Routes one argument list to the function that carries it out. DispatchGitCommand answers version
 * and help itself, then hands clone, remote and init the bare working directory.
 * DispatchRepositoryCommand comes next and takes the commands that parse their own arguments,
 * returning false for the rest. What remains goes through ParseGitArguments and runs on an opened
 * repository. A name that matches nowhere ends in an exception.
 */
#include "services/git/GitDispatcher.h"

#include <stdexcept>

#include <git2.h>
#include <git2/sys/errors.h>

#include "services/git/GitArguments.h"
#include "services/git/GitBranches.h"
#include "services/git/GitChangingFiles.h"
#include "services/git/GitFetchPullPush.h"
#include "services/git/GitMerge.h"
#include "services/git/GitCommit.h"
#include "services/git/GitConfigRestore.h"
#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHistory.h"
#include "services/git/GitRemoteChoice.h"
#include "services/git/GitRepositoryCache.h"
#include "services/git/GitRepositorySetup.h"
#include "services/git/GitStaging.h"
#include "services/git/GitStash.h"
#include "services/git/GitStatus.h"

namespace drelk {
namespace {

// Being noreturn, it can end a chain of tests without a return after it.
[[noreturn]] void Unsupported(const std::string& name) {
  throw std::runtime_error("Unsupported built-in Git operation: " + name);
}

// Six NUL-terminated fields for scripts: repository state, branch, user.name, user.email,
// the remote of the branch and its upstream branch.
void AppendRepositoryState(const WorkingRepository& opened) {
  git_repository* repository = opened.get();
  std::string branch;
  try {
    // On failure `branch` stays empty, and the code below relies on that: ChooseRemote gets the
    // empty name, no upstream is looked up, and the field is printed as "HEAD".
    branch = CurrentBranchName(repository);
  } catch (const std::runtime_error&) {
    git_error_clear();  // detached or no branch: reported as "HEAD"
  }
  std::string remote;
  try {
    remote = ChooseRemote(repository, branch);
  } catch (const std::runtime_error&) {
    git_error_clear();  // no remote to choose: an empty field
  }
  // The upstream defaults to the branch's own name. A configured "refs/heads/dev" is shortened to
  // "dev" by dropping the 11 characters of the prefix; a ref outside refs/heads/ is kept whole.
  // With no branch the field stays empty.
  std::string upstream = branch;
  if (!branch.empty()) {
    const std::string merge = ReadConfigString(repository, "branch." + branch + ".merge");
    if (!merge.empty()) upstream = merge.rfind("refs/heads/", 0) == 0 ? merge.substr(11) : merge;
  }
  // Readers find the fields by position, so the order is part of the format and an empty field
  // still gets its terminator. A clean repository on main starts with "0", NUL, "main", NUL.
  const std::string fields[] = {
      std::to_string(static_cast<int>(git_repository_state(repository))),
      branch.empty() ? std::string("HEAD") : branch,
      ReadConfigString(repository, "user.name"),
      ReadConfigString(repository, "user.email"),
      remote,
      upstream,
  };
  std::string text;
  for (const auto& field : fields) {
    text += field;
    // Appended as a single char: the string literal "\0" would count as empty and add nothing.
    text += '\0';
  }
  AppendGitOutput(text);
}

// "merge <revision>" and "merge --abort".
void RunMerge(const WorkingRepository& opened, const std::vector<std::string>& arguments, std::size_t first) {
  // Exactly one argument may follow the word. The false passed to MergeRevision leaves real merges
  // allowed, not just fast-forwards.
  if (arguments.size() != first + 1) throw std::runtime_error("Usage: git merge <branch> | --abort");
  if (arguments[first] == "--abort") return AbortMerge(opened);
  MergeRevision(opened, arguments[first], false);
}

}  // namespace

std::string GitVersionText() {
  int major = 0, minor = 0, revision = 0;
  git_libgit2_version(&major, &minor, &revision);
  return "drelk built-in Git: libgit2 " + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(revision) + " (local, HTTP/HTTPS and SSH workflows)\n";
}

const std::string& GitUsageText() {
  static const std::string text =
      "Usage: git <operation> [arguments]\n"
      "Operations: status, diff, log, show, add, reset, rm --cached, commit, rev-parse, clone, remote, init, "
      "fetch, pull, push, branch, switch, merge, stash, config, restore\n"
      "Network: git fetch [--prune] [remote]; git pull [--ff-only|--no-rebase] [remote] [branch]; "
      "git push [-u] [remote] [branch]\n"
      "Init: git init [-b branch] [--bare] [directory] (default branch: main)\n"
      "Clone: git clone [--branch name] [--bare] <url-or-path> [directory]\n"
      "Supports HTTP/HTTPS credentials, verified SSH hosts with keys or password, and local paths. Rebase, "
      "force push, signing and hook execution are not supported.\n"
      "CLI: --credentials prompts for username and a hidden token. --credentials-stdin reads username then "
      "token from two stdin lines; credentials are never stored. Authenticated URLs must not redirect.\n";
  return text;
}

// `index` must point at an existing argument. Besides the listed names it claims only the
// whole-tree forms of reset and add: "reset" alone and "add ." are handled here, whereas "reset
// a.txt" and "add a.txt" return false and go on to ParseGitArguments.
bool DispatchRepositoryCommand(const std::vector<std::string>& arguments, std::size_t index,
                               const std::string& workingDirectory) {
  static const char* const kHandled[] = {"fetch",  "pull",  "push",   "branch",  "switch",     "checkout",
                                         "merge",  "stash", "config", "restore", "drelk-state"};
  const std::string& name = arguments[index];
  bool handled = false;
  for (const char* word : kHandled) handled = handled || name == word;
  const bool unstageAll = name == "reset" && index + 1 == arguments.size();
  const bool stageAll = name == "add" && index + 2 == arguments.size() &&
                        (arguments[index + 1] == "." || arguments[index + 1] == "-A" || arguments[index + 1] == "--all");
  // Decided before the repository is opened, so a false return has had no effect and the caller
  // can open it in its own way.
  if (!handled && !unstageAll && !stageAll) return false;

  WorkingRepository opened = OpenWorkingRepository(workingDirectory);
  if (unstageAll) {
    StageOrUnstageAll(opened, true, false);
  } else if (stageAll) {
    // "." is told apart from "-A" and "--all" by the last argument; all three stage.
    StageOrUnstageAll(opened, false, arguments[index + 1] == ".");
  } else if (name == "drelk-state") {
    AppendRepositoryState(opened);
  } else if (name == "branch" || name == "switch" || name == "checkout") {
    // The last argument is true for both switch and checkout, which are thus treated alike, and
    // false for branch.
    RunBranchCommand(opened, arguments, index + 1, name != "branch");
  } else if (name == "merge") {
    RunMerge(opened, arguments, index + 1);
  } else if (name == "fetch" || name == "pull" || name == "push") {
    RunFetchPullPush(opened, name, arguments, index + 1);
  } else if (name == "stash") {
    RunStashCommand(opened, arguments, index + 1);
  } else if (name == "config") {
    RunConfigCommand(opened, arguments, index + 1);
  } else if (name == "restore") {
    RunRestoreCommand(opened, arguments, index + 1);
  } else {
    Unsupported(name);
  }
  return true;
}

void DispatchGitCommand(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
  if (arguments.size() == 1 && arguments[0] == "--version") {
    AppendGitOutput(GitVersionText());
    return;
  }
  if (arguments.empty() || (arguments.size() == 1 && arguments[0] == "--help")) {
    AppendGitOutput(GitUsageText());
    return;
  }
  // With a leading "--no-pager" the operation is read from position 6, so at least seven arguments
  // are needed for that element to exist. A shorter list is read from position 0, where
  // "--no-pager" itself becomes the name.
  const std::size_t index = arguments.size() >= 7 && arguments[0] == "--no-pager" ? 6 : 0;
  const std::string& name = arguments[index];
  // These come before any repository is opened: clone and init create one, so there may be none in
  // the working directory yet.
  if (name == "clone") return RunGitClone(arguments, index + 1, workingDirectory);
  if (name == "remote") return RunGitRemote(arguments, index + 1, workingDirectory);
  if (name == "init") return RunGitInit(arguments, index + 1, workingDirectory);
  if (DispatchRepositoryCommand(arguments, index, workingDirectory)) return;

  // The parser gets the full list, including anything in front of the operation, not the part from
  // `index` on.
  const GitArguments parsed = ParseGitArguments(arguments);
  // Reading operations take the kept repository; those that write open their own.
  const std::string& operation = parsed.operation;
  const bool reading = operation == "status" || operation == "diff" || operation == "log" || operation == "show";
  const WorkingRepository opened =
      reading ? OpenCachedWorkingRepository(workingDirectory) : OpenWorkingRepository(workingDirectory);
  if (parsed.operation == "rev-parse") {
    // A bare repository has no working directory and libgit2 returns null, which std::string must
    // not be built from; the output is then an empty line.
    const char* workdir = git_repository_workdir(opened.get());
    AppendGitOutput(std::string(workdir ? workdir : "") + "\n");
    return;
  }
  if (parsed.operation == "status")
    return CompareRereadingChangedFiles(opened, [&] { RunGitStatus(opened, parsed); });
  if (parsed.operation == "diff") return CompareRereadingChangedFiles(opened, [&] { RunGitDiff(opened, parsed); });
  if (parsed.operation == "log") return RunGitLog(opened, parsed);
  if (parsed.operation == "show") return RunGitShow(opened, parsed);
  if (parsed.operation == "show-conflict") return RunGitShowConflict(opened, parsed);
  if (parsed.operation == "commit") return RunGitCommit(opened, parsed);
  if (parsed.operation == "add") return RunGitAdd(opened, parsed.paths);
  if (parsed.operation == "reset") return RunGitUnstage(opened, parsed.paths);
  // Only the cached form of rm is run. Without it the request falls through to Unsupported, so
  // working files are not deleted by it.
  if (parsed.operation == "rm" && parsed.cached) return RunGitRemoveCached(opened, parsed.paths);
  Unsupported(parsed.operation);
}

}  // namespace drelk
