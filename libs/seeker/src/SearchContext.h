#pragma once
// The state behind one index handle and the build that fills its index on a thread of its own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Index.h"

namespace seeker {

enum IndexState : uint32_t { kIdle = 0, kBuilding = 1, kReady = 2, kCancelled = 3, kFailed = 4 };

struct SearchContext {
  std::mutex lock;  // guards index and error
  std::shared_ptr<Index> index = std::make_shared<Index>();
  std::string error;

  // Held by a start from its check of `status` to its change of it, and by the destroy's join,
  // so that two starts from two threads cannot both pass the check.
  std::mutex startLock;
  std::thread buildThread;

  std::atomic<bool> cancelRequested{false};
  std::atomic<uint32_t> status{kIdle};
  std::atomic<uint32_t> skipped{0};
  std::atomic<uint32_t> truncated{0};
  std::atomic<uint32_t> fromCache{0};
};

// Resets the context and starts a build thread; false when refused (already building) or when
// the start failed (then the status is Failed).
bool StartBuild(SearchContext& context, const std::string& folder, const std::string& cachePath, bool forceRebuild);
// Cancels and joins the build thread; the context may then be released.
void StopBuild(SearchContext& context);

void BuildIndex(SearchContext& context, const std::string& folder, const std::string& cachePath, bool forceRebuild);

// The folders a build walks: the local volumes for an empty `folder` (read from `mountInfo`,
// a mountinfo file), else the folder itself in lexically normal form. Throws
// std::runtime_error with the message for the user.
std::vector<std::string> ResolveRoots(const std::string& folder, const std::string& mountInfo = "/proc/self/mountinfo");
// The lexically normal form of an absolute path: no "//", ".", "..", nor trailing '/'.
std::string NormalFolder(const std::string& path);

void SetError(SearchContext& context, const std::string& text);
std::shared_ptr<Index> CurrentIndex(SearchContext& context);

}  // namespace seeker
