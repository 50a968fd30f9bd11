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

using Chunk = std::vector<Entry>;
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
