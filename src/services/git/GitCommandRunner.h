#pragma once
// One built-in Git request: an argument list shaped like a git command line, run in process on
// libgit2 on the calling thread. Requests of the whole process run one at a time under a timed
// lock; everything an operation prints goes through AppendGitOutput, every failure is thrown
// as an exception whose message is the user's text and comes back in git::Result.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "services/git/GitRequestChecks.h"

namespace drelk {

namespace git {

struct Result {
  std::string output;  // empty when the request failed
  std::string error;   // empty on success; the request's password is redacted
  bool repository_missing = false;
};

}  // namespace git

struct GitCredentials {
  std::string username;
  std::string password;  // also the SSH key passphrase and SSH password
  std::string url;       // the remote these were entered for; empty: any remote
};

using GitProgress = std::function<void(const std::string&)>;

inline constexpr std::size_t kGitMaxOutputBytes = 1048576;
inline constexpr std::size_t kGitMaxCredentialBytes = 16384;
inline constexpr std::size_t kGitMaxCredentialUrlBytes = 32768;

// Runs one request; ordinary failures come back in the result, never as an exception.
git::Result GitCommandRunner(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                             const std::atomic<bool>* cancel, const GitCredentials* credentials,
                             GitProgress progress);

// Empty when the credentials are acceptable, else the message.
std::string ValidateGitCredentials(const GitCredentials& credentials);

// These reach the request running on the calling thread.
void ReportGitProgress(const std::string& text);
void AppendGitOutput(const std::string& text);
// Forgets what the request wrote so far (before it runs a step again).
void DiscardGitOutput();
const GitCredentials* CurrentGitCredentials();
void RequireCredentialUrlMatch(const std::string& remoteUrl);
// The URL a network operation resolved for its remote (the clone URL, the remote's URL);
// credentials without a url of their own are bound to its scheme, host and port.
void SetResolvedGitRemoteUrl(const std::string& url);
const std::string& ResolvedGitRemoteUrl();

namespace git::testing {
// Replaces libssh's initialisation and makes the next request run it again; empty restores
// ssh_init for later attempts.
void SetSshInitForTesting(std::function<int()> init);
}  // namespace git::testing

}  // namespace drelk
