/*
 * Carries out the clone, remote and init commands through libgit2. Clone and init share one option
 * parser; clone then settles the kind of source, checks the destination, runs git_clone with
 * callbacks that can stop it, and afterwards adjusts what libgit2 leaves different from the git
 * CLI: the stored URL, the shallow boundary, and a bare clone's HEAD and tracking settings.
 * Arguments are checked before a repository is made or changed, and failures leave as exceptions.
 */
#include "services/git/GitRepositorySetup.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include <git2.h>
#include <git2/sys/errors.h>

#include "services/git/GitArguments.h"
#include "services/git/GitCheckoutGuards.h"
#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitRemoteCallbacks.h"
#include "services/git/GitSshTransport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

using GitRepositoryPtr = GitPtr<git_repository, git_repository_free>;

constexpr std::size_t kMaxRemoteUrlBytes = 16384;

// The repository a clone makes, kept so that its checkout can read the attributes of the files
// it is about to write, and HEAD's commit, whose .gitattributes name them.
struct CloneCheckout {
  // Borrowed: libgit2 owns this repository during the clone and hands it over through git_clone,
  // so nothing frees it from here.
  git_repository* repository = nullptr;
  // Meaningful only once headRead is true.
  git_oid head{};
  bool headRead = false;
};

int CreateCloneRepository(git_repository** out, const char* path, int bare, void* payload) {
  const int rc = git_repository_init(out, path, static_cast<unsigned>(bare));
  // Noted only on success, so after a failed init the pointer stays null and the checkout hook
  // does nothing with it.
  if (rc == 0) static_cast<CloneCheckout*>(payload)->repository = *out;
  return rc;
}

// Called for every file before the checkout writes any: a file with a filter driver or a
// working-tree encoding ends the clone, and libgit2 removes what the clone made.
int RefuseConvertedCloneFile(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                             const git_diff_file* target, const git_diff_file* workdir, void* payload) {
  // Cancellation is tested first and its code is passed on unchanged, so a cancelled clone does
  // not go on to look up attributes.
  if (const int rc = OnCheckoutNotify(why, path, baseline, target, workdir, payload); rc != 0) return rc;
  auto& checkout = *static_cast<CloneCheckout*>(payload);
  // Only an updated entry that has a target is a file about to be written; conflicts, untracked
  // files and other notices pass without a check.
  if (!(why & GIT_CHECKOUT_NOTIFY_UPDATED) || !target || !path || !checkout.repository) return 0;
  try {
    // HEAD is resolved at the first file, not when the repository is created, because a new
    // repository has no commit until the fetch has ended. Later files reuse the id.
    if (!checkout.headRead) {
      CheckGit(git_reference_name_to_id(&checkout.head, checkout.repository, "HEAD"));
      checkout.headRead = true;
    }
    RefuseConvertedPaths(checkout.repository, {path}, &checkout.head);
    return 0;
  } catch (const std::exception& error) {
    // The exception has to end here, since its way out would lead through libgit2's C code; the
    // text travels in libgit2's error slot instead.
    git_error_set_str(GIT_ERROR_CHECKOUT, error.what());
    return GIT_EUSER;
  }
}

// A bare clone keeps the source's branches as branches of its own, and tracks nothing, as the
// git CLI lays one out.
int CreateBareCloneRemote(git_remote** out, git_repository* repository, const char* name, const char* url, void*) {
  // The mapping keeps names as they are: the source's refs/heads/dev is stored as refs/heads/dev,
  // where a normal clone would store refs/remotes/origin/dev. The leading "+" also accepts updates
  // that are not fast-forwards.
  return git_remote_create_with_fetchspec(out, repository, name, url, "+refs/heads/*:refs/heads/*");
}

