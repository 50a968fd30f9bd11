// The namespace-context phase of a pass. Each file that may read macros or namespaces from
// its includes is read again, and analysed again with what its includes declare when that
// matters. Files are applied in key order, and a file's analysis sees the records of the
// files before it as they were already refreshed.
//
// With several threads the phase runs in two steps. First every file is read and its
// include closure fingerprinted, which reads no declarations and so depends on no other
// file's outcome: that tells which files are analysed again. Then those analyses run on the
// threads while this thread applies the outcomes in order (ParallelRefresh below tells when an
// analysis may start and when its outcome is written). The other records only take their new
// context at the end (nothing of the phase reads it).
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
#include <span>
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
constexpr unsigned kContextWorkers = 4;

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
  SymbolList symbols;  // the result's, made compact on the thread that analysed them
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
  // The declarations stay in the records, which `included` holds while the analysis reads them.
  IncludedDeclarations included =
      CollectIncludedDeclarations(phase.context.snapshot, full, text, cancel, nullptr, &memo, &work.includes);
  std::vector<ImportedSymbol> picked;
  if (text.find("using ") == std::string::npos) {
    std::set<std::string_view> opened;
    for (const ImportedSymbol& i : included.symbols) {
      const std::string_view role = i.MacroRole();
      if (i.Kind() == kTokenMacro && !role.empty()) {
        picked.push_back(i);
        if (OpensNamespace(role)) opened.insert(role);
      }
    }
    for (const ImportedSymbol& i : included.symbols) {
      if ((i.Kind() == kTokenMacro || i.Kind() == kTokenType) && i.TypeText() == "void") picked.push_back(i);
    }
    for (const ImportedSymbol& i : included.symbols) {
      if (i.Kind() == kTokenNamespace && opened.count(i.Name()) != 0) picked.push_back(i);
    }
  }
  const std::span<const ImportedSymbol> imports =
      text.find("using ") != std::string::npos ? std::span<const ImportedSymbol>(included.symbols) : picked;
  std::string extension = fs::path(full).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension.empty()) extension = ".cpp";
  const auto language = phase.context.languages.find(extension);
  if (language == phase.context.languages.end()) {
    work.language_missing = true;
    return;
  }
  work.result = AnalyzeWithImports(text, language->second, cancel, kAnalysisSymbolsOnly, imports);
  if (work.result.cancelled) {
    work.cancelled = true;
    return;
  }
  if (!IsSafeRelativePath(key)) {
    std::erase_if(work.result.symbols, [](const Symbol& s) { return s.qualified_name.empty(); });
  }
  work.symbols = std::move(work.result.symbols);
  work.result.symbols = {};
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

std::string ContextOf(const Phase& phase, const Work& work) {
  return work.mentions ? "used:" + phase.h + ":" + work.closure : "unused:" + phase.h;
}

// Counts an analysis's symbols against the budget in place of `old`'s; false, with nothing
// counted, when they do not fit.
bool Admit(Phase& phase, const std::string& key, const IndexFile& old, std::size_t symbols, bool limited) {
  IndexFileContext& context = phase.context;
  const uint64_t total = context.snapshot.symbols - old.symbols.size() + symbols;
  if (total > kSymbolBudget) return false;
  context.snapshot.symbols = total;
  if (limited && !old.limited) RecordIndexIssue(context.snapshot, key, "", "parser_limit");
  context.statistics.analyzed += 1;
  if (limited) context.statistics.limited = true;
  return true;
}

// `old` with an analysis's outcome, leaving `old` as it is (it may have to be put back).
std::shared_ptr<const IndexFile> Remade(const IndexFile& old, std::string context, SymbolList symbols,
                                        bool limited) {
  auto fresh = std::make_shared<IndexFile>();
  fresh->path = old.path;
  fresh->hash = old.hash;
  fresh->mtime = old.mtime;
  fresh->size = old.size;
  fresh->includes = old.includes;
  fresh->namespace_context = std::move(context);
  fresh->symbols = std::move(symbols);
  fresh->limited = limited;
  return fresh;
}

