#pragma once
// The turns of one client handle. Each turn runs on a detached worker thread of its own; host
// and worker meet only in the turn's two bounded queues under one lock, three flags and the
// exit code. Process-wide counters cap the running turns and the worker threads.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Options.h"

namespace parley {

inline constexpr std::int32_t kRunningTurnLimit = 8;
inline constexpr std::int32_t kWorkerThreadLimit = 32;
inline constexpr std::size_t kHostQueueMessages = 8;
inline constexpr std::size_t kQueueBytes = 4194304;
inline constexpr std::size_t kEventQueueMessages = 256;
inline constexpr std::size_t kEventsPerDrain = 256;

using TransportFunction = std::function<std::string(const std::string&, const std::string&, const std::string&)>;

class AiService {
 public:
  struct Turn {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> holds_running_slot{true};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> host_input;
    std::deque<std::string> events;
    std::size_t host_input_bytes = 0;
    std::size_t event_bytes = 0;
    std::atomic<std::int32_t> exit_code{1};
  };

  std::map<std::uint64_t, std::shared_ptr<Turn>> turns;
};

struct TurnRecord {
  std::uint64_t id = 0;
  std::string text;
  bool exit = false;
  std::int32_t code = 0;
};

// The new turn's id, or 0 when the limits are reached or its thread cannot start. Throws only
// when the turn cannot be entered in the registry (its worker is then told to end).
std::uint64_t LaunchTurnWorker(AiService& service, Options options, TransportFunction transport, std::string proxy,
                               bool direct);
void ReleaseRunningSlot(AiService::Turn& turn);
bool PushHostInput(AiService& service, std::uint64_t id, std::string message);
void CancelTurn(AiService& service, std::uint64_t id);
void CancelAllTurns(AiService& service);
std::vector<TurnRecord> DrainTurnEvents(AiService& service);
std::vector<std::uint64_t> ListTurnIds(const AiService& service);

// The five functions through which a turn's loop meets its host: the queues, the cancel flag,
// the transport (the given one, else the provider request through the proxy or direct when
// either is asked for, else none) and the HTTP error wording.
AgentHooks BuildTurnHooks(const std::shared_ptr<AiService::Turn>& turn, TransportFunction transport,
                          const std::string& proxy, bool direct, std::int32_t timeout);

// The worker's body: the turn's hooks around the agent loop; the outcome is in the turn.
void RunTurn(const std::shared_ptr<AiService::Turn>& turn, Options options, TransportFunction transport,
             const std::string& proxy, bool direct);

// Process-wide counts, for tests and diagnostics.
std::int32_t RunningTurnCount();
std::int32_t WorkerThreadCount();

// Tests make the next registry insert fail, to reach the path that ends an orphaned worker.
void FailNextRegistryInsertForTesting();

}  // namespace parley
