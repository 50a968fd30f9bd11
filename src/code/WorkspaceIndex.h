#pragma once
// The background index of the workspace's C and C++ sources. One worker thread runs passes
// over the root (asked for by Start, RequestRescan and the directory watcher, or after an
// idle interval), compares each with its baseline, persists it and publishes an immutable
// snapshot and a status block. Callers only exchange small values with it under one mutex.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "code/IndexRecords.h"
#include "services/DirectoryWatcher.h"

namespace drelk {

// What a pass hands to the work it runs between loading its baseline and finishing.
struct IndexPassWork {
  const std::string& root;
  const IndexSnapshot& baseline;
  IndexSnapshot& snapshot;      // under construction, owned by the pass
  const SetAsideRecords& kept;  // what the last completed pass set aside, for reuse
  SetAsideRecords& records;     // what this pass sets aside, offered to the next one
  IndexStatus& statistics;      // the pass's own counters
  const CancelPredicate& cancel;
};

// A name that the walk never enters and whose changes never matter to the index.
bool IsIgnoredPathComponent(std::string_view component);
// '?' one byte, '*' any run of bytes; everything else matches itself, case counting.
bool MatchWildcard(std::string_view pattern, std::string_view text);

// The wait before the next unrequested pass after one that changed nothing: doubled up to 30
// seconds, but at least four times that pass's length in whole seconds (up to 600), so that
// rescanning stays a small share of the time on large workspaces.
int64_t IdleSecondsAfterUnchangedPass(int64_t idleSeconds, int64_t passSeconds);

class WorkspaceIndex {
 public:
  // `mode` 1 never starts the directory watcher; the editor uses 0.
  explicit WorkspaceIndex(int32_t mode);
  ~WorkspaceIndex();
  WorkspaceIndex(const WorkspaceIndex&) = delete;
  WorkspaceIndex& operator=(const WorkspaceIndex&) = delete;

  // Restarts indexing for this root ("" for none), these languages and settings: supersedes a
  // running pass and publishes an empty snapshot until the first pass for them completes.
  // Throws std::system_error for a root that is not valid UTF-8 (nothing changes then).
  void Start(std::string root, IndexLanguages languages, IncludeSettings include_settings);
  // One more pass as soon as the worker is free; a running pass is not interrupted.
  void RequestRescan();
  // Never null; readers may keep it on any thread for as long as they like.
  std::shared_ptr<const IndexSnapshot> Snapshot() const;
  IndexStatus Status() const;
  // The per-user folder of the external index; taken at the next baseline load.
  void SetStorageDirectory(std::string directory);
  // The watcher's callback: a changed name relative to the root, "" when changes were lost.
  void OnWatchedPathChanged(const std::string& name);

  // Tests run their own work inside the pass (a latch, records, a failure).
  using PassHook = std::function<void(IndexPassWork&)>;
  // Threads that analyse a pass's listed files ahead of it and the files its namespace-context
  // phase analyses again (0, the default: a few, by the processor count; 1: none). The
  // snapshot is the same whatever the number; from the next pass.
  void SetParseWorkers(unsigned workers);
  // Called from the index's thread each time a pass's result is published (the frame loop's
  // wake, so a reader of the status sees it at once).
  void SetPublishedCallback(std::function<void()> callback);
  void SetPassHookForTesting(PassHook hook);
  // Whether a pass was asked for and not yet begun, clearing the request.
  bool TakeRescanRequestForTesting();

 private:
  struct WorkerState;
  struct Pass;

  void Watch(const std::string& root);
  void Run();
  void RunPass(WorkerState& worker, Pass& pass);
  void FinishPass(WorkerState& worker, Pass& pass);
  void Publish(WorkerState& worker, Pass& pass, std::shared_ptr<const IndexSnapshot> fresh);
  void RequestPassLocked();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread worker_;
  std::atomic<uint64_t> generation_{0};
  bool stopping_ = false;
  bool rescan_requested_ = false;
  std::string root_;
  IndexLanguages languages_;
  IncludeSettings include_settings_;
  std::string external_index_directory_;
  std::shared_ptr<const IndexSnapshot> snapshot_;
  IndexStatus status_;
  PassHook pass_hook_;
  std::function<void()> published_;
  unsigned parse_workers_ = 0;
  const int32_t mode_;
  DirectoryWatcher watcher_;
  std::string watched_root_;
};

}  // namespace drelk
