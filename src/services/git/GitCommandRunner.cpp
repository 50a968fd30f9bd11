#include "services/git/GitCommandRunner.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include <git2.h>
#include <git2/sys/errors.h>
#include <libssh/libssh.h>

#include "services/git/GitArguments.h"
#include "services/git/GitDispatcher.h"
#include "services/git/GitRepositoryCache.h"
#include "services/git/GitSocketStream.h"
#include "services/git/GitSshTransport.h"
#include "services/git/GitUrlOrigin.h"

namespace drelk {
namespace {

// State of the request that runs on this thread; libgit2 callbacks and the SSH transport run
// on the same thread inside library calls and find the request here.
struct GitRequestContext {
  GitProgress progress;
  std::string output;
  const GitCredentials* credentials = nullptr;
  std::string resolvedRemoteUrl;

  void Clear() {
    resolvedRemoteUrl.clear();
    output.clear();
    output.shrink_to_fit();
    SetGitCancelFlag(nullptr);
    credentials = nullptr;
    progress = nullptr;
  }
};

GitRequestContext& Context() {
  thread_local GitRequestContext context;
  return context;
}

// The process-wide lock of Git operations, taken with a deadline on the monotonic clock.
// Built on a condition variable rather than std::timed_mutex, whose deadline wait goes to
// pthread_mutex_clocklock, which the thread sanitizer does not follow.
class OperationLock {
 public:
  bool try_lock_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(mutex_);
    if (!released_.wait_until(guard, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  // Takes the lock only when no request holds it: false while one runs, its thread still
  // using the libraries.
  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

OperationLock& TheOperationLock() {
  static OperationLock lock;
  return lock;
}

// Holds the operation lock until the request leaves its guarded region, however it does.
struct OperationLockOwner {
  bool held = false;
  ~OperationLockOwner() {
    if (held) TheOperationLock().unlock();
  }
};

// Each step of the one-time initialisation is recorded on its own, so that a failure retries
// only what did not succeed: calling git_libgit2_init or ssh_init again would count up their
// reference counts, and registering a transport twice fails for the life of the process.
struct InitState {
  std::mutex mutex;
  bool libgit2 = false;
  bool ssh = false;
  bool options = false;
  bool transports = false;
  bool stream = false;
  bool exitHandler = false;
  std::function<int()> sshInit;
};

InitState& Init() {
  static InitState state;
  return state;
}

void ShutdownLibraries() {
  // A request the exit did not wait for (stuck past its client's bound) still uses them; the
  // process ends around it. The decision is taken holding the lock, which is never given back:
  // no request starts between the look and the shutdown, and one that comes after it waits
  // (until it is cancelled) instead of running on shut-down libraries.
  if (!TheOperationLock().try_lock()) return;
  ReleaseCachedRepositories();
  git_libgit2_shutdown();
  ssh_finalize();
}

// The system CA bundle for libgit2's own TLS; the folder form when the bundle file is absent.
void SetCertificateLocations() {
  constexpr const char* kBundle = "/etc/ssl/certs/ca-certificates.crt";
  constexpr const char* kFolder = "/etc/ssl/certs";
  std::error_code ec;
  if (std::filesystem::is_regular_file(kBundle, ec))
    CheckGit(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, kBundle, nullptr));
  else if (std::filesystem::is_directory(kFolder, ec))
    CheckGit(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, nullptr, kFolder));
}

void InitializeOnce() {
  InitState& state = Init();
  std::lock_guard guard(state.mutex);
  if (!state.libgit2) {
    CheckGit(git_libgit2_init());
    state.libgit2 = true;
  }
  if (!state.ssh) {
    const int rc = state.sshInit ? state.sshInit() : ssh_init();
    if (rc != 0) throw std::runtime_error("Cannot initialize SSH transport");
    state.ssh = true;
  }
  if (!state.options) {
    SetCertificateLocations();
    // A kept repository keeps its trees between requests: the library's default keeps none
    // above 4 KiB, so the root tree of a folder of 20,000 files was inflated and hashed anew
    // by every status.
    CheckGit(git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, static_cast<std::size_t>(32) << 20));
    state.options = true;
  }
  if (!state.transports) {
    RegisterSshTransport();
    state.transports = true;
  }
  if (!state.stream) {
    RegisterSocketStream();
    state.stream = true;
  }
  if (!state.exitHandler) {
    std::atexit(ShutdownLibraries);
    state.exitHandler = true;
  }
}

void LockOperation(OperationLockOwner& owner) {
  using namespace std::chrono_literals;
  while (!TheOperationLock().try_lock_until(std::chrono::steady_clock::now() + 20ms)) ThrowIfGitCancelled();
  owner.held = true;
  ThrowIfGitCancelled();
}

std::string Redact(std::string message, const GitCredentials* credentials) {
  if (!credentials || credentials->password.empty()) return message;
  const std::string& secret = credentials->password;
  static const std::string kMark = "[redacted]";
  for (std::size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at)) {
    message.replace(at, secret.size(), kMark);
    at += kMark.size();
  }
  return message;
}

std::string CheckCredentialText(const std::string& value, const std::string& label) {
  if (value.empty()) return label + " is required for authenticated clone.";
  if (value.size() > kGitMaxCredentialBytes) return label + " is too long (maximum 16384 bytes).";
  if (value.find('\0') != std::string::npos) return label + " contains an invalid NUL character.";
  if (value.find_first_of("\r\n") != std::string::npos) return label + " contains a line break. Paste a single line.";
  return {};
}

}  // namespace

