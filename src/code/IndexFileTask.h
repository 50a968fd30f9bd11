#pragma once
// Brings one file into the snapshot a pass builds: decides whether the index covers it,
// keeps the pass within its limits, reuses the record of an unchanged file and analyses
// the others. Every refusal is reported on the snapshot with a fixed reason.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "code/IndexRecords.h"

namespace drelk {

inline constexpr uint64_t kIndexPassByteLimit = 67108864;
inline constexpr size_t kIndexMaxIssueSamples = 64;

// An analysis made ahead of the task, taken only for a file that still holds the same bytes.
struct PreparedAnalysis {
  std::string content;  // the bytes analysed: the task compares its own with them
  std::string hash;
  std::vector<std::string> includes;
  SymbolList symbols;  // compact already, and for a file outside the root only what has a qualified name
  bool limited = false;
};
using PreparedAnalyses = std::unordered_map<std::string, PreparedAnalysis>;

// The threads a pass analyses on when it is not told: up to half the processors, which leaves
// the rest to the window and the renderer, but at least four where there are that many.
unsigned DefaultParseWorkers();

// Runs `run` on this thread and on up to `workers` - 1 more, as many as can be started, and
// returns once every one has returned.
template <typename Run>
void RunOnThreads(unsigned workers, const Run& run) {
  std::vector<std::thread> threads;
  for (unsigned k = 1; k < workers; ++k) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }
  run();
  for (std::thread& thread : threads) thread.join();
}

// Everything one pass shares between its calls of IndexFileTask; the task keeps nothing.
struct IndexFileContext {
  const CancelPredicate& cancel;
  IndexSnapshot& snapshot;
  const IndexLanguages& languages;
  const IndexSnapshot& previous;         // the baseline of the pass
  SetAsideRecords& set_aside;               // records this pass could not admit
  const SetAsideRecords& previous_set_aside;  // those of the last completed pass
  IndexStatus& statistics;
  std::function<void()> publish_progress;  // copies the progress counters out, may be empty
  uint64_t byte_total = 0;
  std::set<std::string> started;
  std::set<std::string> done;
  PreparedAnalyses* prepared;  // may be null; the task moves what it takes out of it
  unsigned parse_workers;      // threads for PrepareIndexAnalyses and the namespace contexts; 0 picks a few
};

// Analyses on `workers` threads (0: a few, by the processor count) the files of the list
// that IndexFileTask would analyse rather than reuse, so that the task, which runs in list
// order, only checks and takes their results. The threads keep a short way ahead of the
// task, so what is held at once stays small, and start nothing the pass can no longer
// admit. Reads the context's baseline and languages only; the set-aside records of the pass
// are left alone, since the task of a file is the only writer of its own.
class IndexPreparation {
 public:
  using FileList = std::vector<std::pair<std::filesystem::path, std::string>>;
  IndexPreparation(const IndexFileContext& context, const FileList& files, unsigned workers);
  ~IndexPreparation();
  IndexPreparation(const IndexPreparation&) = delete;
  IndexPreparation& operator=(const IndexPreparation&) = delete;

  // Called in list order before file `index`'s task: waits for an analysis under way, and
  // keeps the threads from starting one not yet begun (the task makes it itself then).
  void Take(std::size_t index, PreparedAnalyses& out);
  // Called after each task: the pass's limits as they stand, which only ever tighten.
  void Follow(const IndexFileContext& context);

 private:
  struct State;
  void Work();
  std::unique_ptr<State> state_;
};

void IndexFileTask(IndexFileContext& context, const std::filesystem::path& path, const std::string& key,
                   bool via_include);

// A file IndexFileTask may be called for, as it would be called.
struct IndexFileRequest {
  std::filesystem::path path;
  std::string key;
  bool via_include = false;
};

// Analyses at once on the context's threads those of `files` that IndexFileTask would analyse
// now, into `out` for the tasks to take (one worker: nothing). Nothing when the pass is full.
// Reads the context only, as IndexPreparation does.
void PrepareIndexAnalyses(const IndexFileContext& context, const std::vector<IndexFileRequest>& files,
                          PreparedAnalyses& out);

// Counts `reason` and keeps the first samples of a snapshot.
void RecordIndexIssue(IndexSnapshot& snapshot, const std::string& file, const std::string& include,
                      const std::string& reason);

struct FileLook {
  int64_t mtime = 0;
  uint64_t size = 0;
  bool operator==(const FileLook&) const = default;
};

// The path itself, never a link it names: a regular file's time and size, else nothing.
std::optional<FileLook> StatRegularFile(const std::filesystem::path& path);

// Tests change a file between the look and the read.
void SetBeforeIndexReadForTesting(std::function<void(const std::filesystem::path&)> hook);

}  // namespace drelk
