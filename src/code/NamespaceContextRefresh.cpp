// The namespace-context phase of a pass. Each file that may read macros or namespaces from
// its includes is read again, and analysed again with what its includes declare when that
// matters. Files are applied in key order, and a file's analysis sees the records of the
// files before it as they were already refreshed.
//
// With several threads the phase runs in two steps. First every file is read and its
// include closure fingerprinted, which reads no declarations and so depends on no other
// file's outcome: that tells which files are analysed again. Then those analyses run on the
// threads while this thread applies the outcomes in order; an analysis starts once the last
// file before it that is analysed too and that its includes reach has been applied, so it
// reads exactly what it would read in turn, and no record it reads changes while it runs.
// The other records only take their new context at the end (nothing of the phase reads it).
#include <algorithm>
#include <atomic>
#include <bitset>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "code/ContentHash.h"
#include "code/IncludeDiscovery.h"
#include "code/IncludedSymbols.h"
#include "code/IndexSnapshot.h"
#include "code/IndexStorage.h"
#include "code/PathForms.h"

namespace drelk {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kContextReadLimit = 4194304;
constexpr uint64_t kSymbolBudget = 250000;

// Whether a text holds any of a set of names anywhere, as `find` would tell for each of them,
// in one walk over the text: only the names starting with the two bytes at a position are
// compared there.
class NameFinder {
 public:
  explicit NameFinder(const std::set<std::string>& names) {
    for (const std::string& name : names) {
      if (name.empty()) {
        any_text_ = true;
      } else if (name.size() == 1) {
        single_.set(static_cast<unsigned char>(name[0]));
      } else {
        const std::size_t pair = Pair(name[0], name[1]);
        pairs_.set(pair);
        by_pair_[pair].push_back(&name);
      }
    }
  }

  bool FoundIn(std::string_view text) const {
    if (any_text_) return true;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (single_.test(static_cast<unsigned char>(text[i]))) return true;
      if (i + 1 == text.size()) break;
      const std::size_t pair = Pair(text[i], text[i + 1]);
      if (!pairs_.test(pair)) continue;
      for (const std::string* name : by_pair_.at(pair)) {
        if (text.compare(i, name->size(), *name) == 0) return true;
      }
    }
    return false;
  }

 private:
  static std::size_t Pair(char a, char b) {
    return (static_cast<std::size_t>(static_cast<unsigned char>(a)) << 8) | static_cast<unsigned char>(b);
  }
  bool any_text_ = false;
  std::bitset<256> single_;
  std::bitset<65536> pairs_;
  std::unordered_map<std::size_t, std::vector<const std::string*>> by_pair_;
};

// What the phase shares between the work for its files.
struct Phase {
  IndexFileContext& context;
  const std::string& root;
  const std::string& h;
  NameFinder names;
  bool no_names;
};

// A file's part of the phase that only reads the snapshot: first its look, then when that
// asks for it its analysis.
struct Work {
  bool cancelled = false;
  bool unreadable = false;  // gone, or other bytes than the record was made of
  bool mentions = false;
  std::string closure;
  bool wants_analysis = false;
  bool declined = false;  // its includes are not the ones its record lists: worked out in turn
  std::string text;       // kept from the look for the analysis
  std::vector<std::string> includes;  // the text's, as the look scanned them
  bool text_kept = false;
  bool analysed = false;          // the text was analysed with what its includes declare
  bool language_missing = false;  // ... or would have been, but its extension has no rules now
  AnalysisResult result;
};

bool IsSettled(const IndexFile& record, const std::string& h) {
  const std::string& text = record.namespace_context;
  return text.starts_with("used:" + h + ":") || text == "unused:" + h || text == "limit:" + h;
}

std::string OwnKey(const Phase& phase, const std::string& key) {
  return RelativePathKey(phase.context.snapshot.root, (fs::path(phase.root) / key).generic_string());
}

// Reads the file and works out whether it is analysed again; reads no other record's
// declarations. `ahead`: the look runs ahead of the analysis, so the text is not kept (the
// analysis reads it again) and a text whose includes are not those its record lists is
// declined, since the records its analysis reads are told from the record's.
Work Look(const Phase& phase, const std::string& key, const IndexFile& old, IncludeResolutionMemo& memo, bool ahead) {
  Work work;
  const bool was_used = old.namespace_context.starts_with("used:");
  std::string text;
  if (!ReadFileLimited(fs::path(phase.root) / key, kContextReadLimit, text) || ContentHashHex(text) != old.hash) {
    work.unreadable = true;
    return work;
  }
  work.mentions = !phase.no_names && phase.names.FoundIn(text);
  if (!was_used && !work.mentions) return work;
  std::vector<std::string> includes = ScanIncludes(text);
  if (ahead && includes != old.includes) {
    work.declined = true;
    return work;
  }
  if (work.mentions) {
    work.closure = NamespaceContextFingerprint(phase.context.snapshot, OwnKey(phase, key), includes, memo,
                                               phase.context.cancel);
    if (was_used && !work.closure.empty() && work.closure == UsedContextValue(old.namespace_context)) return work;
  }
  work.wants_analysis = true;
  work.includes = std::move(includes);
  if (!ahead) work.text = std::move(text);
  work.text_kept = !ahead;
  return work;
}

