// The state a tab's scripts read: the snapshot through a helper's life, and polling the two
// queues, with the stub writing the messages.
#include "BrowserTestSupport.h"

namespace drelk {
namespace {

using nlohmann::json;

// Follows one helper through launch, ready, a state message and exit. Messages from the stub
// change the state only when the rig dispatches process events, so each stage is reached by
// pumping until its effect shows.
TEST(browser_snapshot, TheSnapshotFollowsTheHelperFromLaunchToExit) {
  test::BrowserRig rig;
  rig.StartAndWait("https://example.test/start");
  // StartAndWait waits for the stub's log without dispatching, so this is still the state set by
  // the launch itself.
  json first = rig.surface->Snapshot();
  EXPECT_EQ(first["available"], true);
  EXPECT_EQ(first["running"], false);
  EXPECT_EQ(first["loading"], true);
  EXPECT_EQ(first["title"], "Browser");
  EXPECT_EQ(first["url"], "https://example.test/start");
  EXPECT_EQ(first["error"], "");
  EXPECT_FALSE(first.contains("context"));
  ASSERT_TRUE(rig.Stub("ready"));
  ASSERT_TRUE(rig.Stub("emit {\"event\":\"state\",\"url\":\"https://example.test/next\",\"title\":\"Next\",\"loading\":false,\"can_back\":true}"));
  ASSERT_TRUE(rig.Stub("emit {\"event\":\"state\",\"unknown\":1}"));
  ASSERT_TRUE(rig.Stub("emit {\"event\":\"mark\"}"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.state()["title"] == "Next"; }));
  const json running = rig.surface->Snapshot();
  EXPECT_EQ(running["running"], true);
  EXPECT_EQ(running["can_back"], true);
  EXPECT_EQ(first["title"], "Browser") << "a snapshot is a copy";
  ASSERT_TRUE(rig.Stub("exit 1"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.f().process_id == 0; }));
  const json after = rig.surface->Snapshot();
  // The last URL and title outlive the process, while running and loading are cleared.
  EXPECT_EQ(after["url"], "https://example.test/next");
  EXPECT_EQ(after["title"], "Next");
  EXPECT_EQ(after["running"], false);
  EXPECT_EQ(after["loading"], false);
  EXPECT_EQ(after["error"].get<std::string>().rfind("Browser process exited (", 0), 0u);
  EXPECT_EQ(rig.surface->Command({{"op", "reload"}}), "Browser is not running. Open a URL to restart it.");
}

// The two queues have separate limits and both drop their oldest entries. Of 300 network events
// 256 stay, and the 44 lost are counted; of 40 results the last 32 stay, ids 8 to 39, and the 8
// lost are not in the count.
TEST(browser_snapshot, PollingMovesTheQueuesOutAndStartsAgainFromZero) {
  test::BrowserRig rig;
  rig.StartAndWait();
  EXPECT_EQ(rig.surface->Poll(), json({{"events", json::array()}, {"results", json::array()}, {"dropped", 0}}));
  ASSERT_TRUE(rig.Stub("repeat 300 {\"event\":\"network\",\"kind\":\"request\"}"));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(rig.Stub("emit {\"event\":\"automation\",\"id\":\"" + std::to_string(i) + "\"}"));
  // A size of 32 is already reached at id 31, so the last id is checked as well. The results were
  // requested after the network events, so by then those have arrived too.
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.f().automation_results.size() == 32 && rig.f().automation_results.back()["id"] == "39"; }));
  const json polled = rig.surface->Poll();
  ASSERT_EQ(polled["events"].size(), 256u);
  EXPECT_EQ(polled["dropped"], 44);
  // JSON numbers compare equal across integer types, so the comparison with 44 would not notice a
  // signed value.
  EXPECT_TRUE(polled["dropped"].is_number_unsigned());
  ASSERT_EQ(polled["results"].size(), 32u);
  EXPECT_EQ(polled["results"][0]["id"], "8");
  EXPECT_EQ(polled["results"][31], json({{"event", "automation"}, {"id", "39"}}));
  // Asked twice, since an empty poll must not disturb the queues or the count either.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(rig.surface->Poll(), json({{"events", json::array()}, {"results", json::array()}, {"dropped", 0}}));
  ASSERT_TRUE(rig.Stub("emit {\"event\":\"network\",\"n\":1}"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.f().network_events.size() == 1; }));
  EXPECT_EQ(rig.surface->Poll(), json({{"events", {{{"event", "network"}, {"n", 1}}}}, {"results", json::array()}, {"dropped", 0}}));
}

}  // namespace
}  // namespace drelk
