#include "services/git/GitStash.h"

#include <stdexcept>

#include <git2/sys/errors.h>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"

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
  git_signature* rawSignature = nullptr;
  CheckGit(git_signature_default(&rawSignature, repository));
  GitSignaturePtr signature(rawSignature);
  git_oid id;
  const int rc = git_stash_save(&id, repository, signature.get(), message.c_str(), flags);
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    AppendGitOutput("No local changes to stash.\n");
    return;
  }
  CheckGit(rc);
  AppendGitOutput("Saved stash " + ObjectIdText(id) + "\n");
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
  RequireCleanTrackedFiles(repository);
  git_stash_apply_options options;
  CheckGit(git_stash_apply_options_init(&options, GIT_STASH_APPLY_OPTIONS_VERSION));
  CheckGit(git_checkout_options_init(&options.checkout_options, GIT_CHECKOUT_OPTIONS_VERSION));
  options.checkout_options.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_OVERWRITE_IGNORED;
  CheckGit(subcommand == "pop" ? git_stash_pop(repository, index, &options)
                               : git_stash_apply(repository, index, &options));
  AppendGitOutput("Applied stash.\n");
}

}  // namespace drelk