// Analyses the text with what its includes declare, as the records stand now. A text the look
// did not keep is read again; should its bytes differ now, the file counts as changed.
void Analyse(const Phase& phase, const std::string& key, const IndexFile& old, Work& work,
             IncludeResolutionMemo& memo) {
  const CancelPredicate& cancel = phase.context.cancel;
  const std::string full = (fs::path(phase.root) / key).generic_string();
  std::string text = std::move(work.text);
  if (!work.text_kept &&
      (!ReadFileLimited(fs::path(phase.root) / key, kContextReadLimit, text) || ContentHashHex(text) != old.hash)) {
    work.unreadable = true;
    return;
  }
  // The bytes are those the look scanned (the hash was checked again on a second read).
  std::vector<Symbol> included =
      CollectIncludedSymbols(phase.context.snapshot, full, text, cancel, nullptr, &memo, &work.includes);
  std::vector<Symbol> imports;
  if (text.find("using ") != std::string::npos) {
    imports = std::move(included);
  } else {
    std::set<std::string> opened;
    for (const Symbol& s : included) {
      if (s.kind == kTokenMacro && !s.macro_role.empty()) {
        imports.push_back(s);
        if (s.macro_role != "}" && s.macro_role != "::") opened.insert(s.macro_role);
      }
    }
    for (const Symbol& s : included) {
      if ((s.kind == kTokenMacro || s.kind == kTokenType) && s.type_text == "void") imports.push_back(s);
    }
    for (const Symbol& s : included) {
      if (s.kind == kTokenNamespace && opened.count(s.name) != 0) imports.push_back(s);
    }
    included = {};
  }
  std::string extension = fs::path(full).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension.empty()) extension = ".cpp";
  const auto language = phase.context.languages.find(extension);
  if (language == phase.context.languages.end()) {
    work.language_missing = true;
    return;
  }
  work.result = Analyze(text, language->second, cancel, kAnalysisSymbolsOnly, imports);
  if (work.result.cancelled) {
    work.cancelled = true;
    return;
  }
  if (!IsSafeRelativePath(key)) {
    std::erase_if(work.result.symbols, [](const Symbol& s) { return s.qualified_name.empty(); });
  }
  work.analysed = true;
}

Work WorkOut(const Phase& phase, const std::string& key, const IndexFile& old, IncludeResolutionMemo& memo) {
  Work work = Look(phase, key, old, memo, false);
  if (work.wants_analysis) Analyse(phase, key, old, work, memo);
  return work;
}

// The record that takes the place of `slot`'s: a record no one else holds (made by this pass
// and not yet published) hands its members over rather than being copied.
std::shared_ptr<IndexFile> Successor(const std::shared_ptr<const IndexFile>& slot) {
  if (slot.use_count() == 1) return std::make_shared<IndexFile>(std::move(const_cast<IndexFile&>(*slot)));
  return std::make_shared<IndexFile>(*slot);
}

// A record's new namespace context, set at the end of the phase.
using ContextChanges = std::vector<std::pair<std::shared_ptr<const IndexFile>*, std::string>>;

void SetContext(std::shared_ptr<const IndexFile>& slot, std::string context) {
  auto fresh = Successor(slot);
  fresh->namespace_context = std::move(context);
  slot = std::move(fresh);
}

