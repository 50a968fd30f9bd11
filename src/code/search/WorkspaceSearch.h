#pragma once
// Literal text search over the workspace folders on a worker thread of its own, open
// documents searched in their editor text; bounded by entries, files, bytes and matches
// (hitting one sets `limited`). The main thread starts, cancels and polls; results are
// stored only while their run is still the current one. The worker walks the folders and
// hands the files to a few reader threads; their findings are taken in walk order, so the
// result is the same whatever their number.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace drelk {

struct SearchRequest {
  uint64_t id = 0;
  std::string root;
  std::string query;
  bool case_sensitive = false;
  std::map<std::string, std::string> open_documents;  // path with '/' to its current text
  std::vector<std::string> folders;
};

struct SearchMatch {
  std::string path;
  std::string text;  // the line, at most 512 bytes, never cut inside a UTF-8 sequence
  std::string content_hash;
  uint64_t begin = 0;  // offsets into the decoded text without carriage returns
  uint64_t end = 0;
  uint64_t line = 0;
};

struct SearchResult {
  uint64_t id = 0;
  std::vector<SearchMatch> matches;
  uint64_t files = 0;
  uint64_t skipped = 0;
  bool limited = false;
  std::string error;
};

struct SearchStatus {
  uint64_t id = 0;
  uint64_t files = 0;
  bool running = false;
  bool cancelled = false;
};

class WorkspaceSearch {
 public:
  // `readers` 0 picks one a processor, up to eight; 1 searches every file on the worker itself.
  explicit WorkspaceSearch(unsigned readers = 0) : readers_(readers) {}
  ~WorkspaceSearch();
  WorkspaceSearch(const WorkspaceSearch&) = delete;
  WorkspaceSearch& operator=(const WorkspaceSearch&) = delete;

  void Start(SearchRequest request);
  void Cancel();
  bool CancelIfRunning(uint64_t id);
  SearchStatus Status();
  std::optional<SearchResult> TakeResult();
  // Called on the worker, without the search's lock, once a run's result can be taken, so a
  // waiting poll need not wait for its next turn.
  void SetFinishedCallback(std::function<void()> callback);

 private:
  class Run;
  void Worker();

  const unsigned readers_;
  std::mutex mutex_;
  SearchStatus status_;
  std::condition_variable wake_;
  std::thread thread_;
  std::optional<SearchRequest> pending_;
  std::optional<SearchResult> result_;
  std::function<void()> finished_;
  std::atomic<uint64_t> generation_{0};
  bool stop_ = false;
};

bool IsSkippedDirectory(const std::string& path);
// Text bytes as UTF-8: false for binary data (a NUL byte without a byte-order mark) and for
// bytes the decoder refuses.
bool DecodeSearchText(const std::string& bytes, std::string& out);
std::string LowercaseAscii(std::string text);

}  // namespace drelk
