/*
 * Carries out fetch, pull and push against one remote. RunFetchPullPush works out the remote and
 * branch from the arguments, falling back to the branch's configuration, and makes pull's local
 * checks before any connection. The remote's URL is then tested and tied to the credentials before
 * callbacks are installed. Push ends after its transfer, fetch after updating refs, and pull goes
 * on to merge the tracking branch it has just fetched.
 */
#include "services/git/GitFetchPullPush.h"

#include <stdexcept>

#include <git2.h>
#include <git2/sys/errors.h>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitMerge.h"
#include "services/git/GitRemoteCallbacks.h"
#include "services/git/GitRemoteChoice.h"

namespace drelk {
namespace {

// Everything except an empty value, "false" and "0" counts as set, so rebase modes such as
// "merges" or "interactive" do too.
bool ConfigTrue(const std::string& value) { return !value.empty() && value != "false" && value != "0"; }

// The parsed options; each flag can be set by one operation only, so the others see it false.
struct NetworkRequest {
  bool prune = false;
  bool fastForwardOnly = false;
  bool setUpstream = false;
  bool noRebase = false;
  std::vector<std::string> positionals;
};

// Options are matched together with the operation, so "--prune" is accepted for fetch and refused
// for push. They may stand anywhere: "pull origin --ff-only main" gives the positionals origin and
// main.
NetworkRequest ParseNetworkArguments(const std::string& operation, const std::vector<std::string>& arguments,
                                     std::size_t first) {
  NetworkRequest request;
  for (std::size_t i = first; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The empty test comes first because the next one reads the first character; an empty argument
    // is kept as a positional.
    if (argument.empty() || argument[0] != '-') {
      request.positionals.push_back(argument);
    } else if (operation == "fetch" && argument == "--prune") {
      request.prune = true;
    } else if (operation == "pull" && argument == "--ff-only") {
      request.fastForwardOnly = true;
    } else if (operation == "pull" && argument == "--no-rebase") {
      request.noRebase = true;
    } else if (operation == "push" && (argument == "-u" || argument == "--set-upstream")) {
      request.setUpstream = true;
    } else {
      throw std::runtime_error("Unsupported network option. Force push and rebase are not enabled here.");
    }
  }
  if (request.positionals.size() > 2) throw std::runtime_error("Specify a remote and optionally one branch");
  return request;
}

// The callbacks are tied to `payload`, which must therefore outlive the transfer.
void FillCommonOptions(git_remote_callbacks& callbacks, git_proxy_options& proxy, git_remote_redirect_t& redirects,
                       RemoteCallbackPayload& payload) {
  InstallRemoteCallbacks(callbacks, payload);
  proxy.type = GIT_PROXY_AUTO;
  // A redirect could lead to another host, so none is followed while the request carries
  // credentials.
  if (CurrentGitCredentials()) redirects = GIT_REMOTE_REDIRECT_NONE;
}

}  // namespace

void RequireRemoteUrlWithoutCredentials(const char* url) {
  const std::string text = url ? url : "";
  if (text.empty()) throw std::runtime_error("Remote URL is missing");
  if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) {
    // Only the part between "://" and the next slash is searched, so an "@" later in the path is
    // fine. URLs of other schemes are not examined, as a user name is normal in SSH ones.
    const auto start = text.find("://") + 3;
    const auto end = text.find('/', start);
    if (text.substr(start, end == std::string::npos ? std::string::npos : end - start).find('@') != std::string::npos)
      throw std::runtime_error("Remove credentials from the remote URL and enter them separately.");
  }
}

