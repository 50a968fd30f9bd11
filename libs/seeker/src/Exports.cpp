// The C interface: every export catches everything and answers with null, 0 or no effect.
#include <cstring>
#include <string>

#include "Query.h"
#include "SearchContext.h"
#include "seeker.h"

using seeker::Query;
using seeker::SearchContext;

namespace {

SearchContext* ContextOf(SeekerContext* handle) { return reinterpret_cast<SearchContext*>(handle); }
Query* QueryOf(SeekerQuery* handle) { return reinterpret_cast<Query*>(handle); }

bool QueryArgumentsValid(const char* pattern, uint32_t mode, uint32_t kind, uint32_t limit) {
  return pattern && mode <= 3 && kind <= 2 && limit >= 1 && limit <= seeker::kMaxResults;
}

// A finished query's result `index`, or null.
const seeker::Entry* ResultOf(SeekerQuery* handle, uint32_t index) {
  Query* query = QueryOf(handle);
  if (!query || query->status.load() != seeker::kDone || index >= query->results.size()) return nullptr;
  return query->results[index];
}

}  // namespace

extern "C" {

SeekerContext* ss_create(void) {
  try {
    return reinterpret_cast<SeekerContext*>(new SearchContext());
  } catch (...) {
    return nullptr;
  }
}

void ss_destroy(SeekerContext* handle) {
  SearchContext* context = ContextOf(handle);
  if (!context) return;
  try {
    seeker::StopBuild(*context);
  } catch (...) {
  }
  delete context;
}

int ss_start(SeekerContext* handle, const char* folder, const char* cachePath, int forceRebuild) {
  SearchContext* context = ContextOf(handle);
  if (!context || !folder || !cachePath) return 0;
  try {
    return seeker::StartBuild(*context, folder, cachePath, forceRebuild != 0) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void ss_cancel(SeekerContext* handle) {
  if (SearchContext* context = ContextOf(handle)) context->cancelRequested.store(true);
}

void ss_status(SeekerContext* handle, IndexStatus* out) {
  SearchContext* context = ContextOf(handle);
  if (!context || !out) return;
  try {
    const std::shared_ptr<seeker::Index> index = seeker::CurrentIndex(*context);
    std::lock_guard<std::mutex> hold(index->lock);
    out->status = context->status.load();
    out->entries = index->count;
    out->skipped = context->skipped.load();
    out->truncated = context->truncated.load();
    out->fromCache = context->fromCache.load();
  } catch (...) {
  }
}

const char* ss_error(SeekerContext* handle) {
  SearchContext* context = ContextOf(handle);
  if (!context) return "Library unavailable.";
  try {
    thread_local std::string buffer;
    std::lock_guard<std::mutex> hold(context->lock);
    buffer = context->error;
    return buffer.c_str();
  } catch (...) {
    return "Cannot read index status.";
  }
}

SeekerQuery* ss_query(SeekerContext* handle, const char* pattern, uint32_t mode, uint32_t kind, uint32_t limit) {
  SearchContext* context = ContextOf(handle);
  if (!context || !QueryArgumentsValid(pattern, mode, kind, limit)) return nullptr;
  try {
    return reinterpret_cast<SeekerQuery*>(seeker::StartIndexQuery(*context, pattern, mode, kind, limit).release());
  } catch (...) {
    return nullptr;
  }
}

SeekerQuery* ss_query_directory(const char* folder, const char* pattern, uint32_t mode, uint32_t kind,
                                uint32_t limit) {
  if (!folder || !*folder || !QueryArgumentsValid(pattern, mode, kind, limit)) return nullptr;
  try {
    return reinterpret_cast<SeekerQuery*>(seeker::StartDirectoryQuery(folder, pattern, mode, kind, limit).release());
  } catch (...) {
    return nullptr;
  }
}

void ss_query_poll(SeekerQuery* handle, QueryState* out) {
  Query* query = QueryOf(handle);
  if (!query || !out) return;
  *out = QueryState{};
  out->status = query->status.load();
  if (out->status != seeker::kDone) return;
  out->matches = query->matches;
  out->results = static_cast<uint32_t>(query->results.size());
  out->examined = query->examined;
  out->partial = query->partial;
}

const char* ss_query_path(SeekerQuery* handle, uint32_t index) {
  const seeker::Entry* entry = ResultOf(handle, index);
  return entry ? entry->path.c_str() : nullptr;
}

uint32_t ss_query_kind(SeekerQuery* handle, uint32_t index) {
  const seeker::Entry* entry = ResultOf(handle, index);
  return entry ? entry->kind : 0;
}

int ss_query_metadata(SeekerQuery* handle, uint32_t index, EntryMetadata* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (!ResultOf(handle, index)) return 0;
  *out = QueryOf(handle)->metadata[index];
  return 1;
}

void ss_query_destroy(SeekerQuery* handle) {
  try {
    seeker::DestroyQuery(std::unique_ptr<Query>(QueryOf(handle)));
  } catch (...) {
  }
}

}  // extern "C"
