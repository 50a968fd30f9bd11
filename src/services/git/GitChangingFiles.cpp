/*
 * Runs a caller's comparison up to twice when a file changes while it is being read. If the second
 * try fails the same way, a comparison of the index with the work tree looks for a file to name in
 * the error. The failure is recognised by the start of its message; errors with other messages
 * leave at once.
 */
#include "services/git/GitChangingFiles.h"

#include <sys/stat.h>
#include <time.h>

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

// The diff calls this before it examines the next file, so after a failure the string still holds
// the path it failed on.
int RememberPath(const git_diff*, const char* oldPath, const char* newPath, void* payload) {
  const char* path = newPath ? newPath : oldPath;
  if (path) *static_cast<std::string*>(payload) = path;
  return CallbackCancelCheck();
}

// With a start of 100 s and 500 ns, a time of 100 s and 500 ns counts, 100 s and 499 ns does not,
// and 101 s and 0 ns does.
bool NotBefore(const struct timespec& time, const struct timespec& start) {
  return time.tv_sec > start.tv_sec || (time.tv_sec == start.tv_sec && time.tv_nsec >= start.tv_nsec);
}

// The file a comparison of the whole tree fails on now, else a changed file written since
// `start` (when the request first compared); empty when there is none.
std::string FileChangingNow(git_repository* repository, const struct timespec& start) {
  git_diff_options options;
  CheckGit(git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION));
  std::string path;
  options.progress_cb = RememberPath;
  options.payload = &path;
  git_diff* raw = nullptr;
  const int rc = git_diff_index_to_workdir(&raw, repository, nullptr, &options);
  GitDiffPtr diff(raw);
  const git_error* last = git_error_last();
  const bool failed = rc < 0 && last && last->message && IsChangedWhileRead(last->message);
  git_error_clear();
  if (failed) return path;
  const char* workdir = git_repository_workdir(repository);
  const std::size_t count = diff && workdir ? git_diff_num_deltas(diff.get()) : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    struct stat info {};
    // lstat judges a symbolic link by its own time; a deleted file makes it fail and is passed
    // over.
    if (delta->new_file.path && ::lstat((std::string(workdir) + delta->new_file.path).c_str(), &info) == 0 &&
        NotBefore(info.st_mtim, start))
      return delta->new_file.path;
  }
  return {};
}

}  // namespace

void CompareRereadingChangedFiles(const WorkingRepository& repository, const std::function<void()>& compare) {
  // Wall-clock time, as file times are, taken before the first try so that writes during either
  // try can be matched.
  struct timespec start {};
  ::clock_gettime(CLOCK_REALTIME, &start);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    try {
      compare();
      return;
    } catch (const std::runtime_error& error) {
      if (!IsChangedWhileRead(error.what())) throw;
    }
    // The second try would otherwise append to what the first had already written.
    DiscardGitOutput();
  }
  const std::string path = FileChangingNow(repository.get(), start);
  throw std::runtime_error(std::string(kGitHashReadFailure) + ": " + (path.empty() ? "a file" : path) +
                           " changed while it was read, twice; try again once it is written");
}

}  // namespace drelk
