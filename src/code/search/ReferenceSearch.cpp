/*
 * Answers reference requests on one worker thread: Start leaves a request in the pending slot, Run
 * takes it and calls Search, and the finished list waits in the stored slot for TakeResult. Start,
 * Cancel and the destructor raise a generation counter; a running Search notices that its number
 * is outdated and winds down, and Run drops its list. The slots are guarded by mutex_, which is
 * not held while Search works. Search begins with the occurrences the request brings, analyses the
 * indexed candidates again, then sorts and removes duplicates.
 */
#include "code/search/ReferenceSearch.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "code/ContentHash.h"
#include "code/IncludedSymbols.h"

namespace drelk {

namespace {

// Written with forward slashes so that it compares equal to the request's paths: root /w and key
// src\a.h give /w/src/a.h.
std::string CandidatePath(const std::string& root, const std::string& key) {
  std::string path = (std::filesystem::path(root) / key).generic_string();
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Lowercase extension with its dot; a file name without one (or a dot file) is C++.
std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  // The dot must come after the first character of the file name: lib.d/README and .profile both
  // give .cpp, src/A.H gives .h.
  if (dot == std::string::npos || dot <= name) return ".cpp";
  std::string ext = path.substr(dot);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// The whole file, or nothing when it cannot be opened, is not a regular file, grows past the
// size cap or the run is superseded before the end is reached.
std::optional<std::string> ReadCandidate(const std::string& path, const CancelTest& cancelled) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer. The type is then checked on the
  // open descriptor, hence on the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char block[kReferenceReadBlock];
  bool at_end = false;
  // A file of exactly the cap gets one more read, which finds its end, and is accepted; one byte
  // more ends the loop without `at_end` and yields nothing.
  while (text.size() <= kReferenceMaxFileBytes && !cancelled()) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      at_end = true;
      break;
    }
    text.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!at_end || text.size() > kReferenceMaxFileBytes) return std::nullopt;
  return text;
}

// The caller has already matched name and kind. `place` comes separately because a symbol with an
// empty file belongs to the text being analysed.
bool SamePlace(const std::string& place, const Symbol& symbol, const Symbol& counterpart) {
  return place == counterpart.file && symbol.begin == counterpart.begin && symbol.signature == counterpart.signature;
}

}  // namespace

ReferenceSearch::~ReferenceSearch() {
  std::unique_lock lock(mutex_);
  stop_ = true;
  ++generation_;
  // Released before the join: the worker needs the mutex to see `stop_`, so joining with it held
  // would deadlock. The raised generation makes a search in progress give up early.
  lock.unlock();
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  lock.lock();
  has_stored_ = false;
  stored_ = {};
  has_pending_ = false;
  pending_ = {};
}

void ReferenceSearch::Start(ReferenceRequest request) {
  std::lock_guard lock(mutex_);
  ++generation_;
  pending_ = std::move(request);
  has_pending_ = true;
  has_stored_ = false;
  stored_ = {};
  // Created by the first request and reused by later ones. The new thread waits on the mutex until
  // this call returns.
  if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  wake_.notify_all();
}

// Does not wait for the worker: a running search ends at one of its next checks and its list is
// discarded.
void ReferenceSearch::Cancel() {
  std::lock_guard lock(mutex_);
  ++generation_;
  has_pending_ = false;
  pending_ = {};
  has_stored_ = false;
  stored_ = {};
}

std::optional<ReferenceResult> ReferenceSearch::TakeResult() {
  std::lock_guard lock(mutex_);
  if (!has_stored_) return std::nullopt;
  has_stored_ = false;
  std::optional<ReferenceResult> out(std::move(stored_));
  stored_ = {};
  return out;
}

void ReferenceSearch::Run() {
  while (true) {
    std::unique_lock lock(mutex_);
    // The predicate also covers a request stored before the worker began to wait, whose
    // notification it missed.
    wake_.wait(lock, [this] { return stop_ || has_pending_; });
    if (stop_) return;
    ReferenceRequest request = std::move(pending_);
    pending_ = {};
    has_pending_ = false;
    // Read under the same lock that took the request. Read after the unlock, it could already be
    // the number of a newer Start, and the old request's list would pass as current.
    const uint64_t run_generation = generation_.load();
    lock.unlock();

    ReferenceResult result = Search(std::move(request), run_generation);

    lock.lock();
    // Tested under the lock, so a Start or Cancel either came first and the list is dropped, or
    // comes later and clears the stored slot itself.
    if (generation_.load() == run_generation) {
      stored_ = std::move(result);
      has_stored_ = true;
    }
  }
}

