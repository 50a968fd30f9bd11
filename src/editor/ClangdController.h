#pragma once
// When a clangd session must be started, replaced or given up: restarts after a failure wait
// 5 s, doubling per further failure up to 300 s, while C and C++ documents use the basic
// analysis; and the one-line backend status text. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "code/clangd/ClangdSession.h"

namespace drelk {

struct ClangdSyncFlags {
  bool restarting = false;  // a new session waits for old ones to finish stopping
  bool restarted = false;   // the configuration in force changed
  bool failed = false;      // the active session ended by itself
  bool retried = false;     // a session was started again after the back-off
};

class ClangdController {
 public:
  ClangdController() = default;
  ~ClangdController();
  ClangdController(const ClangdController&) = delete;
  ClangdController& operator=(const ClangdController&) = delete;

  // Takes effect at the next Sync; starts nothing itself. The root of `config` is ignored:
  // every session gets the workspace root of its Sync.
  void Configure(const ClangdSession::Config& config, bool enabled);
  ClangdSyncFlags Sync(const std::string& workspaceRoot, int64_t now);
  // True when the status text changed.
  bool UpdateStatus(int64_t now);
  // The next Sync treats the configuration as changed.
  void ResetFingerprint() { fingerprint.clear(); }

  ClangdSession* Session() const { return session.get(); }

  ClangdSession::Config config;
  bool enabled = false;
  std::string fingerprint;
  std::string statusText;
  std::unique_ptr<ClangdSession> session;
  std::vector<std::unique_ptr<ClangdSession>> retiring;
  std::string lastError;
  int32_t failureCount = 0;
  int64_t nextRetryAt = 0;

 private:
  void StartSession(const std::string& workspaceRoot);
  // What `fingerprint` was made from: while it stays the same, no text is built again.
  bool FingerprintSourceIs(const std::string& workspaceRoot) const;
  ClangdSession::Config fingerprintConfig;
  bool fingerprintEnabled = false;
  std::string fingerprintRoot;
};

}  // namespace drelk
