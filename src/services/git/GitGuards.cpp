/*
 * Guards and shared steps that the built-in Git commands run around their work. The Require and
 * Refuse functions throw before a command has changed anything, so they belong at its start, while
 * the Check functions pass libgit2 result codes on. The checkout functions fill in libgit2
 * options, and one of them hooks cancellation, object checks and progress into the library's
 * callbacks. No state is kept between calls; what a function gets from the library goes into an
 * owning handle, and text is copied out before that handle is freed.
 */
#include "services/git/GitGuards.h"

#include <filesystem>
#include <stdexcept>

#include <git2/sys/errors.h>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitHandles.h"
#include "services/git/GitLooseObjects.h"

namespace drelk {

// The pointers are taken only after the strings have reached their final place in strings_,
// because a short string keeps its characters inside the string object and moving it would leave a
// pointer behind. For the same reason the class can't be copied and offers no way to change the
// list. An empty list gives a null pointer and count 0, which libgit2 reads as no path filter.
GitStringArray::GitStringArray(std::vector<std::string> strings) : strings_(std::move(strings)) {
  pointers_.reserve(strings_.size());
  for (auto& text : strings_) pointers_.push_back(text.data());
  view_.strings = pointers_.empty() ? nullptr : pointers_.data();
  view_.count = pointers_.size();
}

void CheckGitOrNotFound(int code) {
  if (code == GIT_ENOTFOUND) {
    git_error_clear();
    return;
  }
  CheckGit(code);
}

std::string CurrentBranchName(git_repository* repository) {
  if (git_repository_head_detached(repository) != 0)
    throw std::runtime_error("HEAD is detached. Switch to a branch first.");
  git_reference* raw = nullptr;
  // This looks up HEAD itself and doesn't resolve it, so a branch that has no commit yet still
  // yields its name.
  const int rc = git_reference_lookup(&raw, repository, "HEAD");
  GitReferencePtr head(raw);
  if (rc == 0 && git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
    const std::string target = git_reference_symbolic_target(head.get());
    // "refs/heads/" has 11 characters, so "refs/heads/feature/x" gives "feature/x", and a target
    // with nothing after the prefix is refused.
    if (target.size() > 11 && target.rfind("refs/heads/", 0) == 0) return target.substr(11);
  }
  throw std::runtime_error("Cannot determine the current branch");
}

std::string ReadConfigString(git_repository* repository, const std::string& key) {
  git_config* raw = nullptr;
  // git_config_get_string works only on a snapshot, and the text it returns belongs to that
  // snapshot. The return statement copies it into a string before config is freed.
  CheckGit(git_repository_config_snapshot(&raw, repository));
  GitConfigPtr config(raw);
  const char* value = nullptr;
  const int rc = git_config_get_string(&value, config.get(), key.c_str());
  if (rc == GIT_ENOTFOUND) return {};
  CheckGit(rc);
  return value ? value : "";
}

// The leading dash needs a test of its own, since the prefix put before the name hides it from the
// library's check.
void RequireValidBranchName(const std::string& name) {
  int valid = 0;
  if (name.empty() || name.front() == '-' ||
      git_reference_name_is_valid(&valid, ("refs/heads/" + name).c_str()) < 0 || !valid)
    throw std::runtime_error("Invalid branch name");
}

void RequireNoOperationInProgress(git_repository* repository) {
  if (git_repository_state(repository) != GIT_REPOSITORY_STATE_NONE)
    throw std::runtime_error(
        "An operation is in progress. Resolve and stage conflicts, then commit the merge, or abort it before "
        "starting another operation.");
}

void RequireCleanTrackedFiles(git_repository* repository) {
  git_status_options options;
  CheckGit(git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION));
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw = nullptr;
  CheckGit(git_status_list_new(&raw, repository, &options));
  GitStatusListPtr list(raw);
  const std::size_t count = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    // An entry can carry several status bits, so the test masks out untracked and ignored and
    // refuses on whatever is left. A plain untracked file leaves 0 and passes; a file staged for
    // deletion but still on disk is also untracked, yet its index bit remains and refuses the
    // command.
    if (entry && (entry->status & ~(GIT_STATUS_WT_NEW | GIT_STATUS_IGNORED)) != 0)
      throw std::runtime_error(
          "Commit or stash tracked changes before switching, pulling or merging. Local changes were preserved.");
  }
}

