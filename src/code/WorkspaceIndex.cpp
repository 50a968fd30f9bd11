#include "code/WorkspaceIndex.h"

#include "code/IncludeDiscovery.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "code/IncludeConfiguration.h"
#include "code/IndexSnapshot.h"
#include "platform/Process.h"
#include "platform/Utf8.h"

namespace drelk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kLongestIdleAfterUnchanged = 30;
constexpr int64_t kLongestIdle = 600;

// Absolute against the current folder, lexically normal, without trailing separators; ""
// when the current folder cannot be read.
std::string AbsoluteRoot(const std::string& root) {
  if (root.empty()) return {};
  if (!platform::IsValidUtf8(root)) {
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "workspace root is not valid UTF-8");
  }
  std::filesystem::path path(root);
  if (path.is_relative()) {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return {};
    path = current / path;
  }
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The fields a pass's outcome is compared by, in order; records count as equal only when
// they are the same object, which is how a kept record is told from a remade one.
bool SameContent(const IndexSnapshot& a, const IndexSnapshot& b) {
  if (a.root != b.root) return false;
  if (a.files.size() != b.files.size()) return false;
  for (auto x = a.files.begin(), y = b.files.begin(); x != a.files.end(); ++x, ++y) {
    if (x->first != y->first || x->second != y->second) return false;
  }
  return a.include_directories == b.include_directories &&
         a.configured_include_directory_count == b.configured_include_directory_count &&
         a.include_group_ends == b.include_group_ends && a.automatic_discovery == b.automatic_discovery &&
         a.issue_counts == b.issue_counts && a.toolchain_discovery == b.toolchain_discovery;
}

}  // namespace

int64_t IdleSecondsAfterUnchangedPass(int64_t idleSeconds, int64_t passSeconds) {
  return std::max(std::min(2 * idleSeconds, kLongestIdleAfterUnchanged), std::min(4 * passSeconds, kLongestIdle));
}

// Kept by the worker thread from one pass to the next; no other thread touches it.
struct WorkspaceIndex::WorkerState {
  int64_t idle_seconds = 1;
  uint64_t loaded_generation = 0;
  std::shared_ptr<const IndexSnapshot> baseline = std::make_shared<IndexSnapshot>();
  std::string fingerprint;
  std::string external_directory;
  ExternalIndex external;
  SetAsideRecords kept;
};

// One pass: the settings copied together at its start, and what it builds.
struct WorkspaceIndex::Pass {
  std::string root;
  IndexLanguages languages;
  IncludeSettings include_settings;
  uint64_t start_generation = 0;
  std::string external_directory;
  PassHook hook;
  unsigned parse_workers = 0;
  Clock::time_point start_time;
  IndexStatus statistics;
  CancelPredicate cancel;
  std::shared_ptr<IndexSnapshot> snapshot;
  SetAsideRecords records;
  WorkspaceListing listing;
  IncludeConfiguration include;
};

WorkspaceIndex::WorkspaceIndex(int32_t mode) : snapshot_(std::make_shared<IndexSnapshot>()), mode_(mode) {}

WorkspaceIndex::~WorkspaceIndex() {
  // First, so that no change callback (which takes the mutex) runs from here on.
  watcher_.Stop();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ++generation_;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void WorkspaceIndex::Start(std::string root, IndexLanguages languages, IncludeSettings include_settings) {
  root = AbsoluteRoot(root);
  // Never under the mutex: stopping the watcher waits for its callback, which takes it.
  Watch(root);
  std::unique_lock lock(mutex_);
  ++generation_;
  root_ = std::move(root);
  languages_ = std::move(languages);
  include_settings_ = std::move(include_settings);
  snapshot_ = std::make_shared<IndexSnapshot>();
  status_ = IndexStatus{};
  rescan_requested_ = true;
  if (!worker_.joinable() && !root_.empty()) {
    try {
      worker_ = std::thread(&WorkspaceIndex::Run, this);
    } catch (const std::system_error&) {
      lock.unlock();
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "cannot start the workspace index thread");
    }
  }
  wake_.notify_one();
}

void WorkspaceIndex::RequestRescan() {
  std::lock_guard lock(mutex_);
  RequestPassLocked();
}

void WorkspaceIndex::RequestPassLocked() {
  rescan_requested_ = true;
  wake_.notify_one();
}

std::shared_ptr<const IndexSnapshot> WorkspaceIndex::Snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

IndexStatus WorkspaceIndex::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void WorkspaceIndex::SetParseWorkers(unsigned workers) {
  std::lock_guard lock(mutex_);
  parse_workers_ = workers;
}

void WorkspaceIndex::SetPublishedCallback(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  published_ = std::move(callback);
}

void WorkspaceIndex::SetPassHookForTesting(PassHook hook) {
  std::lock_guard lock(mutex_);
  pass_hook_ = std::move(hook);
}

bool WorkspaceIndex::TakeRescanRequestForTesting() {
  std::lock_guard lock(mutex_);
  return std::exchange(rescan_requested_, false);
}

void WorkspaceIndex::Run() {
  WorkerState worker;
  for (;;) {
    Pass pass;
    {
      std::unique_lock lock(mutex_);
      const Clock::time_point deadline = Clock::now() + std::chrono::seconds(worker.idle_seconds);
      const bool woken = wake_.wait_until(lock, deadline, [this] { return stopping_ || rescan_requested_; });
      if (stopping_) return;
      if (woken) worker.idle_seconds = 1;
      rescan_requested_ = false;
      pass.root = root_;
      pass.languages = languages_;
      pass.include_settings = include_settings_;
      pass.start_generation = generation_.load();
      pass.external_directory = external_index_directory_;
      pass.hook = pass_hook_;
      pass.parse_workers = parse_workers_;
      if (pass.root.empty()) continue;
      status_.scanning = true;
      status_.analyzed = 0;
      status_.done = 0;
      status_.discovered = 0;
      status_.discovery_complete = false;
    }
    RunPass(worker, pass);
    // The analyses of a pass free what they held on the threads that made it, and the
    // allocator keeps such memory for those threads until told otherwise: an idle index
    // would go on holding the peak of its last pass.
    if (pass.statistics.analyzed > 0 || pass.statistics.errors > 0) platform::ReturnFreedMemoryToSystem();
  }
}

