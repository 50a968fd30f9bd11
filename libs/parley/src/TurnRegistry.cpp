#include "TurnRegistry.h"

#include <stdexcept>
#include <system_error>
#include <thread>

#include "AgentLoop.h"
#include "Error.h"
#include "net/ProviderTransport.h"

namespace parley {

namespace {

std::atomic<std::int32_t> g_running{0};
std::atomic<std::int32_t> g_workers{0};
std::atomic<std::uint64_t> g_last_id{0};
std::atomic<bool> g_fail_insert{false};

struct StartPackage {
  std::shared_ptr<AiService::Turn> turn;
  Options options;
  TransportFunction transport;
  std::string proxy;
  bool direct = false;
};

void TurnThreadMain(std::unique_ptr<StartPackage> package) {
  RunTurn(package->turn, std::move(package->options), std::move(package->transport), package->proxy,
          package->direct);
  ReleaseRunningSlot(*package->turn);
  g_workers.fetch_sub(1);
  package.reset();
}

void Emit(AiService::Turn& turn, std::string text) {
  if (text.size() > kQueueBytes) throw std::runtime_error("AI event exceeds queue size limit");
  std::unique_lock<std::mutex> lock(turn.mutex);
  turn.wake.wait(lock, [&] {
    return turn.cancelled.load() ||
           (turn.events.size() < kEventQueueMessages && turn.event_bytes + text.size() <= kQueueBytes);
  });
  if (turn.cancelled.load()) return;
  turn.event_bytes += text.size();
  turn.events.push_back(std::move(text));
}

std::string ReadHostInput(AiService::Turn& turn) {
  std::unique_lock<std::mutex> lock(turn.mutex);
  turn.wake.wait(lock, [&] { return turn.cancelled.load() || !turn.host_input.empty(); });
  if (turn.cancelled.load()) return "{}";
  std::string message = std::move(turn.host_input.front());
  turn.host_input.pop_front();
  turn.host_input_bytes -= message.size();
  return message;
}

}  // namespace

std::int32_t RunningTurnCount() { return g_running.load(); }
std::int32_t WorkerThreadCount() { return g_workers.load(); }
void FailNextRegistryInsertForTesting() { g_fail_insert = true; }

void ReleaseRunningSlot(AiService::Turn& turn) {
  if (turn.holds_running_slot.exchange(false)) g_running.fetch_sub(1);
}

std::uint64_t LaunchTurnWorker(AiService& service, Options options, TransportFunction transport, std::string proxy,
                               bool direct) {
  if (g_running.fetch_add(1) >= kRunningTurnLimit) {
    g_running.fetch_sub(1);
    return 0;
  }
  if (g_workers.fetch_add(1) >= kWorkerThreadLimit) {
    g_workers.fetch_sub(1);
    g_running.fetch_sub(1);
    return 0;
  }
  std::shared_ptr<AiService::Turn> turn;
  try {
    turn = std::make_shared<AiService::Turn>();
  } catch (...) {
    g_workers.fetch_sub(1);
    g_running.fetch_sub(1);
    throw;
  }
  const std::uint64_t id = g_last_id.fetch_add(1) + 1;
  if (direct) proxy.clear();
  try {
    auto package = std::make_unique<StartPackage>(
        StartPackage{turn, std::move(options), std::move(transport), std::move(proxy), direct});
    std::thread(TurnThreadMain, std::move(package)).detach();
  } catch (...) {
    ReleaseRunningSlot(*turn);
    g_workers.fetch_sub(1);
    return 0;
  }
  try {
    if (g_fail_insert.exchange(false)) throw std::bad_alloc();
    service.turns.emplace(id, turn);
  } catch (...) {
    // No operation can reach this turn: tell its worker to end and free its slot now.
    turn->cancelled = true;
    ReleaseRunningSlot(*turn);
    {
      std::lock_guard<std::mutex> lock(turn->mutex);
      turn->wake.notify_all();
    }
    throw;
  }
  return id;
}

AgentHooks BuildTurnHooks(const std::shared_ptr<AiService::Turn>& turn, TransportFunction transport,
                          const std::string& proxy, bool direct, std::int32_t timeout) {
  AgentHooks hooks;
  hooks.emit = [turn](const std::string& text) { Emit(*turn, text); };
  hooks.read_host_input = [turn] { return ReadHostInput(*turn); };
  hooks.is_cancelled = [turn] { return turn->cancelled.load(); };
  if (transport) {
    hooks.transport = std::move(transport);
  } else if (direct || !proxy.empty()) {
    hooks.transport = [turn, proxy, timeout](const std::string& url, const std::string& key, const std::string& body) {
      try {
        return drelk::ProviderTransport(url, key, body, proxy, &turn->cancelled, timeout);
      } catch (const std::runtime_error& e) {
        throw TransportError(e.what());
      }
    };
  }
  hooks.format_http_error = [](int status, const std::string& body, const std::string& headers,
                               const std::string& key, std::uint64_t request_bytes) {
    return drelk::ProviderErrorMessage(status, body, headers, key, request_bytes);
  };
  return hooks;
}

void RunTurn(const std::shared_ptr<AiService::Turn>& turn, Options options, TransportFunction transport,
             const std::string& proxy, bool direct) {
  try {
    const AgentHooks hooks = BuildTurnHooks(turn, std::move(transport), proxy, direct, options.request_timeout);
    turn->exit_code = RunAgentTurn(std::move(options), hooks);
  } catch (...) {
    turn->exit_code = 1;
  }
  turn->finished.exchange(true);
}

bool PushHostInput(AiService& service, std::uint64_t id, std::string message) {
  const auto it = service.turns.find(id);
  if (it == service.turns.end()) return false;
  AiService::Turn& turn = *it->second;
  std::lock_guard<std::mutex> lock(turn.mutex);
  if (turn.cancelled.load() || turn.finished.load()) return false;
  if (message.size() > kQueueBytes - turn.host_input_bytes || turn.host_input.size() >= kHostQueueMessages)
    return false;
  turn.host_input_bytes += message.size();
  turn.host_input.push_back(std::move(message));
  turn.wake.notify_one();
  return true;
}

void CancelTurn(AiService& service, std::uint64_t id) {
  const auto it = service.turns.find(id);
  if (it == service.turns.end()) return;
  const std::shared_ptr<AiService::Turn> turn = it->second;
  turn->cancelled = true;
  ReleaseRunningSlot(*turn);
  {
    std::lock_guard<std::mutex> lock(turn->mutex);
    turn->wake.notify_all();
  }
  service.turns.erase(it);
}

void CancelAllTurns(AiService& service) {
  while (!service.turns.empty()) CancelTurn(service, service.turns.begin()->first);
}

std::vector<TurnRecord> DrainTurnEvents(AiService& service) {
  std::vector<TurnRecord> records;
  for (auto it = service.turns.begin(); it != service.turns.end();) {
    AiService::Turn& turn = *it->second;
    bool delivered = false;
    {
      std::lock_guard<std::mutex> lock(turn.mutex);
      while (!turn.events.empty() && records.size() < kEventsPerDrain) {
        turn.event_bytes -= turn.events.front().size();
        records.push_back({it->first, std::move(turn.events.front()), false, 0});
        turn.events.pop_front();
      }
      turn.wake.notify_all();
      if (turn.finished.load() && turn.events.empty()) {
        records.push_back({it->first, {}, true, turn.exit_code.load()});
        delivered = true;
      }
    }
    it = delivered ? service.turns.erase(it) : std::next(it);
  }
  return records;
}

std::vector<std::uint64_t> ListTurnIds(const AiService& service) {
  std::vector<std::uint64_t> ids;
  for (const auto& entry : service.turns) ids.push_back(entry.first);
  return ids;
}

}  // namespace parley