// Applies a file's work to its record; false when the pass was superseded. With `later`, a
// change of the context alone is kept there instead of made.
bool Apply(Phase& phase, const std::string& key, std::shared_ptr<const IndexFile>& slot, Work& work,
           ContextChanges* later) {
  IndexFileContext& context = phase.context;
  IndexSnapshot& snapshot = context.snapshot;
  const std::string& h = phase.h;
  if (work.cancelled) return false;
  const IndexFile& old = *slot;
  if (work.unreadable) {
    RecordIndexIssue(snapshot, key, "", "namespace_context_source_changed");
    return true;
  }
  std::string namespace_context = "unused:" + h;
  if (work.mentions) namespace_context = "used:" + h + ":" + work.closure;
  auto set_context = [&](std::string text) {
    if (later) {
      later->emplace_back(&slot, std::move(text));
    } else {
      SetContext(slot, std::move(text));
    }
  };
  if (!work.analysed) {
    // Unused, used with the same include closure as before, or with no rules for it now.
    if (!work.language_missing) set_context(std::move(namespace_context));
    return true;
  }
  AnalysisResult& result = work.result;
  const uint64_t total = snapshot.symbols - old.symbols.size() + result.symbols.size();
  if (total > kSymbolBudget) {
    context.statistics.limited = true;
    RecordIndexIssue(snapshot, key, "", "namespace_context_symbol_limit");
    set_context("limit:" + h);
    return true;
  }
  snapshot.symbols = total;
  if (result.limited && !old.limited) RecordIndexIssue(snapshot, key, "", "parser_limit");
  auto fresh = Successor(slot);
  fresh->namespace_context = std::move(namespace_context);
  fresh->symbols = std::move(result.symbols);
  fresh->limited = result.limited;
  context.statistics.analyzed += 1;
  if (result.limited) context.statistics.limited = true;
  slot = std::move(fresh);
  return true;
}

// Runs `task(i, memo)` for i below `count` on `workers` threads, each with its own memo (they
// answer from the keys alone, which the phase never changes).
template <typename Task>
void OnThreads(const Phase& phase, unsigned workers, std::size_t count, const Task& task) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    IncludeResolutionMemo memo(phase.context.snapshot, phase.context.cancel);
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      if (phase.context.cancel()) return;
      task(i, memo);
    }
  };
  RunOnThreads(workers, run);
}

// For each file, the position in `files` of the last file before it that `analysed` marks and
// that its includes reach by the include graph of the snapshot, or -1. The files reached are a
// superset of the records its analysis reads.
std::vector<std::ptrdiff_t> LastReachedBefore(const Phase& phase, const std::vector<IndexFileMap::iterator>& files,
                                              const std::vector<bool>& analysed, IncludeResolutionMemo& memo) {
  const IndexSnapshot& snapshot = phase.context.snapshot;
  std::unordered_map<std::string_view, std::size_t> node_of;
  std::vector<const std::string*> keys;
  std::vector<const IndexFile*> records;
  for (const auto& [key, record] : snapshot.files) {
    node_of.emplace(key, records.size());
    keys.push_back(&key);
    records.push_back(record.get());
  }
  std::vector<std::ptrdiff_t> position(records.size(), -1);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (analysed[i]) position[node_of.at(files[i]->first)] = static_cast<std::ptrdiff_t>(i);
  }
  auto targets = [&](std::size_t node, const std::string& includer, std::vector<std::size_t>& out) {
    for (const std::string& spelling : records[node]->includes) {
      const std::string target = memo.Resolve(includer, spelling);
      if (target.empty()) continue;
      const auto found = node_of.find(target);
      if (found != node_of.end()) out.push_back(found->second);
    }
  };
  // The walks resolve a record's includes from its key; the own file's from the key its path gives.
  std::vector<std::vector<std::size_t>> edges(records.size());
  std::vector<bool> known(records.size(), false);
  std::vector<std::ptrdiff_t> last(files.size(), -1);
  std::vector<std::size_t> seen(records.size(), 0);
  std::vector<std::size_t> queue;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!analysed[i]) continue;
    if (phase.context.cancel()) break;
    queue.clear();
    targets(node_of.at(files[i]->first), OwnKey(phase, files[i]->first), queue);
    for (std::size_t k = 0; k < queue.size(); ++k) {
      const std::size_t node = queue[k];
      if (seen[node] == i + 1) continue;
      seen[node] = i + 1;
      if (position[node] >= 0 && position[node] < static_cast<std::ptrdiff_t>(i)) {
        last[i] = std::max(last[i], position[node]);
      }
      if (!known[node]) {
        known[node] = true;
        targets(node, *keys[node], edges[node]);
      }
      queue.insert(queue.end(), edges[node].begin(), edges[node].end());
    }
  }
  return last;
}