// Applies a file's work to its record; false when the pass was superseded. With `later`, a
// change of the context alone is kept there instead of made.
bool Apply(Phase& phase, const std::string& key, std::shared_ptr<const IndexFile>& slot, Work& work,
           ContextChanges* later) {
  IndexFileContext& context = phase.context;
  const std::string& h = phase.h;
  if (work.cancelled) return false;
  if (work.unreadable) {
    RecordIndexIssue(context.snapshot, key, "", "namespace_context_source_changed");
    return true;
  }
  auto set_context = [&](std::string text) {
    if (later) {
      later->emplace_back(&slot, std::move(text));
    } else {
      SetContext(slot, std::move(text));
    }
  };
  if (!work.analysed) {
    // Unused, used with the same include closure as before, or with no rules for it now.
    if (!work.language_missing) set_context(ContextOf(phase, work));
    return true;
  }
  AnalysisResult& result = work.result;
  if (!Admit(phase, key, *slot, work.symbols.size(), result.limited)) {
    context.statistics.limited = true;
    RecordIndexIssue(context.snapshot, key, "", "namespace_context_symbol_limit");
    set_context("limit:" + h);
    return true;
  }
  auto fresh = Successor(slot);
  fresh->namespace_context = ContextOf(phase, work);
  fresh->symbols = std::move(work.symbols);
  fresh->limited = result.limited;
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

// For each file that `wants` marks, the positions in `files` of the other files that `marked`
// marks and that its includes reach by the include graph of the snapshot, ascending. The files
// reached are a superset of the records its analysis reads.
std::vector<std::vector<std::size_t>> Reached(const Phase& phase, const std::vector<IndexFileMap::iterator>& files,
                                              const std::vector<bool>& marked, const std::vector<bool>& wants,
                                              IncludeResolutionMemo& memo) {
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
    if (marked[i]) position[node_of.at(files[i]->first)] = static_cast<std::ptrdiff_t>(i);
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
  std::vector<std::vector<std::size_t>> reached(files.size());
  std::vector<std::size_t> seen(records.size(), 0);
  std::vector<std::size_t> queue;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!wants[i]) continue;
    if (phase.context.cancel()) break;
    queue.clear();
    targets(node_of.at(files[i]->first), OwnKey(phase, files[i]->first), queue);
    for (std::size_t k = 0; k < queue.size(); ++k) {
      const std::size_t node = queue[k];
      if (seen[node] == i + 1) continue;
      seen[node] = i + 1;
      if (position[node] >= 0 && position[node] != static_cast<std::ptrdiff_t>(i)) {
        reached[i].push_back(static_cast<std::size_t>(position[node]));
      }
      if (!known[node]) {
        known[node] = true;
        targets(node, *keys[node], edges[node]);
      }
      queue.insert(queue.end(), edges[node].begin(), edges[node].end());
    }
    std::sort(reached[i].begin(), reached[i].end());
  }
  return reached;
}