void WorkspaceIndex::RunPass(WorkerState& worker, Pass& pass) {
  pass.start_time = Clock::now();
  pass.statistics = IndexStatus{};
  const uint64_t start = pass.start_generation;
  pass.cancel = [this, start] { return generation_.load() != start; };
  try {
    if (start != worker.loaded_generation) {
      worker.kept.clear();
      worker.fingerprint = LanguageFingerprint(pass.languages);
      std::shared_ptr<IndexSnapshot> loaded = ReadSnapshot(pass.root, worker.fingerprint);
      worker.external_directory = pass.external_directory;
      worker.external = ReadExternalIndex(pass.external_directory, worker.fingerprint);
      for (const auto& [key, record] : worker.external) loaded->files.emplace(key, record);
      worker.baseline = std::move(loaded);
    }
    worker.loaded_generation = start;
    pass.snapshot = std::make_shared<IndexSnapshot>();
    pass.snapshot->root = pass.root;
    const auto progress = [this, &pass] {
      std::lock_guard lock(mutex_);
      if (pass.cancel()) return;
      status_.analyzed = pass.statistics.analyzed;
      status_.done = pass.statistics.done;
      status_.discovered = pass.statistics.discovered;
      status_.discovery_complete = pass.statistics.discovery_complete;
    };
    IndexFileContext files{pass.cancel,     *pass.snapshot, pass.languages, *worker.baseline, pass.records,
                           worker.kept,     pass.statistics, progress,      0,                {},
                           {},              nullptr,         pass.parse_workers};
    IndexWorkspaceFiles(files, pass.root, pass.include_settings, pass.listing, pass.include);
    IncludeTargetCheck check(pass.root);
    check.AddRoot(pass.root);
    for (const auto& folder : pass.include.directories) check.AddRoot(folder);
    const IncludeCatalogue catalogue =
        CatalogIncludeFolders(pass.root, pass.include.directories, pass.snapshot->automatic_discovery, pass.languages,
                              pass.statistics, pass.cancel);
    const IncludeContext context = ResolveIncludes(files, pass.root, pass.include, catalogue, check);
    // The first analyses' threads have ended, leaving what they freed in their arenas; the
    // namespace phase's threads start with arenas of their own needs, so the peak of the pass
    // is not that memory and the phase's together.
    if (pass.statistics.analyzed > 0) platform::ReturnFreedMemoryToSystem();
    RefreshNamespaceContexts(files, pass.root, context);
    IndexPassWork work{pass.root, *worker.baseline, *pass.snapshot, worker.kept, pass.records, pass.statistics, pass.cancel};
    if (pass.hook) pass.hook(work);
    FinishPass(worker, pass);
  } catch (...) {
    // A failed pass: counted and published, but its snapshot and records are dropped and
    // the baseline stays, so the next pass compares with the same one.
    pass.snapshot.reset();
    pass.records.clear();
    pass.statistics.errors += 1;
    pass.statistics.limited = true;
    pass.statistics.ready = false;
    pass.statistics.cache_error = false;
    Publish(worker, pass, nullptr);
  }
}

void WorkspaceIndex::FinishPass(WorkerState& worker, Pass& pass) {
  if (pass.cancel()) return;
  worker.kept = std::move(pass.records);
  IndexSnapshot& fresh = *pass.snapshot;
  if (!SameContent(*worker.baseline, fresh)) {
    fresh.revision = worker.baseline->revision + 1;
    worker.idle_seconds = 1;
    try {
      pass.statistics.cache_error = !WriteSnapshot(fresh, worker.fingerprint, pass.cancel);
    } catch (...) {
      pass.statistics.cache_error = true;
    }
    try {
      WriteExternalIndex(worker.external_directory, worker.fingerprint, fresh, worker.external, pass.cancel);
    } catch (...) {
      // The external index is a shared cache; a failed write leaves the old file in place.
    }
  } else {
    fresh.revision = worker.baseline->revision;
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - pass.start_time).count();
    worker.idle_seconds = IdleSecondsAfterUnchangedPass(worker.idle_seconds, seconds);
    std::lock_guard lock(mutex_);
    pass.statistics.cache_error = status_.cache_error;
  }
  pass.statistics.ready = true;
  Publish(worker, pass, std::move(pass.snapshot));
}

void WorkspaceIndex::Publish(WorkerState& worker, Pass& pass, std::shared_ptr<const IndexSnapshot> fresh) {
  if (pass.cancel()) return;
  std::function<void()> published;
  {
    std::lock_guard lock(mutex_);
    // Again under the mutex: a Start between the test above and here must still win.
    if (pass.cancel()) return;
    const uint64_t scans = status_.scans + 1;
    if (fresh) {
      // An unchanged pass keeps the object readers already hold.
      if (snapshot_->root != fresh->root || snapshot_->revision != fresh->revision) snapshot_ = fresh;
      worker.baseline = std::move(fresh);
    }
    status_ = pass.statistics;
    status_.files = snapshot_->files.size();
    status_.symbols = snapshot_->symbols;
    status_.revision = snapshot_->revision;
    status_.scans = scans;
    status_.scanning = false;
    published = published_;
  }
  if (published) published();
}

}  // namespace drelk
