#pragma once
// The Git jobs of one plug-in client: each request runs GitCommandRunner on a task of its own;
// the main thread starts, polls, cancels and disposes without ever waiting for Git work, except
// when the client is finally destroyed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/git/GitCommandRunner.h"

namespace drelk {

inline constexpr std::size_t kGitMaxPendingJobs = 8;
// How long a client's destruction waits for its cancelled jobs; a job still running then is
// left to finish on its own.
inline constexpr std::chrono::seconds kGitClientDrainBound{10};
inline constexpr const char* kGitHelperName = "git";
inline constexpr const char* kGitHelperMissing = "Built-in Git helper missing. Rebuild/reinstall drelk.";

struct GitJobRequest {
  std::vector<std::string> arguments;
  std::string workingDirectory;
  std::optional<GitCredentials> credentials;
};

struct GitJob {
  std::atomic<bool> cancelled{false};
  std::optional<GitCredentials> credentials;  // read by the runner while the job runs
  std::mutex progressLock;
  std::string progress;
  bool progressPending = false;
  std::future<git::Result> result;
};

struct GitEvent {
  uint32_t id = 0;
  bool isProgress = false;
  std::string message;  // progress text
  git::Result result;
};

class GitClient {
 public:
  GitClient() = default;
  // Cancels every job, then waits for those still running.
  ~GitClient();
  GitClient(const GitClient&) = delete;
  GitClient& operator=(const GitClient&) = delete;

  // Why a start would be refused before its request is read; empty when it may start.
  std::string StartRefusal() const;
  // Starts the request on a task of its own and returns the job id (from a process-wide
  // counter, first 1).
  uint32_t Start(GitJobRequest request);
  // Progress events (when asked) before the result events of finished jobs, by ascending id;
  // finished jobs leave the client, cancelled ones without an event.
  std::vector<GitEvent> Poll(bool includeProgress);
  void Cancel(uint32_t id);
  // Final: refuses further starts, cancels every job; the jobs drain through Poll.
  void Dispose();

  bool active() const { return active_; }
  std::size_t jobCount() const { return jobs_.size(); }

 private:
  bool active_ = true;
  std::map<uint32_t, std::unique_ptr<GitJob>> jobs_;
};

// The helper program beside the executable that `executablePath` names; empty when
// `executablePath` is empty. Fills `error` (and returns empty) when it is missing.
std::string LocateGitHelper(const std::string& executablePath, std::string& error);
// readlink("/proc/self/exe"); empty when the system cannot tell.
std::string OwnExecutablePath();

}  // namespace drelk
