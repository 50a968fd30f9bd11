#pragma once
// The basic analysis of the active document on one background thread. It holds at most one
// request and one result; a generation counter advanced by every submit, cancel and the stop
// discards superseded work, which also stops early through the analysis's cancel test.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "code/Analysis.h"
#include "code/IndexRecords.h"
#include "code/LanguageRules.h"

namespace drelk {

struct SyntaxRequest {
  std::string documentId;
  std::string text;
  int64_t revision = -1;
  uint64_t languageRevision = 0;
  LanguageRules rules;
  std::shared_ptr<const IndexSnapshot> snapshot;
  std::string path;
};

struct SyntaxResult {
  std::string documentId;
  int64_t revision = -1;
  uint64_t languageRevision = 0;
  AnalysisResult analysis;
  std::shared_ptr<const IndexSnapshot> snapshot;
};

class SyntaxWorker {
 public:
  SyntaxWorker() = default;
  ~SyntaxWorker();
  SyntaxWorker(const SyntaxWorker&) = delete;
  SyntaxWorker& operator=(const SyntaxWorker&) = delete;

  // Replaces a request not yet taken and drops an unread result. Throws std::system_error when
  // the thread cannot be started; the request then stays queued for the next try.
  void Submit(SyntaxRequest request);
  void Cancel();
  std::optional<SyntaxResult> TakeResult();

  // Tests: a thread start that fails, and work run on the thread before each analysis.
  std::function<bool()> failThreadStartForTesting;
  std::function<void(const CancelTest&)> beforeAnalysisForTesting;

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<SyntaxRequest> pending_;
  std::optional<SyntaxResult> result_;
  std::thread thread_;
  std::atomic<uint64_t> generation_{0};
  bool stopping_ = false;
};

}  // namespace drelk
