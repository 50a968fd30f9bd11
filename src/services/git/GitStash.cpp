#include "services/git/GitStash.h"

#include <filesystem>
#include <stdexcept>

#include <git2/sys/errors.h>

#include "services/git/GitCheckoutGuards.h"
#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitHeadTree.h"
#include "services/git/GitIndex.h"
#include "services/git/GitLooseObjects.h"

namespace drelk {
namespace {

constexpr const char* kListFormat = "--format=%gd%x00%ct%x00%gs";

struct ListRecord {
  git_repository* repository = nullptr;
  bool nul = false;
  bool format = false;
};

void ListStashes(git_repository* repository, const std::vector<std::string>& arguments, std::size_t at) {
  ListRecord record{repository, false, false};
  for (; at < arguments.size(); ++at) {
    if (arguments[at] == "-z")
      record.nul = true;
    else if (arguments[at] == kListFormat)
      record.format = true;
    else
      throw std::runtime_error("Supported stash list options: -z --format=%gd%x00%ct%x00%gs");
  }
  CheckGit(git_stash_foreach(repository, PrintStashEntry, &record));
}

// Throws the corrupt-object message for the first of `paths` that is a damaged loose blob of
// `tree`; a path the tree does not hold is skipped.
void RequireIntactBlobs(git_repository* repository, const git_tree* tree, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    ThrowIfGitCancelled();
    git_tree_entry* raw = nullptr;
    const int rc = git_tree_entry_bypath(&raw, tree, path.c_str());
    GitPtr<git_tree_entry, git_tree_entry_free> entry(raw);
    if (rc == GIT_ENOTFOUND) {
      git_error_clear();
      continue;
    }
    CheckGit(rc);
    if (git_tree_entry_type(entry.get()) == GIT_OBJECT_BLOB) RequireIntactLooseObject(repository, *git_tree_entry_id(entry.get()));
  }
}

// The library writes the stash entry before it resets the changed files to HEAD's, and reads
// HEAD's objects only then: a damaged one is found here, before the entry exists.
void RequireIntactHeadFiles(git_repository* repository, const std::vector<std::string>& paths) {
  GitObjectPtr head = HeadTreeOrEmpty(repository);
  RequireIntactBlobs(repository, reinterpret_cast<const git_tree*>(head.get()), paths);
}

// The stash was applied and its changes are in the work tree; only its entry stays.
[[noreturn]] void ReportKeptEntry(git_repository* repository) {
  std::string cause = git_error_last() && git_error_last()->message ? git_error_last()->message : "";
  const std::filesystem::path lock = std::filesystem::path(git_repository_commondir(repository)) / "refs/stash.lock";
  std::error_code ec;
  if (std::filesystem::exists(lock, ec))
    cause = lock.string() + " exists: another Git process is changing the stash, or one ended without removing it";
  git_error_clear();
  throw std::runtime_error("Applied the stash but could not drop it; the entry is kept. " + cause);
}

void SaveStash(git_repository* repository, const std::vector<std::string>& arguments, std::size_t at) {
  std::string message = "drelk stash";
  uint32_t flags = GIT_STASH_DEFAULT;
  for (; at < arguments.size(); ++at) {
    if (arguments[at] == "-u" || arguments[at] == "--include-untracked") {
      flags |= GIT_STASH_INCLUDE_UNTRACKED;
    } else if (arguments[at] == "-m" && at + 1 < arguments.size()) {
      message = arguments[++at];
    } else {
      throw std::runtime_error("Usage: git stash push [-u] [-m message]");
    }
  }
  GitSignaturePtr signature = DefaultSignature(repository);
  // Saving resets the changed files to HEAD: the lock and the checks come before the first
  // write, the stash commit included.
  LockedIndex index(repository);
  RefuseSparseCheckout(repository, index.get());
  // The files go back to HEAD's: its attributes say how they are written (none yet: unborn).
  git_oid head;
  const bool born = git_reference_name_to_id(&head, repository, "HEAD") == 0;
  if (!born) git_error_clear();
  const std::vector<std::string> changed = ChangedTrackedPaths(repository);
  RefuseConvertedPaths(repository, changed, born ? &head : nullptr);
  if (born) RequireIntactHeadFiles(repository, changed);
  git_oid id;
  const int rc = git_stash_save(&id, repository, signature.get(), message.c_str(), flags);
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    AppendGitOutput("No local changes to stash.\n");
    return;
  }
  CheckGit(rc);
  index.Commit();
  AppendGitOutput("Saved stash " + ObjectIdText(id) + "\n");
}

GitTreePtr CommitTree(git_commit* commit) {
  git_tree* raw = nullptr;
  CheckGit(git_commit_tree(&raw, commit));
  return GitTreePtr(raw);
}

// One of the stash's trees and the paths applying it writes from that tree.
struct StashTreePaths {
  GitTreePtr tree;
  std::vector<std::string> paths;
};

