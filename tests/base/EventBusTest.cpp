/*
 * Checks an in-process topic bus: which callbacks run, in what order, and how a subscription ends.
 * Each case builds its own EventBus, so ids and the publish count start afresh. The handles
 * returned by Subscribe are kept in variables or a vector for as long as deliveries are expected.
 * Delivery happens inside Publish on the calling thread, so a log or counter can be checked as
 * soon as Publish returns.
 */
#include "base/EventBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace drelk {
namespace {

TEST(EventBus, PublishCountsEveryCall) {
  EventBus bus;
  bus.Publish("nobody.listens", nullptr);
  EXPECT_EQ(bus.PublishCount(), 1u);
}

TEST(EventBus, IdsGrowAcrossTopics) {
  EventBus bus;
  auto a = bus.Subscribe("file.saved", [](const nlohmann::json&) {});
  auto b = bus.Subscribe("file.closed", [](const nlohmann::json&) {});
  auto c = bus.Subscribe("file.saved", [](const nlohmann::json&) {});
  // Ids come from one counter for the whole bus, not one for each topic: file.closed takes 2, so
  // the second subscription to file.saved gets 3.
  EXPECT_EQ(a.id(), 1u);
  EXPECT_EQ(b.id(), 2u);
  EXPECT_EQ(c.id(), 3u);
}

// Re-entrant deliveries: each case wires subscribers that act on the bus during a delivery
// and checks the order of calls over two publishes.
TEST(EventBus, ReentrantDeliveries) {
  struct Case {
    const char* name;
    std::function<void(EventBus&, std::vector<std::string>&, std::vector<EventBus::Subscription>&)> wire;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"once entries are delivered once",
       [](EventBus& bus, auto& log, auto& subs) {
         // The trailing true asks for a single delivery. Both once entries run in the first
         // publish, which leaves only plain for the second.
         subs.push_back(bus.Subscribe("t", [&log](const nlohmann::json&) { log.push_back("once1"); }, true));
         subs.push_back(bus.Subscribe("t", [&log](const nlohmann::json&) { log.push_back("plain"); }));
         subs.push_back(bus.Subscribe("t", [&log](const nlohmann::json&) { log.push_back("once2"); }, true));
       },
       {"once1", "plain", "once2", "plain"}},
      {"unsubscribing the next subscriber skips it",
       [](EventBus& bus, auto& log, auto& subs) {
         subs.reserve(2);
         subs.push_back(bus.Subscribe("t", [&log, &subs](const nlohmann::json&) {
           log.push_back("first");
           // subs[1] is looked up when the callback runs, after the second handle has been stored.
           // The second publish resets the same handle again, so Reset must tolerate being
           // repeated.
           subs[1].Reset();
         }));
         subs.push_back(bus.Subscribe("t", [&log](const nlohmann::json&) { log.push_back("second"); }));
       },
       {"first", "first"}},
      {"a subscriber added during delivery waits for the next publish",
       [](EventBus& bus, auto& log, auto& subs) {
         subs.reserve(8);
         subs.push_back(bus.Subscribe("t", [&bus, &log, &subs](const nlohmann::json&) {
           log.push_back("adder");
           // Only the first delivery finds a single handle, so just one subscriber is added. The
           // first publish logs adder alone, the second logs adder and then added.
           if (subs.size() == 1)
             subs.push_back(bus.Subscribe("t", [&log](const nlohmann::json&) { log.push_back("added"); }));
         }));
       },
       {"adder", "adder", "added"}},
      {"a nested publish completes before the outer delivery goes on",
       [](EventBus& bus, auto& log, auto& subs) {
         subs.push_back(bus.Subscribe("t", [&bus, &log](const nlohmann::json& p) {
           log.push_back("outer1");
           if (p.is_null()) bus.Publish("u", nullptr);
         }));
         subs.push_back(bus.Subscribe("u", [&log](const nlohmann::json&) { log.push_back("inner"); }));
         subs.push_back(bus.Subscribe("t", [&log](const nlohmann::json&) { log.push_back("outer2"); }));
       },
       {"outer1", "inner", "outer2", "outer1", "inner", "outer2"}},
  };
  for (const auto& c : cases) {
    EventBus bus;
    std::vector<std::string> log;
    // Declared after bus and log, so it is destroyed first: the handles go while the bus and the
    // log that the callbacks refer to still exist.
    std::vector<EventBus::Subscription> subs;
    c.wire(bus, log, subs);
    bus.Publish("t", nullptr);
    bus.Publish("t", nullptr);
    EXPECT_EQ(log, c.expected) << c.name;
  }
}

TEST(EventBus, SubscriptionHandlesOwnTheirEntry) {
  EventBus bus;
  int calls = 0;
  auto original = bus.Subscribe("t", [&](const nlohmann::json&) { ++calls; });
  // Copied before the move, so the entry can still be looked up once no handle holds it.
  const uint64_t id = original.id();
  EventBus::Subscription moved = std::move(original);
  original.Reset();  // the moved-from handle does nothing
  EXPECT_TRUE(bus.IsSubscribed("t", id));
  bus.Unsubscribe(999);  // never issued
  moved.Reset();
  EXPECT_FALSE(bus.IsSubscribed("t", id));
  bus.Unsubscribe(id);  // already removed
  bus.Publish("t", nullptr);
  EXPECT_EQ(calls, 0);
}

TEST(EventBus, CallbackExceptionsReachThePublisher) {
  EventBus bus;
  int later = 0;
  auto a = bus.Subscribe("t", [](const nlohmann::json&) { throw std::runtime_error("boom"); });
  auto b = bus.Subscribe("t", [&](const nlohmann::json&) { ++later; });
  // The exception passes out through Publish and ends that delivery: b subscribed after a and is
  // not called.
  EXPECT_THROW(bus.Publish("t", nullptr), std::runtime_error);
  EXPECT_EQ(later, 0);
}

TEST(EventBus, ConcurrentPublishersAndSubscribers) {
  EventBus bus;
  // Callbacks run on whichever thread publishes, so four threads may raise this at once.
  std::atomic<int> delivered{0};
  auto keep = bus.Subscribe("shared", [&](const nlohmann::json&) { delivered++; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&bus, t] {
      for (int i = 0; i < 2000; ++i) {
        // Even rounds subscribe for one delivery and odd rounds without that limit, so both kinds
        // come and go while other threads use the bus.
        auto sub = bus.Subscribe("topic" + std::to_string(t), [](const nlohmann::json&) {}, i % 2 == 0);
        bus.Publish("shared", i);
        bus.Publish("topic" + std::to_string(t), nullptr);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads with 2000 rounds publish to shared once a round, which makes 8000. Each round also
  // publishes to the thread's own topic, so the bus counts 16000.
  EXPECT_EQ(delivered.load(), 8000);
  EXPECT_EQ(bus.PublishCount(), 16000u);
}

}  // namespace
}  // namespace drelk
