#include "code/IndexFileTask.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "code/ContentHash.h"
#include "code/IncludeResolution.h"
#include "code/IndexSnapshot.h"
#include "code/PathForms.h"

namespace drelk {
namespace {

constexpr size_t kReadBlock = 8192;

std::mutex g_hook_mutex;
std::function<void(const std::filesystem::path&)> g_before_read;

FileLook LookOf(const struct stat& st) {
  return {IndexFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_size)};
}

// The whole file through one descriptor that is never a link, a FIFO or a device; the look
// after the last read is the one the caller compares with its first.
// An include target was approved by its names below the root; opening it without following
// any link below the root keeps a link swapped in since then from being read.
bool ReadRegularFile(const std::filesystem::path& path, uint64_t limit, std::string& out, FileLook& look,
                     const std::string* root_and_key = nullptr) {
  const int fd = root_and_key ? OpenWithoutLinks(root_and_key[0], root_and_key[1])
                              : ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char block[kReadBlock];
  while (ok) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out.size() + static_cast<uint64_t>(n) > limit) ok = false;
    if (n <= 0) break;
    if (ok) out.append(block, static_cast<size_t>(n));
  }
  if (ok) ok = ::fstat(fd, &st) == 0;
  if (ok) look = LookOf(st);
  ::close(fd);
  return ok;
}

std::string LowerExtension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

const LanguageRules* IndexedLanguage(const IndexFileContext& context, const std::filesystem::path& path,
                                     bool via_include) {
  std::string extension = LowerExtension(path);
  if (extension.empty() && via_include) extension = ".cpp";
  const auto language = context.languages.find(extension);
  if (language == context.languages.end() ||
      (language->second.lexer != kLexerCLike && language->second.lexer != kLexerLua)) {
    return nullptr;
  }
  return &language->second;
}

// The pass holds as many records or symbols as an index may: no further file is admitted.
bool IndexIsFull(const IndexSnapshot& snapshot) {
  return snapshot.files.size() >= kIndexMaxRecords || snapshot.symbols >= kIndexMaxSymbols;
}

// The bytes the pass may still admit.
uint64_t PassBytesLeft(const IndexFileContext& context) {
  return kIndexPassByteLimit - std::min(context.byte_total, kIndexPassByteLimit);
}

// The record a file had: the baseline's, else one set aside by this pass, else by the last one.
struct PriorRecord {
  std::shared_ptr<const IndexFile> record;      // from the baseline
  std::shared_ptr<const SetAsideRecord> aside;  // or set aside, still packed
  explicit operator bool() const { return record || aside; }
  const IndexFile& Head() const { return record ? *record : aside->Head(); }
  std::shared_ptr<const IndexFile> Whole() const { return record ? record : aside->Unpack(); }
};

PriorRecord FindPriorRecord(const IndexFileContext& context, const std::string& key, bool with_set_aside = true) {
  const auto found = context.previous.files.find(key);
  if (found != context.previous.files.end()) return {found->second, nullptr};
  for (const SetAsideRecords* source : {&std::as_const(context.set_aside), &context.previous_set_aside}) {
    if (!with_set_aside && source == &context.set_aside) continue;
    const auto aside = source->find(key);
    if (aside != source->end()) return {nullptr, aside->second};
  }
  return {};
}

