#pragma once
// The checks every part of the built-in Git makes, below the request runner and everything it
// calls: libgit2's result codes turned into errors, and the cancel flag of the request running
// on this thread. The runner sets the flag when a request starts and clears it when it ends.
#include <atomic>

namespace drelk {

inline constexpr const char* kGitCancelledMessage = "Git operation cancelled; refresh to check repository state";

// The flag of the request on the calling thread; null for none.
void SetGitCancelFlag(const std::atomic<bool>* cancel);
bool GitCancelRequested();
void ThrowIfGitCancelled();
// Throws libgit2's last error for a negative result code.
void CheckGit(int code);
// For callbacks called by libgit2: sets the cancel text as libgit2's error and returns
// GIT_EUSER when the request was cancelled, else 0.
int CallbackCancelCheck();

}  // namespace drelk
