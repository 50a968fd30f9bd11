#include "editor/ClangdController.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/Logger.h"

namespace drelk {
namespace {

std::string Fingerprint(const ClangdSession::Config& config, bool enabled, const std::string& root) {
  nlohmann::json value = nlohmann::json::array(
      {enabled ? "clangd" : "basic", config.executable, config.compileCommandsDirectory, config.arguments, root});
  // Paths are bytes: a name that is not UTF-8 still gives a stable text instead of an error.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ClangdController::~ClangdController() {
  retiring.clear();
  session.reset();
}

// Called on every turn of the loop with the same configuration: assigning it again reuses the
// strings' buffers, where a copy would allocate each time.
void ClangdController::Configure(const ClangdSession::Config& next, bool enable) {
  config = next;
  config.workspaceRoot.clear();
  enabled = enable;
}

bool ClangdController::FingerprintSourceIs(const std::string& workspaceRoot) const {
  return !fingerprint.empty() && fingerprintEnabled == enabled && fingerprintRoot == workspaceRoot &&
         fingerprintConfig.executable == config.executable &&
         fingerprintConfig.compileCommandsDirectory == config.compileCommandsDirectory &&
         fingerprintConfig.arguments == config.arguments;
}

void ClangdController::StartSession(const std::string& workspaceRoot) {
  ClangdSession::Config copy = config;
  copy.workspaceRoot = workspaceRoot;
  session = std::make_unique<ClangdSession>(std::move(copy));
}

ClangdSyncFlags ClangdController::Sync(const std::string& workspaceRoot, int64_t now) {
  ClangdSyncFlags flags;
  std::erase_if(retiring, [](const std::unique_ptr<ClangdSession>& old) { return old->Finished(); });
  const bool wanted = !workspaceRoot.empty() && enabled;
  std::string text;
  if (!FingerprintSourceIs(workspaceRoot)) text = Fingerprint(config, enabled, workspaceRoot);
  if (!text.empty() && text != fingerprint) {
    if (session) {
      session->RequestStop();
      retiring.push_back(std::move(session));
    }
    if (retiring.size() >= 2 && wanted) {
      statusText = "clangd: restarting";
      flags.restarting = true;
      // The configuration in force has lost its session: forgetting it makes every later
      // configuration, that one included, start a session once the old ones have stopped.
      fingerprint.clear();
      return flags;
    }
    fingerprint = text;
    fingerprintConfig = config;
    fingerprintEnabled = enabled;
    fingerprintRoot = workspaceRoot;
    failureCount = 0;
    lastError.clear();
    flags.restarted = true;
    if (wanted) StartSession(workspaceRoot);
  }
  if (session && session->Finished()) {
    lastError = session->Status();
    retiring.push_back(std::move(session));
    const int64_t delay = std::min<int64_t>(int64_t{5} << std::min(failureCount, 6), 300);
    ++failureCount;
    nextRetryAt = now + delay * 1000000000;
    LogWarn(lastError + "; basic analysis until retry in " + std::to_string(delay) + "s");
    flags.failed = true;
  }
  if (failureCount > 0 && !session && wanted && now >= nextRetryAt) {
    StartSession(workspaceRoot);
    flags.retried = true;
  }
  return flags;
}

bool ClangdController::UpdateStatus(int64_t now) {
  std::string text;
  if (session) {
    text = session->Status();
    if (text == "clangd: ready") failureCount = 0;
  } else if (failureCount > 0) {
    const int64_t left = std::max<int64_t>((nextRetryAt - now) / 1000000000, 0);
    text = lastError + " \u2014 basic analysis, retry in " + std::to_string(left) + "s";
  } else {
    text = "C++: basic analysis (clangd disabled)";
  }
  if (text == statusText) return false;
  statusText = std::move(text);
  return true;
}

}  // namespace drelk