// The analyses of the phase on threads while this thread applies the outcomes in key order.
//
// An analysis starts once every earlier file that it reaches and that is analysed too holds
// its outcome, so it reads what it would read in turn. Ahead of their turn, accepted outcomes
// are written to their records as soon as no analysis before them that reaches them is still
// to finish and no file before them is left to be worked out in turn (one whose includes are
// not its record's, so what it reads is not known ahead): a file that waits for one record
// then does not wait for every file between. Only in turn is it known whether the symbol
// budget takes an outcome; should it refuse one written ahead, the records written ahead from
// there on are put back and the phase goes on from that file, writing each outcome in turn.
class ParallelRefresh {
 public:
  ParallelRefresh(Phase& phase, const std::vector<IndexFileMap::iterator>& files,
                  std::vector<std::optional<Work>>& looks, std::vector<std::vector<std::size_t>> reached,
                  std::vector<bool> wants, std::vector<bool> in_turn, const IncludeResolutionMemo& memo)
      : phase_(phase), files_(files), looks_(looks), reached_(std::move(reached)), wants_(std::move(wants)),
        in_turn_(std::move(in_turn)), memo_(memo), dependents_(files.size()) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      for (std::size_t p : reached_[i]) {
        if (p < i) dependents_[p].push_back(i);
      }
    }
    // How long a chain of work waits on each analysis, weighed by the sizes of the texts: the
    // analyses that wait for its record, and those that wait for the records it reads to be
    // written (which waits for it to finish reading them). A thread free to start one takes
    // the one most work waits behind, so that the threads do not idle at the end.
    chain_.assign(files_.size(), 0);
    std::vector<uint64_t> behind_record(files_.size(), 0);
    for (std::size_t i = files_.size(); i-- > 0;) {
      if (!wants_[i]) continue;
      for (std::size_t d : dependents_[i]) behind_record[i] = std::max(behind_record[i], chain_[d]);
      uint64_t longest = behind_record[i];
      for (std::size_t p : reached_[i]) {
        if (p > i && wants_[p]) longest = std::max(longest, behind_record[p]);
      }
      chain_[i] = longest + files_[i]->second->size + kAnalysisCost;
    }
  }

  // Applies the files from `from` on; gives the file whose outcome written ahead the budget
  // refused (its record and those after it as they were before the run), or nothing once
  // the files are done or the pass is cancelled.
  std::optional<std::size_t> Run(std::size_t from, bool write_ahead, unsigned workers);

  void SetLaterContexts() {
    for (auto& [slot, text] : later_) SetContext(*slot, std::move(text));
  }

 private:
  // Analyses run at most this many files ahead of the one applied next, which bounds the
  // results that wait for their turn and the records kept to put back. On a header tree one
  // long analysis early in key order holds the applier back while the files far after it are
  // free to run, so the bound is wide.
  static constexpr std::size_t kLookahead = 2048;

  Phase& phase_;
  const std::vector<IndexFileMap::iterator>& files_;
  std::vector<std::optional<Work>>& looks_;  // as the looks left them: a run works on copies
  const std::vector<std::vector<std::size_t>> reached_;
  const std::vector<bool> wants_;    // analysed on the threads
  const std::vector<bool> in_turn_;  // worked out whole in turn
  const IncludeResolutionMemo& memo_;  // read only while the threads run
  std::vector<std::vector<std::size_t>> dependents_;  // the later files of `wants_` that reach it
  std::vector<uint64_t> chain_;  // the weight of the longest chain of analyses from it on
  // What an analysis costs besides its text, in bytes of text.
  static constexpr uint64_t kAnalysisCost = 4096;
  ContextChanges later_;
};

