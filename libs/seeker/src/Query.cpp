/*
 * Runs a search over a snapshot of the index on a worker thread and keeps the best results up to a
 * limit. StartIndexQuery copies the chunk list and starts RunQuery, which narrows the names with a
 * byte search, tests the candidates, holds the first results in a heap and finally reads their
 * metadata. The worker's last act is to store the status, which tells the owner that the other
 * fields may be read. The worker uses the Query through a raw pointer, so DestroyQuery has to join
 * it before the object goes.
 */
#include "Query.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sys/stat.h>

// These layouts are fixed: moving or resizing a field stops the compile here.
static_assert(sizeof(IndexStatus) == 20 && offsetof(IndexStatus, entries) == 4 &&
              offsetof(IndexStatus, skipped) == 8 && offsetof(IndexStatus, truncated) == 12 &&
              offsetof(IndexStatus, fromCache) == 16);
static_assert(sizeof(QueryState) == 20 && offsetof(QueryState, matches) == 4 && offsetof(QueryState, results) == 8 &&
              offsetof(QueryState, examined) == 12 && offsetof(QueryState, partial) == 16);
static_assert(sizeof(EntryMetadata) == 24 && offsetof(EntryMetadata, modified) == 8 &&
              offsetof(EntryMetadata, flags) == 16 && offsetof(EntryMetadata, reserved) == 20);