// What IndexFileTask would analyse of one listed file, worked out without touching the pass.
// The pass's own set-aside records are skipped: none holds this key before its task runs.
// Nothing comes of a file larger than `byte_budget`, which the task will refuse.
std::optional<PreparedAnalysis> Prepare(const IndexFileContext& context, const std::filesystem::path& path,
                                        const std::string& key, uint64_t byte_budget, bool via_include = false) {
  const LanguageRules* language = IndexedLanguage(context, path, via_include);
  if (!language) return std::nullopt;
  const std::optional<FileLook> look = StatRegularFile(path);
  if (!look || look->size > kIndexMaxFileSize || look->size > byte_budget) return std::nullopt;
  const PriorRecord prior = FindPriorRecord(context, key, false);
  if (prior && prior.Head().mtime == look->mtime && prior.Head().size == look->size) return std::nullopt;
  std::string content;
  FileLook after;
  if (!ReadRegularFile(path, kIndexMaxFileSize, content, after)) return std::nullopt;
  PreparedAnalysis prepared;
  prepared.hash = ContentHashHex(content);
  if (prior && prior.Head().hash == prepared.hash) return std::nullopt;
  prepared.includes = ScanIncludes(content);
  AnalysisResult result = Analyze(content, *language, context.cancel, kAnalysisSymbolsOnly, {});
  if (result.cancelled) return std::nullopt;
  // Packed and cut on the thread that analysed them, as the task would cut them.
  if (!IsSafeRelativePath(key)) {
    std::erase_if(result.symbols, [](const Symbol& symbol) { return symbol.qualified_name.empty(); });
  }
  prepared.symbols = std::move(result.symbols);
  prepared.limited = result.limited;
  prepared.content = std::move(content);
  return prepared;
}

}  // namespace

struct IndexPreparation::State {
  enum Slot : uint8_t { kOpen, kWorking, kDone };
  State(const IndexFileContext& c, const FileList& f) : context(c), files(f), slots(f.size(), kOpen), results(f.size()) {}
  const IndexFileContext& context;
  const FileList& files;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot> slots;
  std::vector<std::optional<PreparedAnalysis>> results;
  std::size_t next = 0;   // the first file no thread has claimed
  std::size_t taken = 0;  // the files whose tasks have begun
  std::size_t window = 0;
  uint64_t byte_budget = kIndexPassByteLimit;
  bool stopped = false;
  std::vector<std::thread> threads;
};

IndexPreparation::IndexPreparation(const IndexFileContext& context, const FileList& files, unsigned workers)
    : state_(std::make_unique<State>(context, files)) {
  if (workers == 0) workers = DefaultParseWorkers();
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, files.size()));
  if (workers <= 1) return;  // one worker: the task analyses each file itself
  // Enough ahead that no thread waits on the task's turn, few enough to hold little.
  state_->window = std::max<std::size_t>(32, 8 * std::size_t{workers});
  for (unsigned k = 0; k < workers; ++k) {
    try {
      state_->threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

IndexPreparation::~IndexPreparation() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->changed.notify_all();
  for (std::thread& thread : state_->threads) thread.join();
}

void IndexPreparation::Work() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] { return s.stopped || s.next >= s.files.size() || s.next < s.taken + s.window; });
    if (s.stopped || s.next >= s.files.size()) return;
    if (s.context.cancel && s.context.cancel()) return;
    const std::size_t i = s.next++;
    s.slots[i] = State::kWorking;
    const uint64_t budget = s.byte_budget;
    lock.unlock();
    std::optional<PreparedAnalysis> made;
    try {
      made = Prepare(s.context, s.files[i].first, s.files[i].second, budget);
    } catch (const std::exception&) {
      // Left to the task, which meets the same failure where it is handled.
    }
    lock.lock();
    s.results[i] = std::move(made);
    s.slots[i] = State::kDone;
    s.changed.notify_all();
  }
}

void IndexPreparation::Take(std::size_t index, PreparedAnalyses& out) {
  State& s = *state_;
  if (s.threads.empty() || index >= s.files.size()) return;
  std::unique_lock lock(s.mutex);
  s.taken = std::max(s.taken, index + 1);
  if (s.slots[index] == State::kOpen) s.next = std::max(s.next, index + 1);
  s.changed.notify_all();
  s.changed.wait(lock, [&] { return s.slots[index] != State::kWorking; });
  std::optional<PreparedAnalysis> made = std::move(s.results[index]);
  s.results[index].reset();
  lock.unlock();
  if (made) out.insert_or_assign(s.files[index].second, std::move(*made));
}

void IndexPreparation::Follow(const IndexFileContext& context) {
  State& s = *state_;
  if (s.threads.empty()) return;
  const bool full = IndexIsFull(context.snapshot);
  std::lock_guard lock(s.mutex);
  s.byte_budget = PassBytesLeft(context);
  if (full) s.stopped = true;
}