// libgit2 finds the source's HEAD branch already fetched under the bare clone's own name and so
// leaves HEAD at the initial branch; HEAD goes where the source's HEAD points, as the remote's
// HEAD it recorded says, or to the branch asked for.
void PointBareHeadAtSource(git_repository* repository, const std::string& branch) {
  std::string target = branch.empty() ? std::string() : "refs/heads/" + branch;
  if (target.empty()) {
    git_reference* raw = nullptr;
    const int rc = git_reference_lookup(&raw, repository, "refs/remotes/origin/HEAD");
    GitReferencePtr remoteHead(raw);
    CheckGitOrNotFound(rc);
    // Without a recorded remote HEAD, or with one that holds a commit id instead of a branch name,
    // the clone's HEAD stays as libgit2 left it.
    if (rc < 0 || git_reference_type(remoteHead.get()) != GIT_REFERENCE_SYMBOLIC) return;
    // Copied into a string because the name belongs to the reference, which is freed at the end of
    // this block.
    target = git_reference_symbolic_target(remoteHead.get());
  }
  git_reference* raw = nullptr;
  const int rc = git_reference_lookup(&raw, repository, target.c_str());
  GitReferencePtr found(raw);
  CheckGitOrNotFound(rc);
  // A missing branch is an error only when the user asked for it. A source whose HEAD names a
  // branch without commits leaves the clone's HEAD unchanged.
  if (rc < 0 && !branch.empty()) throw std::runtime_error("Remote branch " + branch + " not found in upstream origin");
  // Names outside refs/heads/ are skipped, since git_repository_set_head would detach HEAD for
  // them.
  if (rc == 0 && target.rfind("refs/heads/", 0) == 0) CheckGit(git_repository_set_head(repository, target.c_str()));
}

// Takes away what a failed clone made in a destination that was missing or empty before.
void RemoveClone(const fs::path& destination, bool existed) {
  std::error_code ec;
  // A folder the clone made goes entirely, while one that was there before is only emptied.
  // Removal errors land in ec and are dropped, so they do not replace the failure the caller is
  // about to rethrow.
  if (!existed) {
    fs::remove_all(destination, ec);
    return;
  }
  for (const auto& entry : fs::directory_iterator(destination, ec)) fs::remove_all(entry.path(), ec);
}

// What the clone wrote for a work tree's remote: the fetch mapping, the upstreams of branches
// and the remote's HEAD.
void ForgetBareCloneTracking(git_repository* repository) {
  git_config* rawConfig = nullptr;
  CheckGit(git_repository_config(&rawConfig, repository));
  GitConfigPtr config(rawConfig);
  git_config* rawLocal = nullptr;
  // Only the repository's own level is opened, so the user's and the system's configuration are
  // neither searched nor changed.
  CheckGit(git_config_open_level(&rawLocal, config.get(), GIT_CONFIG_LEVEL_LOCAL));
  GitConfigPtr local(rawLocal);
  // The pattern ".*" matches every value, so a key with several fetch lines loses them all;
  // remote.origin.url is a different key and stays.
  CheckGitOrNotFound(git_config_delete_multivar(local.get(), "remote.origin.fetch", ".*"));
  // Keys are copied and deleted in a second pass: each entry belongs to the iterator, and the
  // configuration should not be rewritten while it is being walked.
  std::vector<std::string> upstreamKeys;
  git_config_iterator* rawIterator = nullptr;
  // Matches branch.main.remote and branch.main.merge, for example, but not branch.main.rebase.
  CheckGit(git_config_iterator_glob_new(&rawIterator, local.get(), "^branch\\..*\\.(remote|merge)$"));
  GitPtr<git_config_iterator, git_config_iterator_free> iterator(rawIterator);
  git_config_entry* entry = nullptr;
  int rc = 0;
  while ((rc = git_config_next(&entry, iterator.get())) == 0) upstreamKeys.emplace_back(entry->name);
  // The loop normally ends with GIT_ITEROVER, which is not a failure; any other code is.
  if (rc != GIT_ITEROVER) CheckGit(rc);
  git_error_clear();
  for (const auto& key : upstreamKeys) CheckGitOrNotFound(git_config_delete_entry(local.get(), key.c_str()));
  // PointBareHeadAtSource reads this reference, so it has to run before this function.
  CheckGitOrNotFound(git_reference_remove(repository, "refs/remotes/origin/HEAD"));
}

