/*
 * Connects libgit2's transfer, credential, push and checkout hooks to the command runner. The
 * transfer hooks report a line of progress and then return the cancel check, so a cancelled
 * request stops inside the library. The credential and push hooks share one payload, installed by
 * pointer, which counts credential offers and keeps the server's refusal, so it must outlive the
 * network operation. The credential hook turns each failure into an error text plus a negative
 * code, because libgit2 is C and exceptions must not pass through it.
 */
#include "services/git/GitRemoteCallbacks.h"

#include <algorithm>
#include <cctype>

#include <git2/sys/errors.h>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitUrlOrigin.h"

namespace drelk {
namespace {

constexpr const char* kAuthRequired =
    "Git operation requires authentication. Enter username and token/password, or use --credentials in the CLI.";
constexpr const char* kAuthFailed =
    "Git authentication failed. Check the username, token, repository access and organization authorization.";

int AuthError(const char* message) {
  git_error_set_str(GIT_ERROR_NET, message);
  return GIT_EAUTH;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  std::string lower = host;
  // The unsigned char parameter keeps std::tolower defined for bytes above 127, which a signed
  // char would pass as negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "localhost" || lower == "::1" || lower.rfind("127.", 0) == 0;
}

void InstallRemoteCallbacks(git_remote_callbacks& callbacks, RemoteCallbackPayload& payload) {
  callbacks.payload = &payload;
  callbacks.transfer_progress = OnTransferProgress;
  callbacks.sideband_progress = OnSidebandProgress;
  callbacks.push_transfer_progress = OnPushTransferProgress;
  callbacks.credentials = OnCredentials;
  callbacks.push_update_reference = OnPushUpdateReference;
}

int OnTransferProgress(const git_indexer_progress* stats, void*) {
  // Integer division rounds down to whole KiB: 1535 received bytes show as 1 KiB.
  ReportGitProgress("Receiving objects " + std::to_string(stats->received_objects) + "/" +
                    std::to_string(stats->total_objects) + " | " + std::to_string(stats->received_bytes / 1024) +
                    " KiB | deltas " + std::to_string(stats->indexed_deltas) + "/" +
                    std::to_string(stats->total_deltas));
  return CallbackCancelCheck();
}

int OnSidebandProgress(const char*, int, void*) {
  ReportGitProgress("Remote is preparing objects");
  return CallbackCancelCheck();
}

int OnPushTransferProgress(unsigned int current, unsigned int total, std::size_t bytes, void*) {
  ReportGitProgress("Uploading objects " + std::to_string(current) + "/" + std::to_string(total) + " | " +
                    std::to_string(bytes / 1024) + " KiB");
  return CallbackCancelCheck();
}

int OnCredentials(git_credential** out, const char* url, const char*, unsigned int allowedTypes, void* payload) {
  try {
    if (CallbackCancelCheck() < 0) return GIT_EUSER;
    ReportGitProgress("Authenticating with remote");
    const GitCredentials* credentials = CurrentGitCredentials();
    if (!credentials) return AuthError(kAuthRequired);
    const std::string remote = url ? url : "";
    if (!CredentialsMayGoTo(remote)) return AuthError(kGitRemoteChangedMessage);
    // A password sent over plain HTTP can be read on every network it crosses.
    const UrlOrigin origin = ParseUrlOrigin(remote);
    if (origin.scheme == "http" && !IsLoopbackHost(origin.host))
      return AuthError("Credentials require an HTTPS remote");
    auto& record = *static_cast<RemoteCallbackPayload*>(payload);
    if (allowedTypes & GIT_CREDENTIAL_USERPASS_PLAINTEXT) {
      // libgit2 asks again when the server refuses a credential. The counter is 0 on the first
      // call, which makes the offer, and 1 on the second, which falls through to the failure text
      // instead of repeating the same password forever.
      if (record.credential_attempts++ == 0)
        return git_credential_userpass_plaintext_new(out, credentials->username.c_str(),
                                                     credentials->password.c_str());
    }
    return AuthError(kAuthFailed);
  } catch (const std::exception& error) {
    git_error_set_str(GIT_ERROR_CALLBACK, error.what());
    return GIT_EUSER;
  }
}

int OnPushUpdateReference(const char*, const char* status, void* payload) {
  if (status) {
    try {
      // A null status means the reference was accepted. A refusal does not fail the callback, so
      // the remaining references are still reported and the caller has to look at the payload to
      // learn of it.
      static_cast<RemoteCallbackPayload*>(payload)->rejection = std::string("Push rejected by server: ") + status;
    } catch (...) {
      return GIT_EUSER;
    }
  }
  return CallbackCancelCheck();
}

int OnCheckoutNotify(git_checkout_notify_t, const char*, const git_diff_file*, const git_diff_file*,
                     const git_diff_file*, void*) {
  // All arguments are ignored: the hook only gives a checkout a point at which it can be
  // cancelled, which the progress hook below cannot do because it returns nothing.
  return CallbackCancelCheck();
}

void OnCheckoutProgress(const char*, std::size_t completed, std::size_t total, void*) {
  ReportGitProgress("Checking out files " + std::to_string(completed) + "/" + std::to_string(total));
}

}  // namespace drelk