void PrepareIndexAnalyses(const IndexFileContext& context, const std::vector<IndexFileRequest>& files,
                          PreparedAnalyses& out) {
  unsigned workers = context.parse_workers == 0 ? DefaultParseWorkers() : context.parse_workers;
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, files.size()));
  if (workers <= 1 || IndexIsFull(context.snapshot)) return;
  const uint64_t budget = PassBytesLeft(context);
  // The results wait for their tasks all at once: once they hold more symbols than the pass
  // can still admit, the rest are left to their tasks, which may never come to analyse them.
  const uint64_t room = kIndexMaxSymbols - std::min<uint64_t>(context.snapshot.symbols, kIndexMaxSymbols);
  std::atomic<uint64_t> held{0};
  std::vector<std::optional<PreparedAnalysis>> made(files.size());
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i = next.fetch_add(1); i < files.size() && held.load() <= room; i = next.fetch_add(1)) {
      if (context.cancel && context.cancel()) return;
      try {
        made[i] = Prepare(context, files[i].path, files[i].key, budget, files[i].via_include);
        if (made[i]) held += made[i]->symbols.size();
      } catch (const std::exception&) {
        // Left to the task, which meets the same failure where it is handled.
      }
    }
  };
  RunOnThreads(workers, run);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (made[i]) out.insert_or_assign(files[i].key, std::move(*made[i]));
  }
}

unsigned DefaultParseWorkers() {
  const unsigned processors = std::max(std::thread::hardware_concurrency(), 1u);
  return std::min(processors, std::clamp(processors / 2, 4u, 8u));
}

void RecordIndexIssue(IndexSnapshot& snapshot, const std::string& file, const std::string& include,
                      const std::string& reason) {
  snapshot.issue_counts[reason] += 1;
  if (snapshot.issue_samples.size() < kIndexMaxIssueSamples) snapshot.issue_samples.push_back({file, include, reason});
}

std::optional<FileLook> StatRegularFile(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return LookOf(st);
}

void SetBeforeIndexReadForTesting(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_before_read = std::move(hook);
}