// What applying the stash writes: the files it changed in the work tree and the index since
// its base, and its untracked files, each with the tree it is written from.
std::vector<StashTreePaths> TreesOfStash(git_repository* repository, git_commit* stash) {
  const auto parentTree = [&](unsigned int n) {
    git_commit* raw = nullptr;
    CheckGit(git_commit_parent(&raw, stash, n));
    GitCommitPtr parent(raw);
    return CommitTree(parent.get());
  };
  const GitTreePtr base = parentTree(0);
  std::vector<StashTreePaths> trees;
  const auto add = [&](GitTreePtr tree, git_tree* from) {
    std::vector<std::string> paths = PathsWrittenBetween(repository, from, tree.get());
    trees.push_back({std::move(tree), std::move(paths)});
  };
  add(CommitTree(stash), base.get());
  const unsigned int parents = git_commit_parentcount(stash);
  if (parents > 1) add(parentTree(1), base.get());
  if (parents > 2) add(parentTree(2), nullptr);
  return trees;
}

void ApplyStash(git_repository* repository, std::size_t at, bool pop) {
  LockedIndex index(repository);
  RefuseSparseCheckout(repository, index.get());
  RequireCleanTrackedFiles(repository);
  // An index without an entry is left to the library, which names the missing entry.
  struct Found {
    std::size_t at;
    git_oid id;
    bool found;
  } found{at, {}, false};
  const int rc = git_stash_foreach(
      repository,
      [](std::size_t index, const char*, const git_oid* id, void* payload) {
        auto& wanted = *static_cast<Found*>(payload);
        if (index != wanted.at) return 0;
        wanted.id = *id;
        wanted.found = true;
        return 1;
      },
      &found);
  if (rc < 0) CheckGit(rc);
  if (found.found) {
    git_commit* raw = nullptr;
    CheckGit(git_commit_lookup(&raw, repository, &found.id));
    GitCommitPtr stash(raw);
    const std::vector<StashTreePaths> trees = TreesOfStash(repository, stash.get());
    std::vector<std::string> paths;
    for (const auto& tree : trees) paths.insert(paths.end(), tree.paths.begin(), tree.paths.end());
    RefuseConvertedPaths(repository, paths, &found.id);
    // The library writes the untracked files in a checkout of their own before the changed
    // ones: every blob it will write is checked here, before the first of them.
    for (const auto& tree : trees) RequireIntactBlobs(repository, tree.tree.get(), tree.paths);
  }
  git_stash_apply_options options;
  CheckGit(git_stash_apply_options_init(&options, GIT_STASH_APPLY_OPTIONS_VERSION));
  CheckGit(git_checkout_options_init(&options.checkout_options, GIT_CHECKOUT_OPTIONS_VERSION));
  options.checkout_options.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_OVERWRITE_IGNORED;
  CheckBlobsBeforeWriting(options.checkout_options, repository);
  CheckGit(git_stash_apply(repository, at, &options));
  index.Commit();
  // Dropped once the applied index has landed, as pop does.
  if (pop && git_stash_drop(repository, at) < 0) ReportKeptEntry(repository);
  AppendGitOutput("Applied stash.\n");
}

}  // namespace

int PrintStashEntry(std::size_t index, const char* message, const git_oid* stashId, void* payload) {
  const auto& record = *static_cast<const ListRecord*>(payload);
  try {
    const std::string text = message ? message : "";
    std::string line;
    if (record.format) {
      git_commit* raw = nullptr;
      CheckGit(git_commit_lookup(&raw, record.repository, stashId));
      GitCommitPtr commit(raw);
      line = "stash@{" + std::to_string(index) + "}" + '\0' + std::to_string(git_commit_time(commit.get())) + '\0' + text;
    } else {
      line = std::to_string(index) + (record.nul ? '\0' : ' ') + text;
    }
    line += record.nul ? '\0' : '\n';
    AppendGitOutput(line);
    return 0;
  } catch (const std::exception&) {
    return GIT_EUSER;
  }
}

void RunStashCommand(const WorkingRepository& opened, const std::vector<std::string>& arguments, std::size_t first) {
  git_repository* repository = opened.get();
  const std::string subcommand = first < arguments.size() ? arguments[first] : "push";
  const std::size_t rest = first < arguments.size() ? first + 1 : first;
  if (subcommand == "list") return ListStashes(repository, arguments, rest);
  RequireNoOperationInProgress(repository);
  if (subcommand == "push" || subcommand == "save") return SaveStash(repository, arguments, rest);

  std::size_t index = 0;
  if (rest < arguments.size()) {
    std::string text = arguments[rest];
    if (text.size() >= 7 && text.rfind("stash@{", 0) == 0 && text.back() == '}') text = text.substr(7, text.size() - 8);
    index = static_cast<std::size_t>(ParseGitNumber(text, 1000000));
  }
  if (arguments.size() > rest + 1) throw std::runtime_error("Specify one stash index");
  if (subcommand == "drop") {
    CheckGit(git_stash_drop(repository, index));
    AppendGitOutput("Dropped stash.\n");
    return;
  }
  if (subcommand != "apply" && subcommand != "pop") throw std::runtime_error("Unsupported stash operation");
  ApplyStash(repository, index, subcommand == "pop");
}

}  // namespace drelk
