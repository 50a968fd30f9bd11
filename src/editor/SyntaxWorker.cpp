/*
 * Hands one request at a time from Submit to a background thread and parks the finished analysis
 * until TakeResult collects it. The thread starts with the first Submit and sleeps on the
 * condition variable between requests. While it runs, the pending request, the result and the stop
 * flag are touched only under the mutex. The analysis itself runs unlocked, so Submit, Cancel and
 * TakeResult do not wait for it.
 */
#include "editor/SyntaxWorker.h"

#include "code/IncludedSymbols.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace drelk {

SyntaxWorker::~SyntaxWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Makes a running analysis's cancel test true, so the join below need not wait for a full
    // analysis.
    generation_.fetch_add(1);
    pending_.reset();
  }
  wake_.notify_all();
  // Only the owner on the main thread destroys the worker, never its own thread.
  if (thread_.joinable()) thread_.join();
  result_.reset();
  pending_.reset();
}

void SyntaxWorker::Submit(SyntaxRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  generation_.fetch_add(1);
  pending_ = std::move(request);
  result_.reset();
  // Still false after a failed start, so the next Submit tries again. A new thread blocks on the
  // mutex until this call returns.
  if (!thread_.joinable()) {
    if (failThreadStartForTesting && failThreadStartForTesting())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

void SyntaxWorker::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  generation_.fetch_add(1);
  pending_.reset();
  result_.reset();
}

std::optional<SyntaxResult> SyntaxWorker::TakeResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<SyntaxResult> out = std::move(result_);
  // A moved-from optional still holds a value; without the reset a second call would return a
  // hollow result.
  result_.reset();
  return out;
}

void SyntaxWorker::Run() {
  for (;;) {
    SyntaxRequest request;
    uint64_t taken = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
      if (stopping_) return;
      request = std::move(*pending_);
      pending_.reset();
      // Read under the lock that took the request, so the number belongs to exactly this request.
      taken = generation_.load();
    }
    const CancelTest cancelled = [this, taken] { return generation_.load() != taken; };
    AnalysisResult analysis;
    bool includesLimited = false;
    try {
      if (beforeAnalysisForTesting) beforeAnalysisForTesting(cancelled);
      // What the file's includes declare, as the index snapshot records it, resolves the names
      // the text uses from there.
      std::vector<Symbol> outside;
      std::unordered_set<std::string> leftOut;
      std::unordered_set<std::string> missing;
      if (request.snapshot) {
        outside = CollectIncludedSymbols(*request.snapshot, request.path, request.text, cancelled, &includesLimited,
                                         nullptr, nullptr, &leftOut);
        missing = MissingIncludes(*request.snapshot, request.path, request.text, cancelled);
        // A header may take names from the files that include it.
        for (const std::string& name : IncluderNames(*request.snapshot, request.path, cancelled)) leftOut.insert(name);
      } else {
        // Without an index no header is in view.
        for (std::string& spelling : ScanIncludes(request.text)) missing.insert(std::move(spelling));
      }
      analysis = Analyze(request.text, request.rules, cancelled, kAnalysisFull, outside, &leftOut, &missing);
      analysis.limited = analysis.limited || includesLimited;
    } catch (...) {
      // An exception leaving the thread function would end the program; it becomes a limited
      // result instead.
      analysis.limited = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A Submit can arrive after the last cancel test: with 5 taken and 6 now current, this result
    // is dropped.
    if (generation_.load() == taken && !analysis.cancelled)
      result_ = SyntaxResult{request.documentId, request.revision, request.languageRevision, std::move(analysis),
                             std::move(request.snapshot)};
  }
}

}  // namespace drelk