void RefreshInParallel(Phase& phase, const std::vector<IndexFileMap::iterator>& files, unsigned workers,
                       IncludeResolutionMemo& memo) {
  // Analyses run at most this many files ahead of the one applied next, which bounds the
  // results that wait for their turn.
  constexpr std::size_t kLookahead = 64;
  const CancelPredicate& cancel = phase.context.cancel;

  std::vector<std::optional<Work>> looks(files.size());
  OnThreads(phase, workers, files.size(), [&](std::size_t i, IncludeResolutionMemo& own) {
    try {
      looks[i] = Look(phase, files[i]->first, *files[i]->second, own, true);
    } catch (const std::exception&) {
      // Worked out again in turn, where the same failure is met and handled.
    }
  });
  if (cancel()) return;
  // Files whose records may take other declarations while the analyses run.
  std::vector<bool> analysed(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    analysed[i] = !looks[i] || looks[i]->wants_analysis || looks[i]->declined;
  }
  const std::vector<std::ptrdiff_t> last = LastReachedBefore(phase, files, analysed, memo);

  // waiting[n]: the analyses that may start once n files are applied.
  std::vector<std::vector<std::size_t>> waiting(files.size() + 1);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (looks[i] && looks[i]->wants_analysis) waiting[static_cast<std::size_t>(last[i] + 1)].push_back(i);
  }
  std::vector<bool> finished(files.size(), false);
  std::mutex mutex;
  std::condition_variable wake_workers;
  std::condition_variable wake_applier;
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
  std::size_t applied = 0;
  bool stopping = false;
  unsigned idle = 0;
  for (std::size_t i : waiting[0]) ready.push(i);
  // Under the mutex. Most applied files make nothing startable, and waking every worker for
  // each of them costs the applier more than the application: one idle worker is woken when
  // there is work for it, and it wakes the next when there is more.
  auto startable = [&] { return !ready.empty() && ready.top() < applied + kLookahead; };
  auto wake_one_if_startable = [&] {
    if (idle > 0 && startable()) wake_workers.notify_one();
  };

  auto run = [&] {
    IncludeResolutionMemo own(phase.context.snapshot, cancel);
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      wake_workers.wait(lock, [&] { return stopping || startable(); });
      --idle;
      if (stopping) return;
      const std::size_t i = ready.top();
      ready.pop();
      wake_one_if_startable();
      lock.unlock();
      Work& work = *looks[i];
      bool failed = false;
      try {
        if (!cancel()) Analyse(phase, files[i]->first, *files[i]->second, work, own);
      } catch (const std::exception&) {
        failed = true;
      }
      lock.lock();
      if (failed) looks[i].reset();
      finished[i] = true;
      if (i == applied) wake_applier.notify_one();
    }
  };
  std::vector<std::thread> threads;
  // Stops and joins the threads however this function is left.
  struct Joiner {
    std::mutex& mutex;
    bool& stopping;
    std::condition_variable& wake;
    std::vector<std::thread>& threads;
    ~Joiner() {
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      wake.notify_all();
      for (std::thread& thread : threads) thread.join();
    }
  } joiner{mutex, stopping, wake_workers, threads};
  for (unsigned k = 0; k < workers; ++k) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }

  ContextChanges later;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::optional<Work> work;
    if (looks[i] && looks[i]->wants_analysis && !threads.empty()) {
      std::unique_lock lock(mutex);
      wake_applier.wait(lock, [&] { return finished[i]; });
      work = std::move(looks[i]);
    } else {
      work = std::move(looks[i]);
      if (work && work->wants_analysis) Analyse(phase, files[i]->first, *files[i]->second, *work, memo);
    }
    if (cancel()) return;
    // A look that failed or was declined: the whole work in turn.
    if (!work || work->declined) work = WorkOut(phase, files[i]->first, *files[i]->second, memo);
    if (!Apply(phase, files[i]->first, files[i]->second, *work, work->analysed ? nullptr : &later)) return;
    {
      std::lock_guard lock(mutex);
      applied = i + 1;
      for (std::size_t next : waiting[applied]) ready.push(next);
      wake_one_if_startable();
    }
  }
  for (auto& [slot, text] : later) SetContext(*slot, std::move(text));
}

}  // namespace

void RefreshNamespaceContexts(IndexFileContext& context, const std::string& root, const IncludeContext& include) {
  IndexSnapshot& snapshot = context.snapshot;
  Phase phase{context, root, include.fingerprint, NameFinder(include.names), include.names.empty()};
  // The files the phase has to look at, in key order; the others keep their records.
  std::vector<IndexFileMap::iterator> files;
  for (auto entry = snapshot.files.begin(); entry != snapshot.files.end(); ++entry) {
    const IndexFile& record = *entry->second;
    if (IsSettled(record, phase.h)) continue;
    if (!record.namespace_context.starts_with("used:") && phase.no_names) continue;
    files.push_back(entry);
  }
  unsigned workers = context.parse_workers;
  if (workers == 0) workers = DefaultParseWorkers();
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, files.size()));
  IncludeResolutionMemo memo(snapshot, context.cancel);
  if (workers > 1) {
    RefreshInParallel(phase, files, workers, memo);
    return;
  }
  for (const auto entry : files) {
    if (context.cancel()) return;
    Work work = WorkOut(phase, entry->first, *entry->second, memo);
    if (!Apply(phase, entry->first, entry->second, work, nullptr)) return;
  }
}

}  // namespace drelk
