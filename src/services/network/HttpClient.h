#pragma once
// The HTTP client behind the plug-ins' `http` family: requests run on detached worker
// threads through the request engine; completions and progress come back to the main
// thread by polling or through callbacks delivered on the per-frame tick. Everything but the
// worker routine runs on the main thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/EventBus.h"

namespace drelk {

class FrameScheduler;

// One started request; shared by its client's maps and its worker thread. Destroying it
// removes the files a temporary download made.
struct HttpJob {
  ~HttpJob();

  std::string temporary_path;  // the generated download file in temporary mode
  std::atomic<bool> cancel_requested{false};
  std::mutex progress_mutex;
  nlohmann::json progress;  // latest unreported progress, or null
  std::future<nlohmann::json> result;
  // What this job itself made, so that destruction never removes another's file: the partial
  // file when its engine created it, the download file once it was published.
  std::atomic<bool> owns_partial{false};
  std::atomic<bool> saved{false};
};

// Receives one done record on the main thread.
using HttpCallback = std::function<void(const nlohmann::json&)>;

struct HttpOwner {
  HttpOwner(EventBus* bus, FrameScheduler* scheduler) : bus(bus), scheduler(scheduler) {}
  ~HttpOwner();
  HttpOwner(const HttpOwner&) = delete;
  HttpOwner& operator=(const HttpOwner&) = delete;

  bool active = true;
  std::map<std::int32_t, std::shared_ptr<HttpJob>> jobs;
  std::map<std::int32_t, std::shared_ptr<HttpJob>> cached_downloads;
  std::map<std::int32_t, HttpCallback> callbacks;
  EventBus::Subscription tick_subscription;  // present only while callbacks is not empty
  EventBus* bus = nullptr;
  FrameScheduler* scheduler = nullptr;
};

inline constexpr std::size_t kHttpMaxJobsPerClient = 4;
inline constexpr std::size_t kHttpMaxCachedDownloads = 16;

// The start checks that come before the request is read: "" when another request may start.
std::string HttpStartRefusal(const HttpOwner& owner);

// Starts `request` (already converted to JSON; file_mode "temporary" is handled here) on a
// worker thread. Returns the job id, or 0 with `error` set. `on_done` may be empty; when set,
// the completion is delivered only to it, on a later tick.
std::int32_t StartHttpJob(const std::shared_ptr<HttpOwner>& owner, nlohmann::json request, HttpCallback on_done,
                          std::string& error);

// Worker routine: runs the engine and sets the promise; never throws.
void RunHttpJob(const std::shared_ptr<HttpJob>& job, const std::shared_ptr<std::promise<nlohmann::json>>& promise,
                const nlohmann::json& request);

// Takes a ready job's result, marking it done; caches a saved temporary download.
nlohmann::json TakeHttpCompletion(HttpOwner& owner, std::int32_t id, const std::shared_ptr<HttpJob>& job);

// Progress and completion events of the jobs without callbacks, in id order.
std::vector<nlohmann::json> PollHttp(HttpOwner& owner);

// The tick handler: delivers ready completions to their callbacks.
void DeliverHttpCallbacks(const std::weak_ptr<HttpOwner>& weak);

void CancelHttpJob(HttpOwner& owner, std::int32_t id);
void ReleaseHttpDownload(HttpOwner& owner, std::int32_t id);

// The client's dispose action: inactive, every job cancelled, callbacks and tick
// subscription dropped, jobs and cached downloads released.
void CloseHttpOwner(HttpOwner& owner);

// Retries removing `path` on a detached thread, 50 times 100 ms apart.
void RemoveFileWithRetry(const std::string& path);

// Tests replace how files are removed (true: removed or absent); empty restores unlink.
using HttpFileRemover = std::function<bool(const std::string& path)>;
void SetHttpFileRemoverForTesting(HttpFileRemover remover);

}  // namespace drelk