void RunFetchPullPush(const WorkingRepository& opened, const std::string& operation,
                      const std::vector<std::string>& arguments, std::size_t first) {
  git_repository* repository = opened.get();
  const NetworkRequest request = ParseNetworkArguments(operation, arguments, first);
  const auto& positionals = request.positionals;

  std::string current;
  if (operation == "fetch") {
    try {
      current = CurrentBranchName(repository);
    } catch (const std::runtime_error&) {
      git_error_clear();  // a detached HEAD still fetches
    }
  } else {
    // Pull merges into the current branch and push takes its defaults from it, so here a failure
    // is not caught and ends the request.
    current = CurrentBranchName(repository);
  }
  const std::string remoteName = !positionals.empty() ? positionals[0] : ChooseRemote(repository, current);
  std::string branch = positionals.size() > 1 ? positionals[1] : current;
  // With no branch argument, the upstream configured for the current branch gives the remote name:
  // "refs/heads/trunk" becomes "trunk". This applies even if the remote was named. Otherwise the
  // current branch's own name is used.
  if (operation != "fetch" && positionals.size() <= 1) {
    const std::string merge = ReadConfigString(repository, "branch." + current + ".merge");
    if (merge.size() > 10 && merge.rfind("refs/heads/", 0) == 0) branch = merge.substr(11);
  }
  std::string localBranch = current;
  if (operation == "pull" || (operation == "fetch" && positionals.size() > 1)) RequireValidBranchName(branch);
  // The argument is "local:remote" or one name for both: "dev:trunk" pushes dev to trunk. The
  // local side is resolved first because a remote "HEAD" takes its result, so on branch dev a
  // plain "HEAD" pushes dev to dev.
  if (operation == "push" && positionals.size() > 1) {
    const std::string& sides = positionals[1];
    const auto colon = sides.find(':');
    localBranch = colon == std::string::npos ? sides : sides.substr(0, colon);
    branch = colon == std::string::npos ? sides : sides.substr(colon + 1);
    if (localBranch == "HEAD") localBranch = current;
    if (branch == "HEAD") branch = localBranch;
    RequireValidBranchName(localBranch);
    RequireValidBranchName(branch);
  }

  bool fastForwardOnly = request.fastForwardOnly;
  // These refusals come before the transfer, so a pull that could not be merged does not contact
  // the remote.
  if (operation == "pull") {
    RequireNoOperationInProgress(repository);
    RequireCleanTrackedFiles(repository);
    std::string rebase = ReadConfigString(repository, "branch." + current + ".rebase");
    // The branch's own setting wins: a "false" there is not empty and so keeps pull.rebase from
    // being read.
    if (rebase.empty()) rebase = ReadConfigString(repository, "pull.rebase");
    if (!request.noRebase && ConfigTrue(rebase))
      throw std::runtime_error(
          "This repository is configured to rebase on pull. Choose Merge explicitly or use an external Git client "
          "for rebase.");
    if (ReadConfigString(repository, "pull.ff") == "only") fastForwardOnly = true;
  }

  // In git configuration "." names the repository itself: the upstream is another local branch, so
  // pull merges it without a transfer.
  if (remoteName == ".") {
    if (operation != "pull") throw std::runtime_error("Choose a named remote for fetch or push");
    return MergeRevision(opened, "refs/heads/" + branch, fastForwardOnly);
  }

  git_remote* rawRemote = nullptr;
  CheckGit(git_remote_lookup(&rawRemote, repository, remoteName.c_str()));
  GitRemotePtr remote(rawRemote);
  const char* url = operation == "push" && git_remote_pushurl(remote.get()) ? git_remote_pushurl(remote.get())
                                                                           : git_remote_url(remote.get());
  RequireRemoteUrlWithoutCredentials(url);
  // Credentials without a url of their own belong to the remote's URL: a push URL (or an
  // insteadOf rule) that leads to another host does not get them.
  const char* fetchUrl = git_remote_url(remote.get());
  // Must come before RequireCredentialUrlMatch, which needs this URL for credentials entered
  // without one. If fetch uses host A and the push URL host B, such credentials are bound to A and
  // the push is refused.
  SetResolvedGitRemoteUrl(fetchUrl && *fetchUrl ? fetchUrl : url);
  RequireCredentialUrlMatch(url);
  RemoteCallbackPayload payload;

  if (operation == "push") {
    RequireNoOperationInProgress(repository);
    git_reference* rawLocal = nullptr;
    CheckGit(git_branch_lookup(&rawLocal, repository, localBranch.c_str(), GIT_BRANCH_LOCAL));
    GitReferencePtr local(rawLocal);
    // The id is copied now, so that the tracking ref can later be set to the commit looked up
    // before the transfer.
    const git_oid pushed = *git_reference_target(local.get());
    if (ConfigTrue(ReadConfigString(repository, "push.gpgsign")))
      throw std::runtime_error("Signed push is not supported; push.gpgsign is enabled");
    if (HookPresent(repository, "pre-push"))
      throw std::runtime_error("A pre-push hook requires external Git; built-in Git will not bypass it");
    ReportGitProgress("Connecting to remote / waiting for response");
    git_push_options options{};
    CheckGit(git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION));
    // One thread builds the pack; 0 would let libgit2 choose the number from the processors.
    options.pb_parallelism = 1;
    FillCommonOptions(options.callbacks, options.proxy_opts, options.follow_redirects, payload);
    // Without a leading "+", the refspec allows only a fast-forward of the remote branch.
    GitStringArray refspecs({"refs/heads/" + localBranch + ":refs/heads/" + branch});
    CheckGit(git_remote_push(remote.get(), refspecs.get(), &options));
    // The server can refuse the ref although the push call itself succeeds. The reason arrives
    // through a callback, and checking it here keeps a refused push from recording an upstream.
    if (!payload.rejection.empty()) throw std::runtime_error(payload.rejection);
    if (request.setUpstream) {
      git_reference* again = nullptr;
      CheckGit(git_branch_lookup(&again, repository, localBranch.c_str(), GIT_BRANCH_LOCAL));
      GitReferencePtr localAgain(again);
      git_reference* tracking = nullptr;
      // git_branch_set_upstream looks the tracking branch up by name and fails if there is none,
      // so the ref is created first. The force flag of 1 replaces an existing one.
      CheckGit(git_reference_create(&tracking, repository, ("refs/remotes/" + remoteName + "/" + branch).c_str(),
                                    &pushed, 1, "push: update tracking branch"));
      git_reference_free(tracking);
      CheckGit(git_branch_set_upstream(localAgain.get(), (remoteName + "/" + branch).c_str()));
    }
    AppendGitOutput("Pushed " + localBranch + " to " + remoteName + "/" + branch + "\n");
    return;
  }

  git_fetch_options options{};
  CheckGit(git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION));
  FillCommonOptions(options.callbacks, options.proxy_opts, options.follow_redirects, payload);
  if (request.prune) options.prune = GIT_FETCH_PRUNE;
  options.update_fetchhead = 1;
  ReportGitProgress("Connecting to remote / waiting for response");
  const bool oneBranch = operation == "pull" || positionals.size() > 1;
  // A single branch is fetched with "+", so its tracking ref follows even a rewritten remote
  // branch; no local branch is touched. Without a branch, null makes libgit2 use the refspecs
  // configured for the remote.
  GitStringArray refspecs(oneBranch ? std::vector<std::string>{"+refs/heads/" + branch + ":refs/remotes/" +
                                                               remoteName + "/" + branch}
                                    : std::vector<std::string>{});
  CheckGit(git_remote_fetch(remote.get(), oneBranch ? refspecs.get() : nullptr, &options, nullptr));
  if (operation == "fetch") {
    AppendGitOutput("Fetched " + remoteName + "\n");
    return;
  }
  // Merges the ref that the refspec above has just written, so the name must be built in the same
  // way in both places.
  MergeRevision(opened, "refs/remotes/" + remoteName + "/" + branch, fastForwardOnly);
}

}  // namespace drelk