std::optional<std::size_t> ParallelRefresh::Run(std::size_t from, bool write_ahead, unsigned workers) {
  const CancelPredicate& cancel = phase_.context.cancel;
  const std::size_t count = files_.size();
  std::vector<std::optional<Work>> results(count);
  std::vector<std::shared_ptr<const IndexFile>> before(count);  // records written ahead, as they were
  std::vector<std::size_t> unwritten(count, 0);  // earlier files it reaches that lack their outcome
  std::vector<std::size_t> unread(count, 0);     // earlier analyses reaching it that are to finish
  std::vector<bool> written(count, false);
  std::vector<bool> finished(count, false);
  std::vector<bool> read(count, false);
  for (std::size_t i = from; i < count; ++i) {
    if (!wants_[i]) continue;
    for (std::size_t p : reached_[i]) {
      if (p >= from && p < i) ++unwritten[i];
      if (p > i && wants_[p]) ++unread[p];
    }
  }
  std::size_t blocker = from;  // the first file to be worked out in turn and not yet applied
  while (blocker < count && !in_turn_[blocker]) ++blocker;

  std::mutex mutex;
  std::condition_variable wake_workers;
  std::condition_variable wake_applier;
  // The analyses free to start: those within the lookahead by the chains they head, the
  // others by position until the applier comes near them.
  auto longer_chain = [this](std::size_t a, std::size_t b) {
    return chain_[a] != chain_[b] ? chain_[a] < chain_[b] : a > b;
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(longer_chain)> ready(longer_chain);
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> beyond;
  std::size_t applied = from;
  bool stopping = false;
  unsigned idle = 0;
  auto make_ready = [&](std::size_t i) {
    if (i < applied + kLookahead) {
      ready.push(i);
    } else {
      beyond.push(i);
    }
  };
  for (std::size_t i = from; i < count; ++i) {
    if (wants_[i] && unwritten[i] == 0) make_ready(i);
  }
  // Under the mutex from here on. Most applied files make nothing startable, and waking every
  // worker for each of them costs the applier more than the application: one idle worker is
  // woken when there is work for it, and it wakes the next when there is more.
  auto startable = [&] { return !ready.empty(); };
  auto wake_one_if_startable = [&] {
    if (idle > 0 && startable()) wake_workers.notify_one();
  };
  // `p`'s record holds its outcome now.
  auto release = [&](std::size_t p) {
    if (written[p]) return;
    written[p] = true;
    for (std::size_t d : dependents_[p]) {
      if (--unwritten[d] == 0) make_ready(d);
    }
  };
  auto try_ahead = [&](std::size_t k) {
    if (written[k] || !finished[k] || !results[k]) return;
    Work& work = *results[k];
    if (!work.analysed) {
      release(k);  // its record does not change before the end of the phase
      return;
    }
    if (!write_ahead || unread[k] != 0 || k >= blocker) return;
    std::shared_ptr<const IndexFile>& slot = files_[k]->second;
    before[k] = slot;
    slot = Remade(*slot, ContextOf(phase_, work), std::move(work.symbols), work.result.limited);
    release(k);
  };
  // `i`'s analysis no longer reads the later records it reaches.
  auto done_reading = [&](std::size_t i) {
    if (read[i]) return;
    read[i] = true;
    for (std::size_t p : reached_[i]) {
      if (p > i && wants_[p] && --unread[p] == 0) try_ahead(p);
    }
  };

  // The threads ask the phase's memo first, which the walk along the include graph filled
  // and which nothing changes while they run; the work done here in turn keeps its own.
  IncludeResolutionMemo in_turn_memo(phase_.context.snapshot, cancel, &memo_);
  auto run = [&] {
    IncludeResolutionMemo own(phase_.context.snapshot, cancel, &memo_);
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
      std::optional<Work> work = looks_[i];
      try {
        if (!cancel()) Analyse(phase_, files_[i]->first, *files_[i]->second, *work, own);
      } catch (const std::exception&) {
        work.reset();  // worked out again in turn
      }
      lock.lock();
      results[i] = std::move(work);
      finished[i] = true;
      if (results[i]) {
        done_reading(i);
        try_ahead(i);
      }
      wake_one_if_startable();
      if (i == applied) wake_applier.notify_one();
    }
  };
  std::vector<std::thread> threads;
  // Stops and joins the threads; also however this function is left.
  struct Joiner {
    std::mutex& mutex;
    bool& stopping;
    std::condition_variable& wake;
    std::vector<std::thread>& threads;
    void Join() {
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      wake.notify_all();
      for (std::thread& thread : threads) thread.join();
      threads.clear();
    }
    ~Joiner() { Join(); }
  } joiner{mutex, stopping, wake_workers, threads};
  for (unsigned k = 0; k < workers; ++k) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }

  for (std::size_t i = from; i < count; ++i) {
    const std::string& key = files_[i]->first;
    std::shared_ptr<const IndexFile>& slot = files_[i]->second;
    std::optional<Work> work;
    bool ahead = false;
    if (wants_[i] && !threads.empty()) {
      std::unique_lock lock(mutex);
      wake_applier.wait(lock, [&] { return finished[i]; });
      work = std::move(results[i]);
      results[i].reset();  // so that nothing writes it ahead from here on
      ahead = before[i] != nullptr;
    } else {
      work = wants_[i] ? looks_[i] : std::move(looks_[i]);
      if (work && work->wants_analysis) Analyse(phase_, key, *slot, *work, in_turn_memo);
    }
    if (cancel()) return std::nullopt;
    // A look or analysis that failed, or a look declined: the whole work in turn.
    if (!work || work->declined) work = WorkOut(phase_, key, *slot, in_turn_memo);
    if (ahead) {
      if (!Admit(phase_, key, *before[i], slot->symbols.size(), slot->limited)) {
        joiner.Join();
        for (std::size_t k = i; k < count; ++k) {
          if (before[k]) files_[k]->second = std::move(before[k]);
        }
        return i;
      }
      before[i].reset();
    } else if (!Apply(phase_, key, slot, *work, work->analysed ? nullptr : &later_)) {
      return std::nullopt;
    }
    std::lock_guard lock(mutex);
    applied = i + 1;
    while (!beyond.empty() && beyond.top() < applied + kLookahead) {
      ready.push(beyond.top());
      beyond.pop();
    }
    release(i);
    if (wants_[i]) done_reading(i);
    if (i == blocker) {
      do {
        ++blocker;
      } while (blocker < count && !in_turn_[blocker]);
      // What waited for it: the analyses finished since were started at most kLookahead ahead.
      for (std::size_t k = i + 1; k < std::min(blocker, applied + kLookahead); ++k) try_ahead(k);
    }
    wake_one_if_startable();
  }
  return std::nullopt;
}

