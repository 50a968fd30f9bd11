#include "services/git/GitClient.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>

namespace drelk {
namespace {

std::atomic<uint32_t>& JobCounter() {
  static std::atomic<uint32_t> counter{0};
  return counter;
}

// Jobs whose request outlived the client's bound: kept for the rest of the process, since the
// task still uses its job and destroying the future would wait for it after all.
void KeepRunningJob(std::unique_ptr<GitJob> job) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::unique_ptr<GitJob>>();
  std::lock_guard guard(mutex);
  kept->push_back(std::move(job));
}

}  // namespace

GitClient::~GitClient() {
  active_ = false;
  for (auto& [id, job] : jobs_) job->cancelled.exchange(true);
  // A cancelled request ends at its next check; one stuck inside a library call must not keep
  // the plug-in's deactivation, or the program's exit, waiting for ever.
  const auto deadline = std::chrono::steady_clock::now() + kGitClientDrainBound;
  for (auto& [id, job] : jobs_) {
    if (!job->result.valid() || job->result.wait_until(deadline) == std::future_status::ready) continue;
    KeepRunningJob(std::move(job));
  }
}

std::string GitClient::StartRefusal() const {
  if (!active_) return "Git client was disposed";
  if (jobs_.size() >= kGitMaxPendingJobs) return "Too many pending Git requests (limit 8)";
  return {};
}

uint32_t GitClient::Start(GitJobRequest request) {
  auto job = std::make_unique<GitJob>();
  job->credentials = std::move(request.credentials);
  GitJob* raw = job.get();
  // The task holds the job without owning it: a job leaves the map only once its result is
  // ready, and the destructor waits for the rest.
  auto task = [raw, arguments = std::move(request.arguments), cwd = std::move(request.workingDirectory)] {
    return GitCommandRunner(arguments, cwd, &raw->cancelled, raw->credentials ? &*raw->credentials : nullptr,
                            [raw](const std::string& text) {
                              std::lock_guard lock(raw->progressLock);
                              raw->progress = text;
                              raw->progressPending = true;
                            });
  };
  job->result = std::async(std::launch::async, std::move(task));
  const uint32_t id = JobCounter().fetch_add(1) + 1;
  jobs_.emplace(id, std::move(job));
  return id;
}

std::vector<GitEvent> GitClient::Poll(bool includeProgress) {
  std::vector<GitEvent> events;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    GitJob& job = *it->second;
    const bool live = active_ && !job.cancelled.load();
    if (includeProgress && live) {
      std::lock_guard lock(job.progressLock);
      if (job.progressPending) {
        events.push_back({it->first, true, job.progress, {}});
        job.progressPending = false;
      }
    }
    if (job.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    git::Result result = job.result.get();
    // Read again: a cancel between the two looks drops the result as well.
    if (active_ && !job.cancelled.load()) events.push_back({it->first, false, {}, std::move(result)});
    it = jobs_.erase(it);
  }
  return events;
}

void GitClient::Cancel(uint32_t id) {
  if (auto it = jobs_.find(id); it != jobs_.end()) it->second->cancelled.exchange(true);
}

void GitClient::Dispose() {
  active_ = false;
  for (auto& [id, job] : jobs_) job->cancelled.exchange(true);
}

std::string OwnExecutablePath() {
  std::string buffer(4096, '\0');
  const ssize_t size = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (size <= 0 || static_cast<std::size_t>(size) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(size));
  return buffer;
}

std::string LocateGitHelper(const std::string& executablePath, std::string& error) {
  error.clear();
  if (executablePath.empty()) {
    error = "Cannot locate application executable";
    return {};
  }
  const std::filesystem::path helper = std::filesystem::path(executablePath).parent_path() / kGitHelperName;
  std::error_code ec;
  const auto status = std::filesystem::status(helper, ec);  // links followed
  if (!ec && std::filesystem::is_regular_file(status)) return helper.string();
  if (!ec || ec.value() == ENOENT || ec.value() == ENOTDIR || ec.value() == ENAMETOOLONG) {
    error = kGitHelperMissing;
    return {};
  }
  error = std::filesystem::filesystem_error("status", helper, ec).what();
  return {};
}

}  // namespace drelk
