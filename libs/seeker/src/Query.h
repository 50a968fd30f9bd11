#pragma once
// Queries over a snapshot of an index or over one folder's listing, each on a worker thread of
// its own, keeping the first results in a fixed order.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Index.h"
#include "SearchContext.h"
#include "seeker.h"

namespace seeker {

enum QueryStatus : uint32_t { kRunning = 0, kDone = 1, kQueryCancelled = 2, kQueryFailed = 3 };

inline constexpr uint32_t kMatchWholePath = 1;
inline constexpr uint32_t kCaseSensitive = 2;
inline constexpr uint32_t kMaxResults = 1000;

inline constexpr uint32_t kSizeValid = 1;
inline constexpr uint32_t kModifiedValid = 2;

struct Query {
  std::thread thread;
  std::atomic<bool> cancelRequested{false};
  std::atomic<uint32_t> status{kRunning};
  // Written by the worker only, before it stores the final status; read only after Done.
  uint32_t matches = 0;
  uint32_t examined = 0;
  uint32_t partial = 0;
  ChunkList chunks;
  std::vector<const Entry*> results;
  std::vector<EntryMetadata> metadata;
};

// Both return a running query owned by the caller; they throw when it cannot be started.
std::unique_ptr<Query> StartIndexQuery(SearchContext& context, const std::string& pattern, uint32_t mode,
                                       uint32_t kind, uint32_t limit);
std::unique_ptr<Query> StartDirectoryQuery(const std::string& folder, const std::string& pattern, uint32_t mode,
                                           uint32_t kind, uint32_t limit);
// Cancels the worker, waits for it and releases the query.
void DestroyQuery(std::unique_ptr<Query> query);

// Matches the query's chunks and fills matches, results, metadata and finally status.
void RunQuery(Query& query, std::string pattern, uint32_t mode, uint32_t kind, uint32_t limit);
// Anchored at both ends; '*' matches any run (also across '/'), '?' one UTF-8 character.
bool MatchWildcard(std::string_view pattern, std::string_view subject);

// A wildcard pattern prepared once per query. Every name it matches holds its longest run of
// plain bytes and is at least as long as its plain bytes and '?'s, so most names are refused
// by a length test and one memmem before the backtracking match.
class WildcardFilter {
 public:
  explicit WildcardFilter(std::string_view pattern);
  bool Matches(std::string_view subject) const;
  std::string_view literal() const { return literal_; }

 private:
  std::string_view pattern_;
  std::string_view literal_;
  std::size_t shortest_ = 0;
};

// Whether `subject` holds `needle` (an empty needle is held by everything).
bool Contains(std::string_view subject, std::string_view needle);
// Size and modification time without following a link; all zero when the path cannot be read.
EntryMetadata ReadFileMetadata(const std::string& path);

// The result order: folded text byte by byte, then the path the same way.
inline bool OrdersBefore(const Entry& a, const Entry& b) {
  const int folded = a.folded.compare(b.folded);
  return folded != 0 ? folded < 0 : a.path.compare(b.path) < 0;
}

}  // namespace seeker
