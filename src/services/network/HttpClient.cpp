/*
 * Runs each HTTP request on a detached thread and brings its outcome back to the owner, either as
 * an event from PollHttp or through a callback on "drelk.tick". StartHttpJob checks and registers
 * a job, RunHttpJob fulfils its promise, and TakeHttpCompletion collects the result once. Owner
 * and worker share the job, whose destructor removes temporary files when the last holder lets go.
 * The owner's maps have no lock here, so calls on one owner must not overlap.
 */
#include "services/network/HttpClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/FrameScheduler.h"
#include "net/HttpRequestEngine.h"
#include "net/HttpRequestValidator.h"
#include "services/AtomicSave.h"

namespace drelk {

namespace {

namespace fs = std::filesystem;

// The first id handed out is 1, which leaves 0 free as StartHttpJob's failure value.
std::atomic<std::int32_t> g_last_job_id{0};

std::mutex g_remover_mutex;
std::shared_ptr<HttpFileRemover> g_remover;

bool RemoveFile(const std::string& path) {
  std::shared_ptr<HttpFileRemover> remover;
  {
    std::lock_guard<std::mutex> lock(g_remover_mutex);
    // The copy lets the remover run outside the lock and stay alive even if it is replaced
    // meanwhile.
    remover = g_remover;
  }
  if (remover && *remover) return (*remover)(path);
  // A file that is already gone counts as removed, so no retries are started for it.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool PathExists(const std::string& path) {
  struct stat st{};
  // lstat does not follow links, so a dangling link also counts as a taken name.
  return ::lstat(path.c_str(), &st) == 0;
}

void RemoveJobFile(const std::string& path) {
  if (RemoveFile(path)) return;
  // Starting the retry thread can throw, and this runs from HttpJob's destructor, which must not
  // let an exception out.
  try {
    RemoveFileWithRetry(path);
  } catch (...) {
    // Without a thread for the retries the file stays; nothing waits on it.
  }
}

// Chooses the download file of a temporary request; "" or the refusal message.
std::string PrepareTemporaryDownload(const HttpOwner& owner, HttpJob& job, nlohmann::json& request) {
  if (owner.cached_downloads.size() >= kHttpMaxCachedDownloads) return "Release cached downloads before starting more";
  const fs::path templ(RequestText(request, "output_path"));
  if (!templ.is_absolute() || !templ.has_filename()) return "Temporary output requires an absolute filename template";
  // The error names the operation, whatever wording the standard library gives its own.
  std::error_code made;
  fs::create_directories(templ.parent_path(), made);
  if (made) throw fs::filesystem_error("create_directories", templ.parent_path(), made);
  // Fewer digits than asked for would make every such request share one name, and one
  // request's clean-up would delete the other's download.
  const std::string hex = RandomHex(16);
  if (hex.size() < 32) return "Cannot choose a temporary download name";
  // Only the template's folder and extension survive: "/tmp/report.pdf" becomes "/tmp/download-",
  // 32 hex digits and ".pdf".
  const std::string download = (templ.parent_path() / ("download-" + hex + templ.extension().string())).string();
  if (PathExists(download) || PathExists(download + ".part")) return "Temporary filename collision";
  request["output_path"] = download;
  // Set only after every check has passed, so a refused job has no path and its destructor deletes
  // nothing.
  job.temporary_path = download;
  return {};
}

}  // namespace

// Runs when the worker, the job list and the cached downloads have all let go, so files are not
// deleted under a worker that is still writing. Requests that were not temporary have no path here
// and keep their files.
HttpJob::~HttpJob() {
  if (temporary_path.empty()) return;
  if (saved.load()) RemoveJobFile(temporary_path);
  if (owns_partial.load()) RemoveJobFile(temporary_path + ".part");
}

HttpOwner::~HttpOwner() {
  active = false;
  // The workers are only asked to stop, not waited for; each holds its own reference to its job.
  for (auto& [id, job] : jobs) job->cancel_requested.exchange(true);
  callbacks.clear();
  tick_subscription.Reset();
}

void SetHttpFileRemoverForTesting(HttpFileRemover remover) {
  std::lock_guard<std::mutex> lock(g_remover_mutex);
  g_remover = remover ? std::make_shared<HttpFileRemover>(std::move(remover)) : nullptr;
}

// Tries up to 50 times, 100 ms apart, so for about five seconds. The thread has its own copy of
// the path and may outlive the caller.
void RemoveFileWithRetry(const std::string& path) {
  std::thread([path] {
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (RemoveFile(path)) return;
    }
  }).detach();
}