namespace {

std::filesystem::path HooksFolder(git_repository* repository) {
  std::filesystem::path folder = ReadConfigString(repository, "core.hooksPath");
  // The common directory is shared by linked work trees, so they all find the same default hooks.
  if (folder.empty()) folder = std::filesystem::path(git_repository_commondir(repository)) / "hooks";
  // A relative core.hooksPath starts at the work tree: ".githooks" in "/work/repo/" becomes
  // "/work/repo/.githooks". A bare repository has no work tree, and its own folder is the base
  // instead.
  if (folder.is_relative()) {
    const char* base = git_repository_workdir(repository);
    folder = std::filesystem::path(base ? base : git_repository_path(repository)) / folder;
  }
  return folder;
}

}  // namespace

bool HookPresent(git_repository* repository, const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(HooksFolder(repository) / name, ec);
}

void RefuseHooks(git_repository* repository, const std::vector<std::string>& hookNames) {
  const auto folder = HooksFolder(repository);
  for (const auto& name : hookNames) {
    std::error_code ec;
    // Followed through links: a link whose target is missing runs nothing.
    if (std::filesystem::exists(folder / name, ec))
      throw std::runtime_error(name + " hook requires external Git; built-in Git will not bypass it");
  }
}

namespace {

// A nonzero result stops the checkout. Cancellation is tested on every notification, the object
// only for files about to be updated; conflicts get 0 here and are left to the checkout strategy.
// The payload must be the repository that CheckBlobsBeforeWriting put there.
int CancelOnNotify(git_checkout_notify_t why, const char*, const git_diff_file*, const git_diff_file* target,
                   const git_diff_file*, void* payload) {
  if (const int rc = CallbackCancelCheck(); rc != 0) return rc;
  return why == GIT_CHECKOUT_NOTIFY_UPDATED ? CheckTargetObjectOnNotify(static_cast<git_repository*>(payload), target)
                                            : 0;
}

void ReportCheckoutProgress(const char*, std::size_t completed, std::size_t total, void*) {
  ReportGitProgress("Checking out files " + std::to_string(completed) + "/" + std::to_string(total));
}

}  // namespace

void CheckBlobsBeforeWriting(git_checkout_options& options, git_repository* repository) {
  // The flag is added to those already set, but the callback and payload are replaced. Call this
  // after the options are initialised, and set no other notify callback later.
  options.notify_flags |= GIT_CHECKOUT_NOTIFY_UPDATED;
  options.notify_cb = CancelOnNotify;
  options.notify_payload = repository;
}

void CheckoutTreeSafely(git_repository* repository, const git_object* treeish) {
  git_checkout_options options;
  CheckGit(git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION));
  // The safe strategy by itself still lets ignored files be overwritten, hence the second flag.
  // git_checkout_tree updates files and index but doesn't move HEAD, which stays the caller's
  // task.
  options.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_OVERWRITE_IGNORED;
  // Asking for all kinds of notification gives the cancel test more chances to run than updated
  // files alone would.
  options.notify_flags = GIT_CHECKOUT_NOTIFY_ALL;
  CheckBlobsBeforeWriting(options, repository);
  options.progress_cb = ReportCheckoutProgress;
  CheckGit(git_checkout_tree(repository, treeish, &options));
}

// Checks `target` out over a work tree that holds `baseline`, which HEAD no longer names.
void CheckoutFrom(git_repository* repository, const git_object* target, const git_object* baseline) {
  git_object* rawTree = nullptr;
  CheckGit(git_object_peel(&rawTree, baseline, GIT_OBJECT_TREE));
  GitObjectPtr baselineTree(rawTree);
  git_checkout_options options;
  CheckGit(git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION));
  options.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_OVERWRITE_IGNORED;
  // Without a baseline libgit2 compares the work tree with HEAD's tree. If HEAD names A while the
  // files come from B, B's files would look like local changes and block the checkout. The tree
  // handle must live until the checkout returns.
  options.baseline = reinterpret_cast<git_tree*>(baselineTree.get());
  CheckGit(git_checkout_tree(repository, target, &options));
}