void IndexFileTask(IndexFileContext& context, const std::filesystem::path& path, const std::string& key,
                   bool via_include) {
  const auto stale = [&] { return context.cancel && context.cancel(); };
  const auto publish = [&] {
    if (context.publish_progress) context.publish_progress();
  };
  IndexSnapshot& snapshot = context.snapshot;
  IndexStatus& statistics = context.statistics;
  if (stale() || snapshot.files.contains(key)) return;
  if (context.started.insert(key).second) statistics.discovered += 1;
  publish();

  // Everything below ends at `finish`, which counts the key as done.
  [&] {
    if (snapshot.files.contains(key) || stale()) return;
    const LanguageRules* language = IndexedLanguage(context, path, via_include);
    if (!language) {
      if (via_include) RecordIndexIssue(snapshot, key, "", "unsupported_include_language");
      return;
    }
    if (IndexIsFull(snapshot)) {
      statistics.limited = true;
      RecordIndexIssue(snapshot, key, "", "workspace_file_or_symbol_limit");
      return;
    }
    const std::optional<FileLook> look = StatRegularFile(path);
    if (!look) {
      statistics.errors += 1;
      RecordIndexIssue(snapshot, key, "", "unreadable_file");
      return;
    }
    if (look->size > kIndexMaxFileSize) {
      statistics.skipped += 1;
      statistics.limited = true;
      RecordIndexIssue(snapshot, key, "", "file_size_limit");
      return;
    }
    if (look->size > PassBytesLeft(context)) {
      statistics.skipped += 1;
      statistics.limited = true;
      RecordIndexIssue(snapshot, key, "", "workspace_byte_limit");
      return;
    }
    // Counted once admitted, whatever happens to the file from here on.
    context.byte_total += look->size;

    const PriorRecord prior = FindPriorRecord(context, key);

    // A set-aside record taken as it is stays packed unless the snapshot admits it.
    std::shared_ptr<const IndexFile> record;
    std::shared_ptr<const SetAsideRecord> packed;
    if (prior && prior.Head().mtime == look->mtime && prior.Head().size == look->size) {
      record = prior.record;
      packed = prior.aside;
      statistics.reused += 1;
    } else {
      {
        std::lock_guard lock(g_hook_mutex);
        if (g_before_read) g_before_read(path);
      }
      std::string content;
      FileLook after;
      const std::string root_and_key[2] = {snapshot.root, key};
      const bool by_name = via_include && !snapshot.root.empty();
      if (!ReadRegularFile(path, kIndexMaxFileSize, content, after, by_name ? root_and_key : nullptr) ||
          after != *look || content.size() != look->size) {
        statistics.errors += 1;
        RecordIndexIssue(snapshot, key, "", "file_changed_or_unreadable");
        return;
      }
      auto made = std::make_shared<IndexFile>();
      made->path = key;
      made->mtime = look->mtime;
      made->size = look->size;
      const auto ready = context.prepared ? context.prepared->find(key) : PreparedAnalyses::iterator();
      const bool found_ready = context.prepared && ready != context.prepared->end();
      // The task runs on the pass's own thread, one file after the other: bytes it can tell
      // are those analysed ahead take their hash from there rather than be hashed again.
      made->hash = found_ready && ready->second.content == content ? ready->second.hash : ContentHashHex(content);
      const bool have_ready = found_ready && ready->second.hash == made->hash;
      // The same bytes give the same includes: the scan made ahead stands for the task's.
      made->includes = have_ready ? std::move(ready->second.includes) : ScanIncludes(content);
      if (prior && prior.Head().hash == made->hash) {
        const std::shared_ptr<const IndexFile> whole = prior.Whole();
        made->symbols = whole->symbols;
        made->limited = whole->limited;
        made->namespace_context = whole->namespace_context;
        statistics.reused += 1;
      } else {
        if (have_ready) {
          made->symbols = std::move(ready->second.symbols);
          made->limited = ready->second.limited;
          context.prepared->erase(ready);
          // Prepare cut them already; what another maker handed in is cut here.
          const SymbolList& symbols = made->symbols;
          bool unnamed = false;
          for (std::size_t i = 0; i < symbols.size() && !unnamed; ++i) unnamed = symbols.QualifiedNameAt(i).empty();
          if (unnamed && !IsSafeRelativePath(key)) {
            std::vector<Symbol> kept = symbols.ToVector();
            std::erase_if(kept, [](const Symbol& symbol) { return symbol.qualified_name.empty(); });
            made->symbols = std::move(kept);
          }
        } else {
          AnalysisResult result = Analyze(content, *language, context.cancel, kAnalysisSymbolsOnly, {});
          if (result.cancelled) return;
          // A file outside the workspace lends only the names other files can reach.
          if (!IsSafeRelativePath(key)) {
            std::erase_if(result.symbols, [](const Symbol& symbol) { return symbol.qualified_name.empty(); });
          }
          made->symbols = std::move(result.symbols);
          made->limited = result.limited;
        }
        statistics.analyzed += 1;
      }
      record = std::move(made);
    }

    const uint64_t total = snapshot.symbols + (record ? record->symbols.size() : packed->SymbolCount());
    if (total > kIndexMaxSymbols) {
      statistics.skipped += 1;
      statistics.limited = true;
      RecordIndexIssue(snapshot, key, "", "workspace_symbol_limit");
      context.set_aside[key] = record ? std::make_shared<const SetAsideRecord>(*record) : packed;
      return;
    }
    if (!record) record = packed->Unpack();
    if (record->limited) {
      RecordIndexIssue(snapshot, key, "", "parser_limit");
      statistics.limited = true;
    }
    snapshot.symbols = total;
    snapshot.files.emplace(key, std::move(record));
  }();

  if (!stale() && context.done.insert(key).second) statistics.done += 1;
  publish();
}

}  // namespace drelk