void RefreshInParallel(Phase& phase, const std::vector<IndexFileMap::iterator>& files, unsigned workers,
                       unsigned look_workers, IncludeResolutionMemo& memo) {
  const CancelPredicate& cancel = phase.context.cancel;
  std::vector<std::optional<Work>> looks(files.size());
  OnThreads(phase, look_workers, files.size(), [&](std::size_t i, IncludeResolutionMemo& own) {
    try {
      looks[i] = Look(phase, files[i]->first, *files[i]->second, own, true);
    } catch (const std::exception&) {
      // Worked out again in turn, where the same failure is met and handled.
    }
  });
  if (cancel()) return;
  std::vector<bool> wants(files.size());
  std::vector<bool> in_turn(files.size());
  std::vector<bool> marked(files.size());  // files whose records may take other declarations
  for (std::size_t i = 0; i < files.size(); ++i) {
    wants[i] = looks[i] && looks[i]->wants_analysis;
    in_turn[i] = !looks[i] || looks[i]->declined;
    marked[i] = wants[i] || in_turn[i];
  }
  std::vector<std::vector<std::size_t>> reached = Reached(phase, files, marked, wants, memo);
  if (cancel()) return;
  ParallelRefresh refresh(phase, files, looks, std::move(reached), std::move(wants), std::move(in_turn), memo);
  std::optional<std::size_t> refused = refresh.Run(0, true, workers);
  if (refused) refused = refresh.Run(*refused, false, workers);
  if (refused || cancel()) return;
  refresh.SetLaterContexts();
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
  // The analyses here wait on one another along the include graph: on large header trees no
  // more than three or four run at once, and each holds a parser and the declarations of its
  // includes, so further threads would only hold more memory.
  // The looks hold little and wait on nothing, so they take as many threads as the first
  // analyses of the pass.
  unsigned look_workers = workers;
  if (workers == 0) {
    workers = std::min(DefaultParseWorkers(), kContextWorkers);
    look_workers = DefaultParseWorkers();
  }
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, files.size()));
  look_workers = static_cast<unsigned>(std::min<std::size_t>(look_workers, files.size()));
  IncludeResolutionMemo memo(snapshot, context.cancel);
  if (workers > 1) {
    RefreshInParallel(phase, files, workers, look_workers, memo);
    return;
  }
  for (const auto entry : files) {
    if (context.cancel()) return;
    Work work = WorkOut(phase, entry->first, *entry->second, memo);
    if (!Apply(phase, entry->first, entry->second, work, nullptr)) return;
  }
}

}  // namespace drelk