std::string HttpStartRefusal(const HttpOwner& owner) {
  if (!owner.active) return "HTTP client disposed";
  if (owner.jobs.size() >= kHttpMaxJobsPerClient) return "At most four HTTP requests may run per client";
  return {};
}

// Returns the job's id, or 0 with the reason in `error`; exceptions are turned into that form too.
std::int32_t StartHttpJob(const std::shared_ptr<HttpOwner>& owner, nlohmann::json request, HttpCallback on_done,
                          std::string& error) {
  try {
    if (std::string refusal = HttpStartRefusal(*owner); !refusal.empty()) {
      error = refusal;
      return 0;
    }
    bool temporary = false;
    if (request.is_object()) {
      const auto mode = request.find("file_mode");
      if (mode != request.end() && mode->is_string() && mode->get<std::string>() == "temporary") {
        // "temporary" is known only here: the validator and the engine see "create" with the
        // generated path.
        temporary = true;
        *mode = "create";
      }
    }
    if (std::string message = HttpRequestValidator(request); !message.empty()) {
      error = message;
      return 0;
    }
    auto job = std::make_shared<HttpJob>();
    const std::int32_t id = ++g_last_job_id;
    if (temporary) {
      if (std::string message = PrepareTemporaryDownload(*owner, *job, request); !message.empty()) {
        error = message;
        return 0;
      }
    }
    auto promise = std::make_shared<std::promise<nlohmann::json>>();
    job->result = promise->get_future();
    // The thread starts before the job is registered: if it cannot be created, the catch below
    // returns 0 and the owner is not left with a job that never finishes.
    std::thread(RunHttpJob, job, promise, std::move(request)).detach();
    owner->jobs[id] = job;
    if (on_done) {
      owner->callbacks[id] = std::move(on_done);
      if (owner->tick_subscription.empty()) {
        // One subscription serves all callbacks. It holds the owner weakly, because the owner
        // holds the subscription and a strong pointer would keep both alive.
        std::weak_ptr<HttpOwner> weak = owner;
        owner->tick_subscription =
            owner->bus->Subscribe("drelk.tick", [weak](const nlohmann::json&) { DeliverHttpCallbacks(weak); });
      }
    }
    return id;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Unknown exception";
  }
  return 0;
}

void RunHttpJob(const std::shared_ptr<HttpJob>& job, const std::shared_ptr<std::promise<nlohmann::json>>& promise,
                const nlohmann::json& request) {
  const std::string partial = job->temporary_path.empty() ? std::string() : job->temporary_path + ".part";
  const bool partial_existed = !partial.empty() && PathExists(partial);
  nlohmann::json result;
  try {
    HttpJob* raw = job.get();
    result = HttpRequestEngine(request, &job->cancel_requested, [raw](double downloaded, double download_total,
                                                                      double uploaded, double upload_total) {
      nlohmann::json progress = {{"downloaded", downloaded},
                                 {"download_total", download_total},
                                 {"uploaded", uploaded},
                                 {"upload_total", upload_total}};
      std::lock_guard<std::mutex> lock(raw->progress_mutex);
      // Each report replaces the one before, so a slow poller sees only the latest figures.
      raw->progress = std::move(progress);
    });
    // Both flags are set before the promise is fulfilled, so whoever takes the result and drops
    // the job finds them final.
    job->saved = result.value("saved", false);
    job->owns_partial = result.contains("partial_path") || job->saved.load();
  } catch (...) {
    // The engine may have made the partial file before it gave up; a file that was there
    // before belongs to someone else.
    job->owns_partial = !partial.empty() && !partial_existed && PathExists(partial);
    result = {{"ok", false}, {"error", "HTTP worker failed"}};
  }
  try {
    promise->set_value(std::move(result));
  } catch (...) {
    // A promise destroyed without a value would make the reader's get() throw, so a plain failure
    // record is tried as a last resort.
    try {
      promise->set_value({{"ok", false}, {"error", "HTTP worker failed"}});
    } catch (...) {
    }
  }
}

