/*
 * Checks the limits on AI turns and the queues between a turn's worker and its host. Some tests
 * start real workers, which sit waiting for a prompt or inside a stubbed transport; others put a
 * turn into the service by hand and call its hooks directly, so that no worker interferes with the
 * queue counts. Running turns and worker threads are counted separately, because a cancelled turn
 * gives up its slot before its thread has ended. Those counts are not tied to one service, so
 * tests that launch workers wait for both to reach zero before they finish.
 */
#include "TurnRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace parley {
namespace {

using nlohmann::json;
using drelk::test::WaitFor;

// A turn that reaches no provider: it says "ready" and waits for its prompt.
Options Waiting() {
  // The values only have to fill the options: without a prompt the turn does not get as far as a
  // request.
  Options options;
  options.base_url = "http://127.0.0.1:9/v1";
  options.api_key = "k";
  options.model = "m";
  return options;
}

// Both counts matter: after a cancel no turn is running, yet its thread may still be on the way
// out. A thread left over here would use up part of the next test's limit.
bool AllWorkersEnded() {
  return WaitFor([] { return WorkerThreadCount() == 0 && RunningTurnCount() == 0; }, 30);
}

TEST(parley_registry, RunningTurnLimitAndCancelFreesASlotAtOnce) {
  AiService service;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(LaunchTurnWorker(service, Waiting(), {}, "", false));
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
  // Id 0 means refused; eight turns are already running.
  EXPECT_EQ(LaunchTurnWorker(service, Waiting(), {}, "", false), 0u);
  EXPECT_EQ(ListTurnIds(service), ids);
  // No wait follows: the slot has to be free when the call returns, even if the thread is still
  // ending.
  CancelTurn(service, ids[3]);
  const std::uint64_t next = LaunchTurnWorker(service, Waiting(), {}, "", false);
  EXPECT_EQ(next, ids.back() + 1);  // the refused start used no id
  CancelAllTurns(service);
  EXPECT_TRUE(ListTurnIds(service).empty());
  EXPECT_TRUE(AllWorkersEnded());
}

// Four rounds of eight make 32 threads that are cancelled but still alive. Each round can start
// only because the cancels of the round before gave back all eight running slots.
TEST(parley_registry, WorkersThatIgnoreCancelCountAgainstTheThreadLimit) {
  std::atomic<bool> release{false};
  std::atomic<int> inside{0};
  // Stands in for a request that takes no notice of a cancel: it returns only once release is set.
  const TransportFunction stuck = [&](const std::string&, const std::string&, const std::string&) {
    ++inside;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("{}");
  };
  AiService service;
  const std::string prompt = R"({"type":"prompt","text":"go"})";
  for (int round = 0; round < 4; ++round) {
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 8; ++i) {
      ids.push_back(LaunchTurnWorker(service, Waiting(), stuck, "", false));
      ASSERT_NE(ids.back(), 0u) << round << " " << i;
      // The prompt is what sends the worker into the transport. Without it the worker would still
      // be waiting for input, and a cancel would wake it.
      ASSERT_TRUE(PushHostInput(service, ids.back(), prompt));
    }
    // Cancelling has to wait until all eight are inside the transport; a worker cancelled earlier
    // could end, and the total would fall short of 32.
    ASSERT_TRUE(WaitFor([&] { return inside.load() == 8 * (round + 1); }));
    for (std::uint64_t id : ids) CancelTurn(service, id);
  }
  // With no turn running, the refusal below can only come from the thread limit.
  EXPECT_EQ(RunningTurnCount(), 0);
  EXPECT_EQ(WorkerThreadCount(), 32);
  EXPECT_EQ(LaunchTurnWorker(service, Waiting(), {}, "", false), 0u);  // the 33rd live worker
  release = true;
  // The stubbed transports use release and inside by reference, so the workers have to be gone
  // before these locals are.
  EXPECT_TRUE(AllWorkersEnded());
  const std::uint64_t id = LaunchTurnWorker(service, Waiting(), {}, "", false);
  EXPECT_NE(id, 0u);
  CancelAllTurns(service);
  EXPECT_TRUE(AllWorkersEnded());
}

// A turn of a service whose hooks a test drives itself.
std::shared_ptr<AiService::Turn> Enter(AiService& service, std::uint64_t id) {
  auto turn = std::make_shared<AiService::Turn>();
  // This turn took no running slot, so it has none to give back.
  turn->holds_running_slot = false;
  service.turns.emplace(id, turn);
  return turn;
}

