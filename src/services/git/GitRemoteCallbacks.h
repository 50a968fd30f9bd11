#pragma once
// The callbacks every network operation of the built-in Git hands to libgit2: progress texts,
// one offer of the request's credentials per operation, the server's reason for a refused
// reference and cancellation from inside the library.
#include <cstdint>
#include <string>

#include <git2.h>

namespace drelk {

struct RemoteCallbackPayload {
  std::int32_t credential_attempts = 0;
  std::string rejection;  // "Push rejected by server: …" for the last refused reference
};

void InstallRemoteCallbacks(git_remote_callbacks& callbacks, RemoteCallbackPayload& payload);

int OnTransferProgress(const git_indexer_progress* stats, void* payload);
int OnSidebandProgress(const char* text, int length, void* payload);
int OnPushTransferProgress(unsigned int current, unsigned int total, std::size_t bytes, void* payload);
int OnCredentials(git_credential** out, const char* url, const char* usernameFromUrl, unsigned int allowedTypes,
                  void* payload);
int OnPushUpdateReference(const char* reference, const char* status, void* payload);
int OnCheckoutNotify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                     const git_diff_file* target, const git_diff_file* workdir, void* payload);
void OnCheckoutProgress(const char* path, std::size_t completed, std::size_t total, void* payload);

// True for a host name or address that stays on this machine.
bool IsLoopbackHost(const std::string& host);

}  // namespace drelk