bool IsHttpUrl(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

std::string HttpAuthority(const std::string& url) {
  const auto start = url.find("://") + 3;
  const auto end = url.find('/', start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

fs::path Normalised(const fs::path& path, const std::string& workingDirectory) {
  fs::path joined = path.is_relative() ? fs::path(workingDirectory) / path : path;
  // Normalising works on the text alone, so the path need not exist and symbolic links are not
  // followed. With the working folder /work, "a/../b/" becomes "/work/b/" and then "/work/b", and
  // "." becomes "/work".
  fs::path result = fs::absolute(joined).lexically_normal();
  if (result.has_parent_path() && !result.has_filename()) result = result.parent_path();  // no trailing "/"
  return result;
}

// A local path as a file:// URL: libgit2 takes any other path with a ":" in it for SSH.
std::string FileUrl(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

std::string CloneFolderName(const std::string& url, bool ssh, bool bare) {
  std::string name = ssh ? ParseSshUrl(url).path : url.substr(0, url.find_first_of("?#"));
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  if (!bare && name.size() > 4 && name.compare(name.size() - 4, 4, ".git") == 0) name.resize(name.size() - 4);
  return name;
}

void RequireCloneDestination(const fs::path& destination) {
  // The error-code overloads tell a missing destination, which is fine, from one that cannot be
  // examined, which is thrown with the name of the step that failed. On return the destination is
  // missing or an empty folder, the state RemoveClone relies on.
  std::error_code ec;
  const bool exists = fs::exists(destination, ec);
  if (ec) throw fs::filesystem_error("exists", destination, ec);
  if (!exists) return;
  const bool directory = fs::is_directory(destination, ec);
  if (ec) throw fs::filesystem_error("status", destination, ec);
  if (!directory) throw std::runtime_error("Clone destination already exists and is not an empty directory");
  const bool empty = fs::is_empty(destination, ec);
  if (ec) throw fs::filesystem_error("is_empty", destination, ec);
  if (!empty) throw std::runtime_error("Clone destination already exists and is not an empty directory");
}

// libgit2's local transport sends a shallow source's objects only down to its boundary but
// reports no boundary, so the clone would name parents it lacks. Its shallow file takes the
// source's boundary commits that came across, as the CLI's clone writes it.
void CarryShallowBoundary(const std::string& sourcePath, git_repository* clone) {
  git_repository* rawSource = nullptr;
  if (git_repository_open_ext(&rawSource, sourcePath.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    // The clone has already succeeded at this point, so a source that cannot be opened ends the
    // step quietly, and the leftover error is cleared so that it is not reported later.
    git_error_clear();
    return;
  }
  GitRepositoryPtr source(rawSource);
  if (!git_repository_is_shallow(source.get())) return;
  // The shallow file lives in the common folder, which linked work trees share, and not in the
  // folder of a single work tree.
  std::ifstream in(fs::path(git_repository_commondir(source.get())) / "shallow");
  git_odb* rawOdb = nullptr;
  CheckGit(git_repository_odb(&rawOdb, clone));
  GitPtr<git_odb, git_odb_free> odb(rawOdb);
  std::string line, kept;
  while (std::getline(in, line)) {
    git_oid id;
    // git_oid_fromstrn also accepts shortened ids, so the length is tested as well; only lines
    // holding a full id count and others are skipped.
    if (git_oid_fromstrn(&id, line.data(), line.size()) != 0 || line.size() != GIT_OID_SHA1_HEXSIZE) {
      git_error_clear();
      continue;
    }
    // The source may list boundaries of history that was not fetched; only commits present in the
    // clone are kept.
    if (git_odb_exists(odb.get(), &id)) kept += line + "\n";
  }
  // Writing nothing leaves the clone without a shallow file, so it counts as complete.
  if (kept.empty()) return;
  const fs::path target = fs::path(git_repository_commondir(clone)) / "shallow";
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << kept;
  // Closed before the test below, because buffered text may only reach the disk now and a full
  // disk would otherwise go unnoticed.
  out.close();
  if (!out) throw std::runtime_error("Could not write " + target.string());
}

void WriteRemoteList(git_repository* repository, const std::string& mode) {
  git_strarray names{};
  CheckGit(git_remote_list(&names, repository));
  std::vector<std::string> list(names.strings, names.strings + names.count);
  git_strarray_dispose(&names);
  std::string text;
  for (const auto& name : list) {
    git_remote* raw = nullptr;
    CheckGit(git_remote_lookup(&raw, repository, name.c_str()));
    GitRemotePtr remote(raw);
    const char* fetch = git_remote_url(remote.get());
    const char* push = git_remote_pushurl(remote.get());
    const std::string fetchUrl = fetch ? fetch : "";
    if (mode == "-v") {
      // Without a push URL of its own, a remote pushes to its fetch URL, so that one is shown on
      // both lines.
      text += name + "\t" + fetchUrl + " (fetch)\n";
      text += name + "\t" + (push ? std::string(push) : fetchUrl) + " (push)\n";
    } else if (mode == "-z") {
      // Three fields per remote, each ended by a NUL. A remote without a push URL gives "origin",
      // its URL and an empty field, so a reader can tell "none" from "same as fetch". The NULs are
      // added as characters because a "\0" literal would add nothing.
      text += name + '\0' + fetchUrl + '\0' + (push ? std::string(push) : std::string()) + '\0';
    } else {
      text += name + "\n";
    }
  }
  AppendGitOutput(text);
}

void RequireValidRemoteName(const std::string& name) {
  int valid = 0;
  CheckGit(git_remote_name_is_valid(&valid, name.c_str()));
  // A leading "-" would make the name look like an option, and tabs or line breaks would spoil the
  // listing, which separates its fields with them.
  if (!valid || name.empty() || name[0] == '-' || name.find_first_of("\r\n\t") != std::string::npos)
    throw std::runtime_error("Invalid remote name");
}

void RequireStorableRemoteUrl(const std::string& url, bool clearing) {
  if (url.size() > kMaxRemoteUrlBytes) throw std::runtime_error("Invalid remote URL");
  if (url.empty()) {
    // An empty URL is accepted only for set-url --push, where it means removing the push URL.
    if (clearing) return;
    throw std::runtime_error("Remote URL is required");
  }
  // Read as unsigned so that UTF-8 bytes above 127 pass; as signed values they would be below 32
  // and be refused.
  for (unsigned char c : url)
    if (c < 32 || c == 127) throw std::runtime_error("Invalid remote URL");
  // For HTTP even a bare user name before the host is refused, whereas an SSH address such as
  // "git@host:path" may keep its user.
  if (IsHttpUrl(url) && HttpAuthority(url).find('@') != std::string::npos)
    throw std::runtime_error("Keep credentials out of remote URLs; enter them when authenticating");
  RequireNoPasswordInUrl(url);
}

}  // namespace

void RequireNoPasswordInUrl(const std::string& url) {
  std::string authority;
  if (const auto sep = url.find("://"); sep != std::string::npos) {
    const auto start = sep + 3;
    authority = url.substr(start, url.find('/', start) == std::string::npos ? std::string::npos
                                                                            : url.find('/', start) - start);
  } else if (IsSshRemoteUrl(url)) {
    // An IPv6 host in brackets contains colons itself, so the search for the one before the path
    // starts at the "]": "git@[::1]:repo" yields "git@[::1]". Without brackets "git@host:repo"
    // yields "git@host".
    const auto bracket = url.find(']');
    authority = url.substr(0, url.find(':', bracket == std::string::npos ? 0 : bracket));
  } else {
    return;
  }
  // The last "@" is used, so a password that itself contains "@" stays wholly inside the user part
  // tested below.
  const auto at = authority.rfind('@');
  if (at == std::string::npos) return;
  // The user part is tested as the SSH parser decodes it, so "%3A" hides no password either.
  std::string user = authority.substr(0, at);
  if (user.find(':') != std::string::npos) throw std::runtime_error("Keep SSH passwords out of URLs");
  for (std::size_t i = 0; i + 2 < user.size(); ++i)
    if (user[i] == '%' && user[i + 1] == '3' && (user[i + 2] == 'a' || user[i + 2] == 'A'))
      throw std::runtime_error("Keep SSH passwords out of URLs");
}

namespace {

// clone and init take the same small option set: a branch (-b or its long name), --bare, and
// "--" ending the options.
struct SetupArguments {
  std::string branch;
  bool bare = false;
  std::vector<std::string> positionals;
};

// Options and positionals may be mixed until "--", after which everything is positional. How many
// positionals are allowed, and whether one may be empty, is left to the callers, which have
// different rules.
SetupArguments ParseSetupArguments(const std::vector<std::string>& arguments, std::size_t first,
                                   std::string defaultBranch, std::string_view longBranch, const char* missingBranch,
                                   const std::function<std::string(const std::string&)>& unsupported) {
  SetupArguments parsed;
  parsed.branch = std::move(defaultBranch);
  bool options = true;
  for (std::size_t i = first; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options && (argument == "-b" || argument == longBranch)) {
      if (i + 1 >= arguments.size()) throw std::runtime_error(missingBranch);
      // The next argument is taken as the value whatever it looks like, and a repeated option
      // replaces the earlier value.
      parsed.branch = arguments[++i];
    } else if (options && argument == "--bare") {
      parsed.bare = true;
    } else if (options && argument == "--") {
      options = false;
    } else if (options && !argument.empty() && argument[0] == '-') {
      throw std::runtime_error(unsupported(argument));
    } else {
      parsed.positionals.push_back(argument);
    }
  }
  return parsed;
}

}  // namespace

void RunGitClone(const std::vector<std::string>& arguments, std::size_t first, const std::string& workingDirectory) {
  SetupArguments parsed = ParseSetupArguments(arguments, first, "", "--branch", "Missing clone branch",
                                              [](const std::string& a) { return "Unsupported clone option: " + a; });
  const std::string& branch = parsed.branch;
  const bool bare = parsed.bare;
  const std::vector<std::string>& positionals = parsed.positionals;
  if (positionals.empty() || positionals.size() > 2 || positionals[0].empty())
    throw std::runtime_error("Usage: git clone [--branch name] [--bare] <url-or-path> [directory]");
  std::string url = positionals[0];
  RequireCredentialUrlMatch(url);

  enum class Kind { Http, Ssh, Local } kind;
  const bool hasScheme = url.find("://") != std::string::npos;
  std::error_code ec;
  if (IsHttpUrl(url)) {
    if (HttpAuthority(url).find('@') != std::string::npos)
      throw std::runtime_error("Credentials in clone URLs are not supported; enter username and token separately");
    kind = Kind::Http;
  } else if (hasScheme && !IsSshRemoteUrl(url)) {
    throw std::runtime_error("Use an HTTPS URL or a local repository path");
  } else if (!hasScheme && fs::is_directory(Normalised(url, workingDirectory), ec)) {
    kind = Kind::Local;  // an existing folder, even when its name holds a ":"
  } else if (IsSshRemoteUrl(url)) {
    kind = Kind::Ssh;
  } else {
    kind = Kind::Local;
  }
  // Made absolute against the request's folder, since libgit2 would resolve a relative path
  // against the folder of the process.
  if (kind == Kind::Local) url = Normalised(url, workingDirectory).string();

  const std::string name =
      positionals.size() == 2 ? positionals[1] : CloneFolderName(url, kind == Kind::Ssh, bare);
  // "." and ".." would name the request's folder or its parent instead of a new one.
  if (name.empty() || name == "." || name == "..") throw std::runtime_error("Choose a new destination directory");
  const fs::path destination = Normalised(name, workingDirectory);
  RequireCloneDestination(destination);
  // libgit2 makes the destination before it reads the source: a local source that is no
  // repository (missing, or an empty folder) and is itself the destination would be read as
  // the new empty repository and reported cloned. The source is opened as the local transport
  // opens it, before anything is made.
  if (kind == Kind::Local) {
    git_repository* rawSource = nullptr;
    CheckGit(git_repository_open_ext(&rawSource, url.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr));
    git_repository_free(rawSource);
  }
  std::error_code existsError;
  // Recorded before the clone, because afterwards the folder exists either way and RemoveClone
  // could not tell whether to delete it or only empty it.
  const bool destinationExisted = fs::exists(destination, existsError);

  ThrowIfGitCancelled();
  SetResolvedGitRemoteUrl(url);
  // This payload and the checkout record below are passed to libgit2 by address; both stay alive
  // because git_clone does not return until it has finished using them.
  RemoteCallbackPayload payload;
  git_clone_options options_{};
  CheckGit(git_clone_options_init(&options_, GIT_CLONE_OPTIONS_VERSION));
  options_.checkout_opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  // The refusal of converted files works from the "updated" notices, and the other kinds add
  // further points at which the clone can be cancelled.
  options_.checkout_opts.notify_flags = GIT_CHECKOUT_NOTIFY_ALL;
  CloneCheckout checkout;
  options_.checkout_opts.notify_cb = RefuseConvertedCloneFile;
  options_.checkout_opts.notify_payload = &checkout;
  options_.repository_cb = CreateCloneRepository;
  options_.repository_cb_payload = &checkout;
  options_.checkout_opts.progress_cb = OnCheckoutProgress;
  InstallRemoteCallbacks(options_.fetch_opts.callbacks, payload);
  options_.fetch_opts.update_fetchhead = 1;
  options_.fetch_opts.proxy_opts.type = GIT_PROXY_AUTO;
  // With credentials at hand a redirect ends the clone instead of leading the request on to
  // another address.
  if (CurrentGitCredentials()) options_.fetch_opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  options_.bare = bare ? 1 : 0;
  if (bare) options_.remote_cb = CreateBareCloneRemote;
  // Sends a local source through the git transport instead of copying its object files, which is
  // why the shallow boundary has to be carried over afterwards.
  options_.local = GIT_CLONE_NO_LOCAL;
  // libgit2 looks a clone's branch up among remote-tracking branches, which a bare clone has
  // none of: the bare clone's HEAD is pointed at it afterwards.
  if (!branch.empty() && !bare) options_.checkout_branch = branch.c_str();

  ReportGitProgress(kind == Kind::Http  ? "Connecting to HTTP server / waiting for response"
                    : kind == Kind::Ssh ? "Connecting to SSH server"
                                        : "Reading local repository");
  const std::string source = kind == Kind::Local ? FileUrl(url) : url;
  git_repository* raw = nullptr;
  CheckGit(git_clone(&raw, source.c_str(), destination.string().c_str(), &options_));
  GitRepositoryPtr repository(raw);
  // The remote keeps the path as the user gave it, not the URL used to read it.
  if (kind == Kind::Local) {
    CheckGit(git_remote_set_url(repository.get(), "origin", url.c_str()));
    CarryShallowBoundary(url, repository.get());
  }
  if (bare) {
    // git_clone has returned by now, so its own cleanup no longer applies and a missing branch has
    // to undo the clone here.
    try {
      PointBareHeadAtSource(repository.get(), branch);
    } catch (const std::exception&) {
      // The repository is closed before its files are deleted.
      repository.reset();
      RemoveClone(destination, destinationExisted);
      throw;
    }
    ForgetBareCloneTracking(repository.get());
  }
  AppendGitOutput("Cloned into " + destination.string() + "\n");
}

void RunGitRemote(const std::vector<std::string>& arguments, std::size_t first, const std::string& workingDirectory) {
  WorkingRepository opened = OpenWorkingRepository(workingDirectory);
  git_repository* repository = opened.get();
  const std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end());
  if (rest.empty() || (rest.size() == 1 && (rest[0] == "-v" || rest[0] == "-z")))
    return WriteRemoteList(repository, rest.empty() ? "" : rest[0]);

  const std::string& command = rest[0];
  // The flag moves the name by one place: in "set-url --push origin URL" the name is at 2 and the
  // URL at 3, so the expected length of nameAt + 2 is 4; without the flag it is 3.
  const bool push = command == "set-url" && rest.size() > 1 && rest[1] == "--push";
  const std::size_t nameAt = push ? 2 : 1;
  if (nameAt >= rest.size()) throw std::runtime_error("Remote name is required");
  const std::string& name = rest[nameAt];
  RequireValidRemoteName(name);
  if (command == "remove" && rest.size() == 2) {
    CheckGit(git_remote_delete(repository, name.c_str()));
    return;
  }
  if ((command != "add" && command != "set-url") || rest.size() != nameAt + 2)
    throw std::runtime_error(
        "Usage: git remote [-v] | add <name> <url> | set-url [--push] <name> <url> | remove <name>");
  const std::string& url = rest[nameAt + 1];
  RequireStorableRemoteUrl(url, command == "set-url" && push);
  if (command == "add") {
    git_remote* created = nullptr;
    CheckGit(git_remote_create(&created, repository, name.c_str(), url.c_str()));
    git_remote_free(created);
    return;
  }
  // Looked up only for the error: the setters write configuration without asking whether the
  // remote exists, so an unknown name would otherwise gain a half-filled section.
  git_remote* found = nullptr;
  CheckGit(git_remote_lookup(&found, repository, name.c_str()));
  git_remote_free(found);
  if (!push) {
    CheckGit(git_remote_set_url(repository, name.c_str(), url.c_str()));
  } else if (url.empty()) {
    // A null URL deletes the setting, and pushes go to the fetch URL again. GIT_ENOTFOUND means
    // there was none to delete, which is the wanted result.
    const int rc = git_remote_set_pushurl(repository, name.c_str(), nullptr);
    if (rc != GIT_ENOTFOUND) CheckGit(rc);
  } else {
    CheckGit(git_remote_set_pushurl(repository, name.c_str(), url.c_str()));
  }
}

void RunGitInit(const std::vector<std::string>& arguments, std::size_t first, const std::string& workingDirectory) {
  SetupArguments parsed = ParseSetupArguments(arguments, first, "main", "--initial-branch", "Missing initial branch name",
                                              [](const std::string&) { return std::string("Unsupported init option"); });
  const std::string& branch = parsed.branch;
  const bool bare = parsed.bare;
  const std::vector<std::string>& positionals = parsed.positionals;
  if (positionals.size() > 1 || (positionals.size() == 1 && positionals[0].empty()))
    throw std::runtime_error("Usage: git init [-b branch] [--bare] [directory]");
  // Stays 0 when the branch is empty or starts with "-", so the single test below covers those
  // cases as well as names git does not allow.
  int valid = 0;
  if (!branch.empty() && branch[0] != '-') CheckGit(git_reference_name_is_valid(&valid, ("refs/heads/" + branch).c_str()));
  if (!valid) throw std::runtime_error("Invalid initial branch name");

  const fs::path path = positionals.empty() ? Normalised(".", workingDirectory) : Normalised(positionals[0], workingDirectory);
  ThrowIfGitCancelled();
  git_repository_init_options init{};
  CheckGit(git_repository_init_options_init(&init, GIT_REPOSITORY_INIT_OPTIONS_VERSION));
  // Missing parent folders are created, and a folder that already holds a repository is an error
  // instead of being initialised again.
  init.flags = GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_NO_REINIT | (bare ? static_cast<unsigned>(GIT_REPOSITORY_INIT_BARE) : 0u);
  init.mode = 0;
  // Borrowed from the parsed arguments, which live until the function returns.
  init.initial_head = branch.c_str();
  git_repository* raw = nullptr;
  CheckGit(git_repository_init_ext(&raw, path.string().c_str(), &init));
  GitRepositoryPtr repository(raw);
  // This is the git folder, not the work tree: "/work/app/.git/" for a normal repository and
  // "/work/app/" for a bare one.
  AppendGitOutput(std::string("Initialized Git repository in ") + git_repository_path(repository.get()) + "\n");
}

}  // namespace drelk