TEST(parley_registry, EventQueueBoundsAndDrains) {
  AiService service;
  auto first = Enter(service, 1);
  const AgentHooks hooks = BuildTurnHooks(first, {}, "", false, 30);
  std::atomic<int> emitted{0};
  // The emits run on a thread of their own because a full queue blocks the caller; on the test's
  // thread nobody would be left to drain it.
  std::thread worker([&] {
    for (int i = 0; i < 257; ++i) {
      hooks.emit("{\"n\":" + std::to_string(i) + "}");
      ++emitted;
    }
  });
  ASSERT_TRUE(WaitFor([&] { return emitted.load() == 256; }));
  // A count of 256 could be a moment in passing. The pause gives a 257th emit time to get through
  // if nothing held it back.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(emitted.load(), 256);  // the 257th waits for room
  std::vector<TurnRecord> records = DrainTurnEvents(service);
  ASSERT_EQ(records.size(), 256u);
  EXPECT_EQ(records[0].text, "{\"n\":0}");
  // Joining first makes sure that the last event is queued before the next drain.
  worker.join();
  records = DrainTurnEvents(service);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "{\"n\":256}");

  // One event of exactly the byte bound is queued; one byte more is refused.
  hooks.emit(std::string(kQueueBytes, 'x'));
  EXPECT_EQ(DrainTurnEvents(service).at(0).text.size(), kQueueBytes);
  try {
    // Waiting for room could not help, as this event would not fit even into an empty queue; so
    // emit throws instead of blocking.
    hooks.emit(std::string(kQueueBytes + 1, 'x'));
    ADD_FAILURE() << "an oversized event was queued";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "AI event exceeds queue size limit");
  }

  // 200 and 100 pending events, the second turn finished: 256 records, then 44 and its exit.
  auto second = Enter(service, 2);
  const AgentHooks other = BuildTurnHooks(second, {}, "", false, 30);
  for (int i = 0; i < 200; ++i) hooks.emit("a");
  for (int i = 0; i < 100; ++i) other.emit("b");
  second->exit_code = 0;
  second->finished = true;
  // The limit of 256 covers one drain over all turns. Turn 1 gives its 200 and turn 2 its first
  // 56, which leaves 44 and the exit record: 45 for the next drain.
  records = DrainTurnEvents(service);
  ASSERT_EQ(records.size(), 256u);
  EXPECT_EQ(records[199].id, 1u);
  EXPECT_EQ(records[200].id, 2u);
  // The exit is held back while events of its turn are still pending, so a host sees it last.
  EXPECT_FALSE(records.back().exit);
  records = DrainTurnEvents(service);
  ASSERT_EQ(records.size(), 45u);
  EXPECT_TRUE(records.back().exit);
  EXPECT_EQ(records.back().id, 2u);
  EXPECT_EQ(records.back().code, 0);
  // Handing out the exit also takes turn 2 off the list; turn 1 has not finished and stays.
  EXPECT_EQ(ListTurnIds(service), std::vector<std::uint64_t>{1});
}

TEST(parley_registry, HostQueueBoundsAndCancel) {
  AiService service;
  auto turn = Enter(service, 5);
  const AgentHooks hooks = BuildTurnHooks(turn, {}, "", false, 30);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(PushHostInput(service, 5, "m" + std::to_string(i)));
  // Unlike emit, a push to a full queue does not wait: it returns false, and the message is not
  // queued.
  EXPECT_FALSE(PushHostInput(service, 5, "ninth"));
  EXPECT_EQ(hooks.read_host_input(), "m0");
  EXPECT_TRUE(PushHostInput(service, 5, "again"));
  EXPECT_FALSE(PushHostInput(service, 6, "no such turn"));

  AiService bytes;
  auto big = Enter(bytes, 1);
  const AgentHooks big_hooks = BuildTurnHooks(big, {}, "", false, 30);
  EXPECT_TRUE(PushHostInput(bytes, 1, std::string(kQueueBytes, 'x')));
  EXPECT_EQ(big_hooks.read_host_input().size(), kQueueBytes);
  EXPECT_TRUE(PushHostInput(bytes, 1, "x"));
  // The single "x" is still queued, so this message would bring the total to one byte above the
  // bound.
  EXPECT_FALSE(PushHostInput(bytes, 1, std::string(kQueueBytes, 'x')));

  // A waiting reader wakes with "{}" on cancel, and so does every later read, queued or not.
  AiService waiting;
  auto idle = Enter(waiting, 3);
  const AgentHooks idle_hooks = BuildTurnHooks(idle, {}, "", false, 30);
  std::string got;
  std::thread reader([&] { got = idle_hooks.read_host_input(); });
  // Gives the reader time to be waiting already when the cancel comes; a read that starts later
  // gets the same answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CancelTurn(waiting, 3);
  reader.join();
  EXPECT_EQ(got, "{}");
  EXPECT_TRUE(idle_hooks.is_cancelled());
  CancelTurn(service, 5);
  EXPECT_EQ(hooks.read_host_input(), "{}");  // messages were queued
  EXPECT_FALSE(PushHostInput(service, 5, "late"));
}

TEST(parley_registry, CloseWakesWaitingWorkers) {
  {
    // The service is destroyed at the end of this block, while its workers may still be ending;
    // they have to manage that without it.
    AiService service;
    for (int i = 0; i < 3; ++i) ASSERT_NE(LaunchTurnWorker(service, Waiting(), {}, "", false), 0u);
    ASSERT_TRUE(WaitFor([&] {
      for (const TurnRecord& r : DrainTurnEvents(service))
        if (!r.exit && json::parse(r.text)["type"] == "ready") return true;
      return false;
    }));
    // One turn has said "ready" and none has a prompt, so all three threads are still there.
    EXPECT_EQ(WorkerThreadCount(), 3);
    CancelAllTurns(service);
  }
  EXPECT_TRUE(AllWorkersEnded());
}

TEST(parley_registry, AFailedRegistryInsertEndsItsWorker) {
  AiService service;
  FailNextRegistryInsertForTesting();
  EXPECT_THROW(LaunchTurnWorker(service, Waiting(), {}, "", false), std::bad_alloc);
  EXPECT_TRUE(ListTurnIds(service).empty());
  EXPECT_EQ(RunningTurnCount(), 0);  // the slot came back at once
  EXPECT_TRUE(AllWorkersEnded());    // and the worker ended by itself
}

}  // namespace
}  // namespace parley