ReferenceResult ReferenceSearch::Search(ReferenceRequest request, uint64_t run_generation) {
  const CancelTest cancelled = [this, run_generation] { return generation_.load() != run_generation; };
  ReferenceResult result;
  result.request = std::move(request);
  const ReferenceRequest& req = result.request;
  const Symbol& decl = req.declaration;
  AppendReferences(result, req.path, req.text, decl.occurrences);
  if (req.unsaved_paths.count(decl.file) != 0) result.incomplete = true;

  // Lacking a qualified name, a file or an index, the list stays with the document's own
  // occurrences.
  if (!decl.qualified_name.empty() && req.index_snapshot && !decl.file.empty()) {
    const IndexSnapshot& snapshot = *req.index_snapshot;
    const std::optional<Symbol> definition = FindFunctionCounterpart(snapshot, decl, true);
    const std::optional<Symbol> prototype = FindFunctionCounterpart(snapshot, decl, false);
    uint64_t files_taken = 0;
    uint64_t bytes_taken = 0;
    for (const auto& [key, record] : snapshot.files) {
      // The partial list is still returned, but Run discards it because the generation has moved
      // on.
      if (cancelled()) break;
      const std::string path = CandidatePath(snapshot.root, key);
      if (path == req.path) continue;  // the editor's text stood for it
      if (req.unsaved_paths.count(path) != 0) {
        result.incomplete = true;
        continue;
      }
      const auto language = req.languages.find(ExtensionOf(path));
      // Skipped before counting, so files of other languages use up neither budget.
      if (language == req.languages.end() || language->second.lexer != kLexerCLike) continue;
      ++files_taken;
      // The limits are inclusive: file 10000 is still searched and file 10001 stops the loop, as
      // does a file whose size would take the total past 67108864 bytes.
      if (files_taken > kReferenceMaxFiles || bytes_taken + record->size > kReferenceMaxTotalBytes ||
          result.references.size() >= kReferenceMaxReferences) {
        result.incomplete = true;
        break;
      }
      // Every file taken up counts against the byte budget, whether or not it is searched.
      const uint64_t recorded_size = record->size;
      struct Charge {
        uint64_t& total;
        uint64_t size;
        // Runs at every `continue` below as well as at the end of the loop body.
        ~Charge() { total += size; }
      } charge{bytes_taken, recorded_size};

      const std::optional<std::string> text = ReadCandidate(path, cancelled);
      if (!text) {
        result.incomplete = true;
        continue;
      }
      // Offsets are compared with places taken from the index, which only means something if this
      // is the text that was indexed.
      if (ContentHashHex(*text) != record->hash) {  // the index no longer describes this file
        result.incomplete = true;
        continue;
      }
      // A cheap test ahead of the costly analysis. A file that never spells the name is passed
      // over without marking the list incomplete.
      if (text->size() < decl.name.size() || (!decl.name.empty() && text->find(decl.name) == std::string::npos)) {
        continue;
      }
      const std::vector<Symbol> imports = CollectIncludedSymbols(snapshot, path, *text, cancelled);
      const AnalysisResult analysis = Analyze(*text, language->second, cancelled, kAnalysisFull, imports);
      if (analysis.limited) result.incomplete = true;
      for (const Symbol& symbol : analysis.symbols) {
        const std::string& place = symbol.file.empty() ? path : symbol.file;
        if (symbol.name != decl.name || symbol.kind != decl.kind) continue;
        // A symbol counts if it is the declaration itself, its definition, or, when the request
        // came from a definition, its prototype. Asked from a prototype in a.h, uses resolved to
        // a.h match by the first test and the definition in a.cpp by the second.
        const bool same = (place == decl.file && symbol.begin == decl.begin) ||
                          (definition && symbol.kind == kTokenFunction && SamePlace(place, symbol, *definition)) ||
                          (decl.is_definition && prototype && SamePlace(place, symbol, *prototype));
        if (same) AppendReferences(result, path, *text, symbol.occurrences);
      }
    }
  }

  std::sort(result.references.begin(), result.references.end(), [](const Reference& a, const Reference& b) {
    // The end only orders ties, so that equal ranges end up side by side.
    if (a.path != b.path) return a.path < b.path;
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  // std::unique only removes neighbours, so it depends on the sort above.
  result.references.erase(std::unique(result.references.begin(), result.references.end(),
                                      [](const Reference& a, const Reference& b) {
                                        return a.path == b.path && a.begin == b.begin && a.end == b.end;
                                      }),
                          result.references.end());
  return result;
}

void ReferenceSearch::AppendReferences(ReferenceResult& result, const std::string& path, const std::string& text,
                                       const std::vector<TextRange>& ranges) {
  // starts[k] is the offset where line k begins. For "ab\ncd\n" it is 0, 3, 6; a range beginning
  // at 4 has 6 as the first greater start, so its line is 1 and its text, from 3 up to 5, is "cd".
  std::vector<uint64_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  for (const TextRange& range : ranges) {
    if (result.references.size() >= kReferenceMaxReferences) {
      result.incomplete = true;
      return;
    }
    // Empty, reversed or overlong ranges are dropped silently, which also keeps the substr below
    // within the text.
    if (range.begin >= range.end || range.end > text.size()) continue;
    const auto after = std::upper_bound(starts.begin(), starts.end(), range.begin);
    const size_t line = static_cast<size_t>(after - starts.begin()) - 1;
    const uint64_t line_begin = starts[line];
    const uint64_t line_end = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
    Reference ref;
    ref.path = path;
    ref.line_text = text.substr(line_begin, std::min<uint64_t>(line_end - line_begin, kReferenceMaxLineText));
    ref.begin = range.begin;
    ref.end = range.end;
    ref.line = line;
    result.references.push_back(std::move(ref));
  }
}

}  // namespace drelk
