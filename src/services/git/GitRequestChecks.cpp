/*
 * Turns libgit2 result codes into exceptions and lets the code below the request runner notice a
 * cancelled request. SetGitCancelFlag stores the request's flag for the calling thread; the checks
 * read it, either throwing in our own code or returning an error code inside libgit2 callbacks,
 * where CheckGit later rethrows the recorded text.
 */
#include "services/git/GitRequestChecks.h"

#include <stdexcept>
#include <string>

#include <git2.h>
#include <git2/sys/errors.h>

namespace drelk {
namespace {

const std::atomic<bool>*& CancelFlag() {
  thread_local const std::atomic<bool>* cancel = nullptr;
  return cancel;
}

}  // namespace

void SetGitCancelFlag(const std::atomic<bool>* cancel) { CancelFlag() = cancel; }

bool GitCancelRequested() {
  const auto* cancel = CancelFlag();
  return cancel && cancel->load(std::memory_order_acquire);
}

void ThrowIfGitCancelled() {
  if (GitCancelRequested()) throw std::runtime_error(kGitCancelledMessage);
}

void CheckGit(int code) {
  if (code >= 0) return;
  // With no error recorded the library answers a record of class NONE saying "no error".
  const git_error* last = git_error_last();
  const bool recorded = last && last->klass != GIT_ERROR_NONE && last->message && *last->message;
  std::string message = recorded ? last->message : "Git operation failed";
  // GIT_ECERTIFICATE gets a prefix so that a refused certificate stands apart from other network
  // errors.
  if (code == GIT_ECERTIFICATE) message = "Server certificate is not trusted: " + message;
  throw std::runtime_error(message);
}

int CallbackCancelCheck() {
  if (!GitCancelRequested()) return 0;
  git_error_set_str(GIT_ERROR_CALLBACK, kGitCancelledMessage);
  return GIT_EUSER;
}

}  // namespace drelk
