#pragma once
// What the seeker tests share: the exports as a table (linked, or looked up in the loaded
// library), small trees, waiting for a build, and a query run to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "seeker.h"
#include "support/TestSupport.h"

namespace seeker::test {

struct Api {
  decltype(&ss_create) create = &ss_create;
  decltype(&ss_destroy) destroy = &ss_destroy;
  decltype(&ss_start) start = &ss_start;
  decltype(&ss_cancel) cancel = &ss_cancel;
  decltype(&ss_status) status = &ss_status;
  decltype(&ss_error) error = &ss_error;
  decltype(&ss_query) query = &ss_query;
  decltype(&ss_query_directory) queryDirectory = &ss_query_directory;
  decltype(&ss_query_poll) poll = &ss_query_poll;
  decltype(&ss_query_path) path = &ss_query_path;
  decltype(&ss_query_kind) kind = &ss_query_kind;
  decltype(&ss_query_metadata) metadata = &ss_query_metadata;
  decltype(&ss_query_destroy) queryDestroy = &ss_query_destroy;
};

// The table of a library loaded with dlopen; false when a symbol is missing.
inline bool LoadApi(void* library, Api& api) {
  bool all = true;
  auto take = [&](auto& slot, const char* name) {
    void* symbol = dlsym(library, name);
    all = all && symbol;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
  };
  take(api.create, "ss_create");
  take(api.destroy, "ss_destroy");
  take(api.start, "ss_start");
  take(api.cancel, "ss_cancel");
  take(api.status, "ss_status");
  take(api.error, "ss_error");
  take(api.query, "ss_query");
  take(api.queryDirectory, "ss_query_directory");
  take(api.poll, "ss_query_poll");
  take(api.path, "ss_query_path");
  take(api.kind, "ss_query_kind");
  take(api.metadata, "ss_query_metadata");
  take(api.queryDestroy, "ss_query_destroy");
  return all;
}

// Creates the paths below `root`; a path ending in '/' is a folder.
inline void MakeTree(const std::filesystem::path& root, const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (!p.empty() && p.back() == '/') {
      std::filesystem::create_directories(root / p);
    } else {
      std::filesystem::create_directories((root / p).parent_path());
      drelk::test::WriteFile(root / p, "x");
    }
  }
}

inline IndexStatus StatusOf(const Api& api, SeekerContext* context) {
  IndexStatus s{};
  api.status(context, &s);
  return s;
}

// Polls until the build leaves Building.
inline IndexStatus WaitBuilt(const Api& api, SeekerContext* context, int seconds = 120) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  IndexStatus s = StatusOf(api, context);
  while (s.status == 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    s = StatusOf(api, context);
  }
  return s;
}

struct Result {
  std::string path;
  uint32_t kind = 0;
  EntryMetadata meta{};
};

struct Answer {
  QueryState state{};
  std::vector<Result> results;
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const Result& r : results) out.push_back(r.path);
    return out;
  }
};

// Waits for the query to end, reads every result and destroys it. A null query gives status 99.
inline Answer Finish(const Api& api, SeekerQuery* query, int seconds = 120) {
  Answer answer;
  if (!query) {
    answer.state.status = 99;
    return answer;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  do {
    api.poll(query, &answer.state);
    if (answer.state.status != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < end);
  for (uint32_t i = 0; i < answer.state.results; ++i) {
    Result r;
    const char* path = api.path(query, i);
    r.path = path ? path : "<null>";
    r.kind = api.kind(query, i);
    api.metadata(query, i, &r.meta);
    answer.results.push_back(r);
  }
  api.queryDestroy(query);
  return answer;
}

inline Answer Search(const Api& api, SeekerContext* context, const char* pattern, uint32_t mode = 0,
                     uint32_t kind = 0, uint32_t limit = 1000) {
  return Finish(api, api.query(context, pattern, mode, kind, limit));
}

inline Answer SearchFolder(const Api& api, const std::string& folder, const char* pattern, uint32_t mode = 0,
                           uint32_t kind = 0, uint32_t limit = 1000) {
  return Finish(api, api.queryDirectory(folder.c_str(), pattern, mode, kind, limit));
}

// A context that is destroyed with the test.
class Context {
 public:
  explicit Context(const Api& api = Api()) : api_(api), context_(api.create()) {}
  ~Context() { api_.destroy(context_); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  SeekerContext* get() const { return context_; }
  operator SeekerContext*() const { return context_; }
  // Starts a build and waits for its end.
  IndexStatus Build(const std::string& folder, const std::string& cache = "", int force = 0) {
    EXPECT_EQ(api_.start(context_, folder.c_str(), cache.c_str(), force), 1) << folder;
    return WaitBuilt(api_, context_);
  }
  std::string Error() const { return api_.error(context_); }

 private:
  Api api_;
  SeekerContext* context_;
};

}  // namespace seeker::test
