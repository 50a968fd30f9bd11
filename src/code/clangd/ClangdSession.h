#pragma once
// One clangd conversation: the editor hands in C and C++ documents and symbol requests on
// the main thread and polls for results; one session thread owns the clangd child (through a
// private process service), speaks LSP to it and publishes what comes back. Everything shared
// is under one mutex; no editor call ever waits for clangd, and every queue is bounded, with
// silent refusals.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "code/LanguageRules.h"
#include "code/Lexer.h"
#include <nlohmann/json.hpp>

namespace drelk {

struct ClangdDocument {
  std::string documentKey;
  std::string path;
  std::string text;  // at most 1 MiB
  uint64_t revision = 0;
  LanguageRules language;
};

struct ClangdRequest {
  uint64_t serial = 0;
  uint64_t revision = 0;
  uint64_t generation = 0;
  std::string documentKey;
  std::string method;  // definition, declaration, references, documentHighlight, hover, rename
  std::string newName;
  uint64_t offset = 0;
};

struct ClangdFile {
  std::string path;
  std::string text;
  std::string documentKey;  // empty for a file read from disk
  uint64_t revision = 0;
  int32_t version = 0;
};

struct SymbolLocation {
  std::string path;
  std::string lineText;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t line = 0;
};

struct RenameEdit {
  std::string path;
  std::string newText;
  uint64_t start = 0;
  uint64_t end = 0;
};

struct ClangdReply : ClangdRequest {
  std::map<std::string, ClangdFile> files;
  std::vector<SymbolLocation> locations;
  std::vector<RenameEdit> edits;
  std::string hoverText;
  std::string error;
  bool stale = false;
};

struct SemanticTokensResult {
  std::string documentKey;
  uint64_t revision = 0;
  std::vector<TokenSpan> tokens;
};

struct ProgressItem {
  std::string id;
  std::string title;
  std::string message;
  double percentage = 0;
  bool hasPercentage = false;
  bool cancellable = false;
};

class ClangdSession {
 public:
  struct Config {
    std::string executable;
    std::string workspaceRoot;
    std::string compileCommandsDirectory;
    std::vector<std::string> arguments;
  };

  static constexpr std::size_t kMaxDocumentBytes = 1048576;
  static constexpr std::size_t kMaxDocuments = 32;
  static constexpr std::size_t kMaxRequests = 32;
  static constexpr std::size_t kMaxReplies = 32;

  explicit ClangdSession(Config config);
  ~ClangdSession();
  ClangdSession(const ClangdSession&) = delete;
  ClangdSession& operator=(const ClangdSession&) = delete;

  void RequestStop();
  bool Finished() const { return finished_.load(); }
  void UpdateDocument(ClangdDocument document);
  void CloseDocument(const std::string& key);
  // The serial of the queued request, or 0 when it is refused.
  uint64_t RequestSymbol(const std::string& key, uint64_t revision, uint64_t offset, const std::string& method,
                         const std::string& newName);
  std::vector<ClangdReply> TakeReplies();
  std::vector<SemanticTokensResult> TakeSemanticResults();
  std::string Status();
  uint64_t RequestGeneration();
  std::vector<ProgressItem> ProgressItems(const std::string& key);
  void PublishReply(ClangdReply reply);

  // Tests move the session thread's clock (monotonic nanoseconds) forward.
  static void SetClockForTesting(int64_t (*now)());

 private:
  class Thread;
  friend class Thread;
  void Run(Config config);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopRequested_ = false;
  std::atomic<bool> finished_{false};
  uint64_t requestGeneration_ = 0;
  uint64_t documentGeneration_ = 0;
  std::map<std::string, ClangdDocument> documents_;
  std::vector<SemanticTokensResult> semanticResults_;
  uint64_t nextSerial_ = 1;
  std::map<std::string, uint64_t> activeRequests_;
  std::deque<ClangdRequest> queuedRequests_;
  std::vector<ClangdReply> replies_;
  std::string status_ = "clangd: starting";
  std::map<std::string, ProgressItem> progress_;
  std::map<std::string, uint64_t> analyzing_;
  bool ready_ = false;
  bool failed_ = false;
  std::thread thread_;
};

// Work-done progress of one "$/progress" notification into the session's items; malformed
// params are ignored.
void UpdateProgress(std::map<std::string, ProgressItem>& progress, const nlohmann::json& params);

// The text of a file a symbol answer points to: an open document's text when one has the
// path, else the file's bytes (a regular file of at most 1 MiB without NUL bytes).
ClangdFile ReadSymbolTarget(const std::map<std::string, ClangdFile>& openDocuments, const std::string& path);

}  // namespace drelk