std::string ValidateGitCredentials(const GitCredentials& credentials) {
  if (credentials.url.size() > kGitMaxCredentialUrlBytes ||
      credentials.url.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return "Invalid Git credential URL.";
  if (auto message = CheckCredentialText(credentials.username, "Username"); !message.empty()) return message;
  return CheckCredentialText(credentials.password, "Access token / password");
}

void ReportGitProgress(const std::string& text) {
  auto& progress = Context().progress;
  if (!progress) return;
  try {
    progress(text);
  } catch (...) {
    // A failing observer must not end the operation it watches.
  }
}

void AppendGitOutput(const std::string& text) {
  ThrowIfGitCancelled();
  auto& output = Context().output;
  if (text.size() > kGitMaxOutputBytes - output.size())
    throw std::runtime_error("Git output exceeds 1 MiB. Narrow the request.");
  output += text;
}

void DiscardGitOutput() { Context().output.clear(); }

const GitCredentials* CurrentGitCredentials() { return Context().credentials; }

void RequireCredentialUrlMatch(const std::string& remoteUrl) {
  if (!CredentialsMayGoTo(remoteUrl)) throw std::runtime_error(kGitRemoteChangedMessage);
}

void SetResolvedGitRemoteUrl(const std::string& url) { Context().resolvedRemoteUrl = url; }

const std::string& ResolvedGitRemoteUrl() { return Context().resolvedRemoteUrl; }

git::Result GitCommandRunner(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                             const std::atomic<bool>* cancel, const GitCredentials* credentials,
                             GitProgress progress) {
  GitRequestContext& context = Context();
  context.Clear();
  SetGitCancelFlag(cancel);
  context.credentials = credentials;
  context.progress = std::move(progress);
  struct ClearOnExit {
    GitRequestContext& context;
    ~ClearOnExit() { context.Clear(); }
  } clearOnExit{context};

  ReportGitProgress("Waiting for another Git operation");
  git::Result result;
  try {
    InitializeOnce();
    OperationLockOwner lock;
    LockOperation(lock);
    if (credentials) {
      if (auto message = ValidateGitCredentials(*credentials); !message.empty()) throw std::runtime_error(message);
    }
    for (const auto& argument : arguments)
      if (argument.find('\0') != std::string::npos) throw std::runtime_error("Git argument contains NUL");
    if (workingDirectory.empty() || workingDirectory.find('\0') != std::string::npos)
      throw std::runtime_error("Git requires a working directory");
    ReportGitProgress("Preparing Git operation");
    DispatchGitCommand(arguments, workingDirectory);
    result.output = std::move(context.output);
  } catch (const MissingRepository& missing) {
    result = {};
    result.error = missing.what();
    result.repository_missing = true;
  } catch (const std::exception& error) {
    result = {};
    result.error = Redact(error.what(), credentials);
  }
  return result;
}

namespace git::testing {
void SetSshInitForTesting(std::function<int()> init) {
  std::lock_guard guard(Init().mutex);
  Init().sshInit = std::move(init);
  if (Init().sshInit) Init().ssh = false;  // the next request runs the replacement
}
}  // namespace git::testing

}  // namespace drelk