// Call it only when Ready is true: get() would otherwise block, and it works only once per job.
// Keeping a saved temporary job in cached_downloads is what keeps its file on disk; other jobs go
// as soon as the caller drops them.
nlohmann::json TakeHttpCompletion(HttpOwner& owner, std::int32_t id, const std::shared_ptr<HttpJob>& job) {
  nlohmann::json record = job->result.get();
  record["id"] = id;
  record["event"] = "done";
  if (!job->temporary_path.empty() && record.value("saved", false)) owner.cached_downloads[id] = job;
  return record;
}

namespace {

bool Ready(HttpJob& job) {
  return job.result.valid() && job.result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

std::vector<nlohmann::json> PollHttp(HttpOwner& owner) {
  std::vector<nlohmann::json> events;
  for (auto it = owner.jobs.begin(); it != owner.jobs.end();) {
    const std::int32_t id = it->first;
    const std::shared_ptr<HttpJob> job = it->second;
    // A result can be taken only once, so jobs with a callback are left to DeliverHttpCallbacks.
    if (owner.callbacks.count(id)) {
      ++it;
      continue;
    }
    nlohmann::json record;
    // Progress is reported only while the job runs; once it is ready, a report still waiting is
    // dropped and "done" is its last event.
    if (!Ready(*job)) {
      std::lock_guard<std::mutex> lock(job->progress_mutex);
      if (!job->progress.is_null()) {
        record = std::move(job->progress);
        // Cleared so that the next poll does not return the same report again.
        job->progress = nullptr;
        record["id"] = id;
        record["event"] = "progress";
      }
      ++it;
    } else {
      record = TakeHttpCompletion(owner, id, job);
      it = owner.jobs.erase(it);
    }
    if (!record.is_null() && owner.active) events.push_back(std::move(record));
  }
  return events;
}

void DeliverHttpCallbacks(const std::weak_ptr<HttpOwner>& weak) {
  const std::shared_ptr<HttpOwner> owner = weak.lock();
  if (!owner || !owner->active) return;
  // Finished jobs are collected first and called afterwards, because a callback may start, cancel
  // or close requests and so change the maps this loop walks.
  std::vector<std::pair<HttpCallback, nlohmann::json>> ready;
  for (auto it = owner->callbacks.begin(); it != owner->callbacks.end();) {
    const auto job = owner->jobs.find(it->first);
    if (job == owner->jobs.end()) {
      it = owner->callbacks.erase(it);
      continue;
    }
    if (!Ready(*job->second)) {
      ++it;
      continue;
    }
    const std::shared_ptr<HttpJob> taken = job->second;
    nlohmann::json record = TakeHttpCompletion(*owner, it->first, taken);
    owner->jobs.erase(job);
    ready.emplace_back(std::move(it->second), std::move(record));
    it = owner->callbacks.erase(it);
  }
  // Done before the calls, so that a callback starting another request can subscribe anew.
  if (owner->callbacks.empty()) owner->tick_subscription.Reset();
  for (auto& [callback, record] : ready) {
    // An earlier callback may have closed the owner; the remaining ones are then dropped.
    if (!owner->active) break;
    callback(record);
  }
  if (!ready.empty() && owner->scheduler) owner->scheduler->RequestRedraw();
}

// Only raises the flag: the job keeps its place in the list, and counts towards the limit, until
// its result is taken. An unknown id is ignored.
void CancelHttpJob(HttpOwner& owner, std::int32_t id) {
  const auto it = owner.jobs.find(id);
  if (it != owner.jobs.end()) it->second->cancel_requested.exchange(true);
}

// Dropping the cached job runs its destructor, which deletes the download unless someone else
// still holds the job.
void ReleaseHttpDownload(HttpOwner& owner, std::int32_t id) { owner.cached_downloads.erase(id); }

void CloseHttpOwner(HttpOwner& owner) {
  owner.active = false;
  for (auto& [id, job] : owner.jobs) job->cancel_requested.exchange(true);
  owner.callbacks.clear();
  owner.tick_subscription.Reset();
  // Finished jobs are destroyed here along with their temporary files; running ones live on in
  // their workers and clean up when those end.
  owner.jobs.clear();
  owner.cached_downloads.clear();
}

}  // namespace drelk
