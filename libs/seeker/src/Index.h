#pragma once
// The index: entries published in immutable chunks, so that readers copy chunk pointers and
// never wait for the walk except during one short append.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Test builds lower the limits so that they can be reached with a small tree.
#ifndef SEEKER_MAX_ENTRIES
#define SEEKER_MAX_ENTRIES 5000000u
#endif
#ifndef SEEKER_MEMORY_BUDGET
#define SEEKER_MEMORY_BUDGET 1073741824ull
#endif

namespace seeker {

inline constexpr uint32_t kMaxEntries = SEEKER_MAX_ENTRIES;
inline constexpr uint64_t kMemoryBudget = SEEKER_MEMORY_BUDGET;
inline constexpr std::size_t kMaxPathBytes = 32768;
inline constexpr std::size_t kChunkEntries = 1024;

inline constexpr uint32_t kKindFile = 1;
inline constexpr uint32_t kKindFolder = 2;

struct Entry {
  std::string path;     // absolute, '/' separators
  std::string folded;   // path with A-Z lowered, every other byte unchanged
  uint32_t nameOffset;  // just after the last '/', 0 when there is none
  uint32_t kind;        // 1 file or anything that is not a folder, 2 folder
};

// A run of entries in the order they were found, with their folded names side by side in one
// text, each followed by '\0': a query of names searches that text once per chunk instead of
// reading an allocation per entry.
class Chunk {
 public:
  using const_iterator = std::vector<Entry>::const_iterator;
  void reserve(std::size_t n) { entries_.reserve(n); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  const Entry& front() const { return entries_.front(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  void push_back(Entry entry);

  std::string_view names() const { return names_; }
  // The entry whose name holds position `at` of names(); its name starts at NameStart.
  std::size_t EntryAt(std::size_t at) const;
  std::size_t NameStart(std::size_t i) const { return starts_[i]; }
  std::string_view Name(std::size_t i) const {
    return std::string_view(names_).substr(starts_[i], entries_[i].folded.size() - entries_[i].nameOffset);
  }

 private:
  std::vector<Entry> entries_;
  std::string names_;
  std::vector<uint32_t> starts_;
};

using ChunkList = std::vector<std::shared_ptr<const Chunk>>;

struct Index {
  std::mutex lock;  // guards chunks and count
  ChunkList chunks;
  uint32_t count = 0;
  std::atomic<bool> complete{false};
};

// What a recorded path counts against the memory budget.
inline uint64_t MemoryEstimate(std::size_t pathBytes) { return 2 * static_cast<uint64_t>(pathBytes) + 72; }

std::string FoldAscii(std::string_view text);
// Absolute here means a leading '/'.
inline bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Builds an entry from `path` (taken over) and appends it to the pending batch.
void AppendEntry(Chunk& batch, std::string path, uint32_t kind);
// Publishes the pending batch as a new chunk of `index` and leaves an empty batch behind.
void FlushBatch(Index& index, Chunk& batch);

}  // namespace seeker
