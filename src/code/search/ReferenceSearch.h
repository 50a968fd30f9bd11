#pragma once
// References to one C or C++ declaration across the indexed workspace, found without a
// language server: the current document's occurrences come from the editor's own analysis,
// every other indexed file that can name the declaration is analysed again on one worker
// thread, and its symbols that stand for the same declaration (same place, or a function's
// other half) give their occurrences.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "code/Analysis.h"
#include "code/IndexRecords.h"
#include "code/Lexer.h"
#include "code/clangd/ClangdSession.h"

namespace drelk {

inline constexpr uint64_t kReferenceMaxFiles = 10000;
inline constexpr uint64_t kReferenceMaxTotalBytes = 67108864;
inline constexpr uint64_t kReferenceMaxReferences = 10000;
inline constexpr uint64_t kReferenceMaxFileBytes = 4194304;
inline constexpr uint64_t kReferenceMaxLineText = 4096;
inline constexpr uint64_t kReferenceReadBlock = 8192;

struct Reference {
  std::string path;       // UTF-8, "/" separators
  std::string line_text;  // the line holding `begin`, without its line feed, at most 4096 bytes
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t line = 0;  // line feeds before `begin`
  bool operator==(const Reference&) const = default;
};

struct ReferenceRequest {
  uint64_t id = 0;
  uint64_t revision = 0;  // compared later by the editor, not by the search
  std::string document_key;
  std::string path;  // the document's path, "" for one without a file
  std::string text;  // its current text in the editor
  Symbol declaration = [] {
    Symbol s;
    s.kind = kTokenVariable;
    return s;
  }();
  std::shared_ptr<const IndexSnapshot> index_snapshot;
  IndexLanguages languages;  // by lowercase extension with its dot
  std::unordered_set<std::string> unsaved_paths;
};

struct ReferenceResult {
  ReferenceRequest request;
  std::vector<Reference> references;  // by path (bytes), then begin; no duplicates
  bool incomplete = false;
  bool stale = false;                                   // set by the editor
  std::shared_ptr<const ClangdReply> server_snapshot;  // only for answers of another origin
  std::string message;
};

class ReferenceSearch {
 public:
  ReferenceSearch() = default;
  ~ReferenceSearch();
  ReferenceSearch(const ReferenceSearch&) = delete;
  ReferenceSearch& operator=(const ReferenceSearch&) = delete;

  // Supersedes any earlier request and drops a result not yet taken. Throws std::system_error
  // when the worker cannot be created; the request then stays pending.
  void Start(ReferenceRequest request);
  void Cancel();
  std::optional<ReferenceResult> TakeResult();

  // One reference per valid range of `text`; stops with `incomplete` at the reference cap.
  static void AppendReferences(ReferenceResult& result, const std::string& path, const std::string& text,
                               const std::vector<TextRange>& ranges);

 private:
  void Run();
  ReferenceResult Search(ReferenceRequest request, uint64_t run_generation);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread worker_;
  ReferenceRequest pending_;
  bool has_pending_ = false;
  ReferenceResult stored_;
  bool has_stored_ = false;
  std::atomic<uint64_t> generation_{0};
  bool stop_ = false;
};

}  // namespace drelk
