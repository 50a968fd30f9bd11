#include "services/git/GitChangingFiles.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <git2.h>
#include <git2/sys/errors.h>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitHandles.h"

namespace drelk {
namespace {

// The library's words when a file's size changed between its stat and its read.
bool IsChangedWhileRead(std::string_view message) {
  return message.rfind(kGitHashReadFailure, 0) == 0 || message.rfind("file changed before we could read it", 0) == 0;
}

int RememberPath(const git_diff*, const char* oldPath, const char* newPath, void* payload) {
  const char* path = newPath ? newPath : oldPath;
  if (path) *static_cast<std::string*>(payload) = path;
  return CallbackCancelCheck();
}

// The file a comparison of the whole tree fails on now; empty when it no longer fails there.
std::string FileChangingNow(git_repository* repository) {
  git_diff_options options;
  CheckGit(git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION));
  std::string path;
  options.progress_cb = RememberPath;
  options.payload = &path;
  git_diff* raw = nullptr;
  const int rc = git_diff_index_to_workdir(&raw, repository, nullptr, &options);
  GitDiffPtr diff(raw);
  const git_error* last = git_error_last();
  const bool hashing = rc < 0 && last && last->message && IsChangedWhileRead(last->message);
  git_error_clear();
  return hashing ? path : std::string();
}

}  // namespace

void CompareRereadingChangedFiles(const WorkingRepository& repository, const std::function<void()>& compare) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    try {
      compare();
      return;
    } catch (const std::runtime_error& error) {
      if (!IsChangedWhileRead(error.what())) throw;
    }
    DiscardGitOutput();
  }
  const std::string path = FileChangingNow(repository.get());
  throw std::runtime_error(std::string(kGitHashReadFailure) + ": " + (path.empty() ? "a file" : path) +
                           " changed while it was read, twice; try again once it is written");
}

}  // namespace drelk
