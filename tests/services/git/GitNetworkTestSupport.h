#pragma once
// Requests with credentials, cancel flags and progress through the real runner, for the
// network operations against the smart-HTTP and SSH fixtures.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "GitLocalTestSupport.h"

namespace drelk::test {

struct NetworkRequest {
  std::optional<GitCredentials> credentials;
  const std::atomic<bool>* cancel = nullptr;
  std::vector<std::string>* progress = nullptr;
};

inline git::Result GitNetworkRequest(const std::filesystem::path& cwd, const std::vector<std::string>& arguments,
                                     const NetworkRequest& request = {}) {
  IsolateGitEnvironment();
  auto mutex = std::make_shared<std::mutex>();
  GitProgress progress;
  if (request.progress)
    progress = [mutex, list = request.progress](const std::string& text) {
      std::lock_guard guard(*mutex);
      list->push_back(text);
    };
  return GitCommandRunner(arguments, cwd.string(), request.cancel,
                          request.credentials ? &*request.credentials : nullptr, progress);
}

// A bare copy of a small repository (one commit of "a.txt" = "hello\n") at `bare`.
inline void MakeBareRemote(const GitFixture& git, const std::filesystem::path& bare) {
  static int sources = 0;
  const auto source = git.Init("source" + std::to_string(sources++));
  git.Commit(source, "a.txt", "hello\n", "first");
  git.Git(git.root(), {"clone", "-q", "--bare", source.string(), bare.string()});
  git.Git(bare, {"config", "http.receivepack", "true"});
}

}  // namespace drelk::test