GitSignaturePtr DefaultSignature(git_repository* repository) {
  git_signature* raw = nullptr;
  const int rc = git_signature_default(&raw, repository);
  GitSignaturePtr signature(raw);
  if (rc == GIT_ENOTFOUND) {
    const git_error* last = git_error_last();
    // The message is copied before git_error_clear, as the pointer belongs to the library's error
    // state.
    std::string message = last && last->message ? last->message : "No Git identity is configured";
    git_error_clear();
    throw std::runtime_error(message + "; set it with `git config --global user.name \"Your Name\"` (and user.email)");
  }
  CheckGit(rc);
  return signature;
}

std::string ObjectIdText(const git_oid& id) {
  // The extra byte holds the terminator; without it git_oid_tostr would cut off the last digit.
  char text[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(text, sizeof text, &id);
  return text;
}

std::vector<std::string> ToRepositoryPaths(const WorkingRepository& repository,
                                           const std::vector<std::string>& paths) {
  std::vector<std::string> result;
  for (const auto& path : paths) {
    // A leading "/" is refused as well: joined to the prefix it would name a file outside the
    // work tree. Backslashes and drive forms are refused so a path means the same everywhere.
    if (!path.empty() && path.front() == '/') throw std::runtime_error("Use a repository-relative path");
    // Only a first colon at index 1 counts as a drive form: "C:x" is refused, "ab:c" is not.
    if (path.find('\\') != std::string::npos || path.find(':') == 1)
      throw std::runtime_error("Use a repository-relative path");
    // The elements are tested before normalising, which would turn "a/../b" into "b" and hide the
    // "..".
    for (const auto& element : std::filesystem::path(path))
      if (element == ".." || element == ".git") throw std::runtime_error("Path escapes the working tree");
    // With the prefix "src/", "./lib/" becomes "src/lib/" and then "src/lib" once the trailing
    // slash is gone.
    std::filesystem::path joined = (std::filesystem::path(repository.prefix) / path).lexically_normal();
    std::string text = joined.generic_string();
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (text.empty() || text == ".") continue;
    const std::filesystem::path normal(text);
    // This second test covers the joined result, including the prefix, which the element test
    // above never saw. The text isn't empty here, so begin() can be read.
    if (normal.has_root_directory() || *normal.begin() == "..")
      throw std::runtime_error("Path escapes the working tree");
    result.push_back(std::move(text));
  }
  return result;
}

std::string BranchSummary(git_repository* repository) {
  git_reference* raw = nullptr;
  const int rc = git_repository_head(&raw, repository);
  GitReferencePtr head(raw);
  // On an unborn branch git_repository_head gives no reference, so the name is read from HEAD's
  // symbolic target.
  if (rc == GIT_EUNBORNBRANCH) {
    git_reference* symbolic = nullptr;
    CheckGit(git_reference_lookup(&symbolic, repository, "HEAD"));
    GitReferencePtr headRef(symbolic);
    const char* target = git_reference_symbolic_target(headRef.get());
    const std::string name = target ? target : "";
    return "No commits yet on " + (name.size() > 11 ? name.substr(11) : std::string());
  }
  CheckGit(rc);
  if (git_repository_head_detached(repository) == 1) return "HEAD (detached)";
  std::string line = git_reference_shorthand(head.get());
  git_reference* upstreamRaw = nullptr;
  // Having no upstream is normal, so a failure here only shortens the line to the branch name.
  if (git_branch_upstream(&upstreamRaw, head.get()) != 0) {
    git_error_clear();
    return line;
  }
  GitReferencePtr upstream(upstreamRaw);
  line += "...";
  line += git_reference_shorthand(upstream.get());
  const git_oid* local = git_reference_target(head.get());
  const git_oid* remote = git_reference_target(upstream.get());
  std::size_t ahead = 0, behind = 0;
  // If the counts can't be worked out, the line still names both branches.
  if (!local || !remote || git_graph_ahead_behind(&ahead, &behind, repository, local, remote) != 0) {
    git_error_clear();
    return line;
  }
  // Zero counts are left out: 0 ahead and 3 behind gives " [behind 3]", and equal branches get no
  // bracket.
  if (ahead || behind) {
    line += " [";
    if (ahead) line += "ahead " + std::to_string(ahead);
    if (ahead && behind) line += ", ";
    if (behind) line += "behind " + std::to_string(behind);
    line += "]";
  }
  return line;
}

}  // namespace drelk