namespace seeker {
namespace {

// Steps over one UTF-8 character by skipping continuation bytes (10xxxxxx): in "é" (C3 A9) it goes
// from 0 to 2. At the end it stays at the end.
std::size_t NextBoundary(std::string_view text, std::size_t x) {
  if (x >= text.size()) return text.size();
  ++x;
  while (x < text.size() && (static_cast<unsigned char>(text[x]) & 0xC0) == 0x80) ++x;
  return x;
}

struct ResultOrder {
  bool operator()(const Entry* a, const Entry* b) const { return OrdersBefore(*a, *b); }
};

}  // namespace

// Only the latest '*' is remembered, as text matched before it never needs another try. For "a*c"
// on "abcc" the star first takes nothing, then "b", then "bc" once the pattern runs out with a "c"
// left over, and the match succeeds.
bool MatchWildcard(std::string_view pattern, std::string_view subject) {
  constexpr std::size_t none = std::string_view::npos;
  std::size_t p = 0, s = 0, star = none, mark = 0;
  while (s < subject.size()) {
    bool backtrack = false;
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star = p;
        mark = s;
      } else if (c == '?') {
        s = NextBoundary(subject, s);
      } else if (c == subject[s]) {
        ++s;
      } else {
        backtrack = true;
      }
    } else {
      backtrack = true;
    }
    if (backtrack) {
      if (star == none || mark >= subject.size()) return false;
      mark = NextBoundary(subject, mark);
      s = mark;
      p = star;
    }
    // After a backtrack p stands on the star, so this step resumes just behind it.
    ++p;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool Contains(std::string_view subject, std::string_view needle) {
  // Names are short: memchr for the needle's first byte and a compare at each hit cost less
  // than memmem's setup on every name.
  if (needle.size() > subject.size()) return false;
  // Must come before front(), which is undefined on an empty view.
  if (needle.empty()) return true;
  const char first = needle.front();
  const std::size_t last = subject.size() - needle.size();
  for (std::size_t at = 0; at <= last;) {
    // The search stops at the last place where the needle still fits, so the compare below stays
    // inside the subject: with sizes 10 and 3, a hit at 7 compares bytes 8 and 9.
    const void* hit = std::memchr(subject.data() + at, first, last - at + 1);
    if (!hit) return false;
    at = std::size_t(static_cast<const char*>(hit) - subject.data());
    if (std::memcmp(subject.data() + at + 1, needle.data() + 1, needle.size() - 1) == 0) return true;
    ++at;
  }
  return false;
}

// Both views point into the caller's text, which must outlive the filter unchanged. "*ab?cde*"
// gives the literal "cde" and a shortest length of 6, five plain bytes and one '?'.
WildcardFilter::WildcardFilter(std::string_view pattern) : pattern_(pattern) {
  std::size_t run = 0;
  // Runs one step past the end, so that a run reaching the end of the pattern is closed too.
  for (std::size_t i = 0; i <= pattern.size(); ++i) {
    const bool plain = i < pattern.size() && pattern[i] != '*' && pattern[i] != '?';
    if (plain) {
      ++run;
      continue;
    }
    if (run > literal_.size()) literal_ = pattern.substr(i - run, run);
    run = 0;
    // '?' takes one character, at least one byte.
    if (i < pattern.size() && pattern[i] == '?') ++shortest_;
  }
  for (char c : pattern)
    if (c != '*' && c != '?') ++shortest_;
}

bool WildcardFilter::Matches(std::string_view subject) const {
  return subject.size() >= shortest_ && Contains(subject, literal_) && MatchWildcard(pattern_, subject);
}

EntryMetadata ReadFileMetadata(const std::string& path) {
  EntryMetadata meta{};
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return meta;
  meta.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
  meta.flags = kModifiedValid;
  // Only a regular file reports a size; for a folder or a link the missing kSizeValid tells an
  // unknown size from a real zero.
  if (S_ISREG(st.st_mode)) {
    meta.size = static_cast<uint64_t>(st.st_size);
    meta.flags = kSizeValid | kModifiedValid;
  }
  return meta;
}

void RunQuery(Query& query, std::string pattern, uint32_t mode, uint32_t kind, uint32_t limit) {
  try {
    const bool caseSensitive = (mode & kCaseSensitive) != 0;
    const bool wholePath = (mode & kMatchWholePath) != 0;
    if (!caseSensitive) pattern = FoldAscii(pattern);
    const bool wildcard = pattern.find_first_of("*?") != std::string::npos;
    const WildcardFilter filter(pattern);
    // Bytes every matching name holds, spelled as in the chunks' folded names.
    const std::string needle = FoldAscii(wildcard ? filter.literal() : std::string_view(pattern));
    std::vector<const Entry*> held;
    held.reserve(limit);
    const ResultOrder order;
    const auto cancelled = [&] {
      if (!query.cancelRequested.load(std::memory_order_relaxed)) return false;
      query.status.store(kQueryCancelled);
      return true;
    };
    // `folded`: the subject as the chunk's names spell it, when that is the subject.
    const auto consider = [&](const Entry& entry, std::string_view folded) {
      if (kind != 0 && entry.kind != kind) return;
      std::string_view subject = folded;
      if (caseSensitive || wholePath) {
        subject = caseSensitive ? entry.path : entry.folded;
        if (!wholePath) subject.remove_prefix(entry.nameOffset);
      }
      const bool match = wildcard ? filter.Matches(subject) : Contains(subject, pattern);
      if (!match) return;
      // Counts every match, including those that the limit keeps out of the results.
      ++query.matches;
      // The heap's front is the held result that sorts last. With a limit of 2 and the names c, a,
      // b, the heap holds c and a; b sorts before c and takes its place.
      if (held.size() < limit) {
        held.push_back(&entry);
        std::push_heap(held.begin(), held.end(), order);
      } else if (order(&entry, held.front())) {
        std::pop_heap(held.begin(), held.end(), order);
        held.back() = &entry;
        std::push_heap(held.begin(), held.end(), order);
      }
    };
    for (const auto& chunk : query.chunks) {
      if (cancelled()) return;
      if (!wholePath && !needle.empty()) {
        // Only the names that hold the needle are tried, found by searching the chunk's names
        // text from name to name.
        const std::string_view names = chunk->names();
        for (std::size_t from = 0; from < names.size();) {
          const void* hit = memmem(names.data() + from, names.size() - from, needle.data(), needle.size());
          if (!hit) break;
          const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - names.data());
          const std::size_t i = chunk->EntryAt(at);
          const std::string_view name = chunk->Name(i);
          // A hit running past its name's end spans two names and is no match. It was the first
          // hit in that name, so a later one would run over as well and the whole name can be
          // skipped.
          if (at + needle.size() <= chunk->NameStart(i) + name.size()) consider((*chunk)[i], name);
          // Continues behind the name and its separator, so a name holding the needle twice is
          // counted once.
          from = chunk->NameStart(i) + name.size() + 1;
          if (cancelled()) return;
        }
        continue;
      }
      for (std::size_t i = 0; i < chunk->size(); ++i) {
        if (cancelled()) return;
        consider((*chunk)[i], wholePath ? std::string_view() : chunk->Name(i));
      }
    }
    std::sort_heap(held.begin(), held.end(), order);
    query.results = std::move(held);
    query.metadata.reserve(query.results.size());
    // Metadata is read for the kept results alone, one item for each and in the same order.
    for (const Entry* result : query.results) {
      if (query.cancelRequested.load(std::memory_order_relaxed)) {
        query.status.store(kQueryCancelled);
        return;
      }
      query.metadata.push_back(ReadFileMetadata(result->path));
    }
    // Stored last, so whoever sees kDone also sees the finished results and metadata.
    query.status.store(kDone);
  } catch (...) {
    // An exception leaving the thread's function would end the process.
    query.status.store(kQueryFailed);
  }
}

std::unique_ptr<Query> StartIndexQuery(SearchContext& context, const std::string& pattern, uint32_t mode,
                                       uint32_t kind, uint32_t limit) {
  auto query = std::make_unique<Query>();
  const std::shared_ptr<Index> index = CurrentIndex(context);
  {
    // One lock for both, so examined is the number of entries in the chunks searched. The results
    // point into those chunks, so the query keeps them even if the context changes its index.
    std::lock_guard<std::mutex> hold(index->lock);
    query->chunks = index->chunks;
    query->examined = index->count;
    query->partial = index->complete.load() ? 0 : 1;
  }
  Query* running = query.get();
  query->thread = std::thread([running, pattern, mode, kind, limit] { RunQuery(*running, pattern, mode, kind, limit); });
  return query;
}

void DestroyQuery(std::unique_ptr<Query> query) {
  if (!query) return;
  // The flag goes first, or the join would wait for the whole search. Destroying a thread that is
  // still joinable would end the process.
  query->cancelRequested.store(true);
  if (query->thread.joinable()) query->thread.join();
}

}  // namespace seeker
