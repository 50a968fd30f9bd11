/*
 * Drives Notifications with a hand-set clock and checks the rules its callers depend on. Show adds
 * a record that becomes the only popup; List(false) gives that popup while it lasts and List(true)
 * the kept history, newest first. Hiding and expiry affect only the popup, while Dismiss, Clear,
 * the limit of 64 and an action that returns true remove records. Ids count up from 1 and are not
 * reused, and Act addresses an action by record id and an index that starts at 1.
 */
#include "services/Notifications.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <chrono>

namespace drelk {
namespace {

// Fields not set here keep their defaults, which the tests below see as severity "info", no
// actions and showing.
Notification Make(const std::string& message, std::string owner = {}) {
  Notification n;
  n.message = message;
  n.owner = std::move(owner);
  return n;
}

std::vector<std::string> Messages(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.at("message").get<std::string>());
  return out;
}

// Time that moves only when a test sets `now`, with a count of how often it was asked. The
// callable from fn() keeps a pointer to this object, so the clock is declared before the
// Notifications that uses it and must not be moved or copied away.
struct FakeClock {
  double now = 0;
  int reads = 0;
  Notifications::Clock fn() {
    return [this] {
      ++reads;
      return now;
    };
  }
};

TEST(Notifications, NewestIsTheOnlyPopupAndTheFullListIsNewestFirst) {
  FakeClock clock;
  Notifications notes(clock.fn());
  EXPECT_EQ(notes.Show(Make("A"), 0), 1u);
  EXPECT_EQ(notes.Show(Make("B"), 0), 2u);
  EXPECT_EQ(Messages(notes.List(false)), (std::vector<std::string>{"B"}));
  EXPECT_EQ(Messages(notes.List(true)), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(notes.Count(), 2u);
}

TEST(Notifications, JsonFormOfARecord) {
  FakeClock clock;
  Notifications notes(clock.fn());
  Notification n = Make("Saved");
  n.severity = "warning";
  n.detail = "/tmp/shot.png";
  n.actions.push_back({"Open", [] { return true; }});
  // An action without a callback is listed as disabled but still takes its place, so "Copy" after
  // it has index 3 and id "1:3".
  n.actions.push_back({"Later", nullptr});
  n.actions.push_back({"Copy", [] { return false; }});
  const uint64_t id = notes.Show(std::move(n), 0);
  const nlohmann::json expected = nlohmann::json::parse(R"([{
    "id": "1", "severity": "warning", "message": "Saved", "detail": "/tmp/shot.png",
    "actions": [
      {"id": "1:1", "label": "Open", "index": 1, "enabled": true},
      {"id": "1:2", "label": "Later", "index": 2, "enabled": false},
      {"id": "1:3", "label": "Copy", "index": 3, "enabled": true}]}])");
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(notes.List(true), expected);
  // JSON equality treats signed and unsigned integers of the same value as equal, so the stored
  // type needs a check of its own.
  EXPECT_TRUE(notes.List(true)[0]["actions"][0]["index"].is_number_unsigned());

  notes.Show(Make("plain"), 0);
  // A JSON value that nothing was appended to would be null; readers must get an empty array
  // instead.
  EXPECT_TRUE(notes.List(false)[0]["actions"].is_array());
  EXPECT_TRUE(notes.List(false)[0]["actions"].empty());
  EXPECT_EQ(notes.List(false)[0]["severity"], "info");
}

TEST(Notifications, PopupExpiresAtTheInstantTheClockReachesIt) {
  FakeClock clock;
  clock.now = 100;
  Notifications notes(clock.fn());
  // Shown at 100 for 5 seconds, it ends at 105: still a popup at 104.9 and gone at exactly 105, so
  // the end instant itself counts as expired.
  notes.Show(Make("timed"), 5);
  clock.now = 104.9;
  EXPECT_EQ(notes.List(false).size(), 1u);
  clock.now = 105;
  EXPECT_TRUE(notes.List(false).empty());
  EXPECT_EQ(notes.List(true).size(), 1u);
  EXPECT_EQ(notes.Count(), 1u);  // expiry hides, never removes
}

TEST(Notifications, ZeroNegativeAndNanDurationsNeverExpireAndDoNotReadTheClock) {
  // Every ordering comparison with NaN is false, so a test for "zero or less" alone would not
  // catch it. With no end time to work out, Show has no reason to ask the clock.
  for (double duration : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
    FakeClock clock;
    Notifications notes(clock.fn());
    notes.Show(Make("forever"), duration);
    EXPECT_EQ(clock.reads, 0) << duration;
    clock.now = 1e12;
    EXPECT_EQ(notes.List(false).size(), 1u) << duration;
  }
}

TEST(Notifications, ListReadsTheClockOnceWhateverTheFlag) {
  FakeClock clock;
  Notifications notes(clock.fn());
  for (int i = 0; i < 5; ++i) notes.Show(Make("n"), 10);
  // Taken after the Shows, because a Show with a positive duration reads the clock as well. A
  // single read per List judges all records at the same instant.
  const int before = clock.reads;
  notes.List(true);
  EXPECT_EQ(clock.reads, before + 1);
  notes.List(false);
  EXPECT_EQ(clock.reads, before + 2);
}

TEST(Notifications, HideEmptiesThePopupUntilTheNextShow) {
  FakeClock clock;
  Notifications notes(clock.fn());
  notes.Show(Make("A"), 0);
  notes.Hide();
  EXPECT_TRUE(notes.List(false).empty());
  EXPECT_EQ(notes.List(true).size(), 1u);
  notes.Show(Make("B"), 0);
  EXPECT_EQ(Messages(notes.List(false)), (std::vector<std::string>{"B"}));
}

TEST(Notifications, CallerMayShowAHiddenRecord) {
  FakeClock clock;
  Notifications notes(clock.fn());
  notes.Show(Make("A"), 0);
  Notification quiet = Make("quiet");
  // Adding a record takes the popup flag from the earlier ones even when the new record does not
  // ask for it, so no popup is left.
  quiet.showing = false;
  notes.Show(std::move(quiet), 0);
  EXPECT_TRUE(notes.List(false).empty());  // A lost the popup flag, the new one never had it
  EXPECT_EQ(notes.Count(), 2u);
}

TEST(Notifications, SixtyFifthShowDropsTheOldestAndIdsKeepCounting) {
  FakeClock clock;
  Notifications notes(clock.fn());
  for (int i = 1; i <= 64; ++i) notes.Show(Make("n" + std::to_string(i)), 0);
  EXPECT_EQ(notes.Count(), 64u);
  // The record with id 1 makes room, leaving 65 down to 2. Ids follow the number of Shows, not the
  // number of records kept.
  EXPECT_EQ(notes.Show(Make("n65"), 0), 65u);
  EXPECT_EQ(notes.Count(), 64u);
  const nlohmann::json all = notes.List(true);
  EXPECT_EQ(all.front()["id"], "65");
  EXPECT_EQ(all.back()["id"], "2");
  EXPECT_FALSE(notes.Dismiss(1));
}

TEST(Notifications, ClearKeepsTheIdCounter) {
  FakeClock clock;
  Notifications notes(clock.fn());
  notes.Show(Make("A"), 0);
  notes.Show(Make("B"), 0);
  notes.Clear();
  EXPECT_EQ(notes.Count(), 0u);
  EXPECT_TRUE(notes.List(true).empty());
  // Had the counter restarted, an id kept from before Clear could reach an unrelated new record.
  EXPECT_EQ(notes.Show(Make("C"), 0), 3u);
}

TEST(Notifications, DismissOfAnUnknownIdChangesNothing) {
  FakeClock clock;
  Notifications notes(clock.fn());
  const uint64_t id = notes.Show(Make("A"), 0);
  EXPECT_FALSE(notes.Dismiss(id + 1));
  EXPECT_EQ(notes.Count(), 1u);
  EXPECT_TRUE(notes.Dismiss(id));
  EXPECT_EQ(notes.Count(), 0u);
  EXPECT_FALSE(notes.Dismiss(id));
}

TEST(Notifications, ActRefusesBadIndexesAndReleasedOwners) {
  FakeClock clock;
  Notifications notes(clock.fn());
  int runs = 0;
  Notification n = Make("A", "plugin.one");
  n.actions.push_back({"Go", [&] { ++runs; return true; }});
  n.actions.push_back({"Off", nullptr});
  const uint64_t id = notes.Show(std::move(n), 0);
  Notification other = Make("B", "plugin.two");
  other.actions.push_back({"Go", [&] { ++runs; return false; }});
  const uint64_t otherId = notes.Show(std::move(other), 0);

  // The valid indexes are 1 and 2: 0 lies below them and 3 above, while 2 exists but has no
  // callback.
  EXPECT_FALSE(notes.Act(id, 0));
  EXPECT_FALSE(notes.Act(id, 3));
  EXPECT_FALSE(notes.Act(id, 2));  // disabled
  EXPECT_FALSE(notes.Act(id + 100, 1));
  notes.ReleaseOwner("plugin.on");  // owner names compare whole
  notes.ReleaseOwner("plugin.one");
  EXPECT_FALSE(notes.Act(id, 1));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(notes.Count(), 2u);
  // The list is newest first, so [1] is the record of plugin.one. Releasing an owner disables its
  // actions but leaves its record in the list.
  EXPECT_FALSE(notes.List(true)[1]["actions"][0]["enabled"].get<bool>());
  EXPECT_TRUE(notes.List(true)[0]["actions"][0]["enabled"].get<bool>());  // plugin.two untouched
  // This false is the callback's own answer, not a refusal, as the run count of 1 shows.
  EXPECT_FALSE(notes.Act(otherId, 1));
  EXPECT_EQ(runs, 1);
}

TEST(Notifications, ActResultDecidesWhetherTheNotificationGoes) {
  FakeClock clock;
  Notifications notes(clock.fn());
  bool answer = false;
  Notification n = Make("A");
  n.actions.push_back({"Go", [&] { return answer; }});
  const uint64_t id = notes.Show(std::move(n), 0);
  // The callback reads `answer` by reference, so the same action first keeps the record and then,
  // returning true, removes it.
  EXPECT_FALSE(notes.Act(id, 1));
  EXPECT_EQ(notes.Count(), 1u);
  answer = true;
  EXPECT_TRUE(notes.Act(id, 1));
  EXPECT_EQ(notes.Count(), 0u);
}

TEST(Notifications, CallbackMayChangeTheListWhileItRuns) {
  FakeClock clock;
  Notifications notes(clock.fn());
  uint64_t self = 0;
  Notification n = Make("A");
  // `self` is captured by reference because the id is known only after Show returns. By the time
  // the callback returns true its record is already gone, and Act must still report true.
  n.actions.push_back({"Dismiss me", [&] { EXPECT_TRUE(notes.Dismiss(self)); return true; }});
  self = notes.Show(std::move(n), 0);
  notes.Show(Make("B"), 0);
  EXPECT_TRUE(notes.Act(self, 1));
  EXPECT_EQ(Messages(notes.List(true)), (std::vector<std::string>{"B"}));

  // Clearing destroys the record that holds the running callback; the copy keeps it alive.
  Notification c = Make("C");
  std::string captured = "still here";
  // `captured` is held by value inside the callable and read after Clear, so the comparison would
  // touch destroyed memory if Act ran the record's own callback in place.
  c.actions.push_back({"Clear", [&notes, captured] { notes.Clear(); return captured == "still here"; }});
  const uint64_t id = notes.Show(std::move(c), 0);
  EXPECT_TRUE(notes.Act(id, 1));
  EXPECT_EQ(notes.Count(), 0u);
}

TEST(Notifications, ThrowingCallbackPassesToTheCallerAndKeepsTheNotification) {
  FakeClock clock;
  Notifications notes(clock.fn());
  Notification n = Make("A");
  n.actions.push_back({"Boom", []() -> bool { throw std::runtime_error("boom"); }});
  const uint64_t id = notes.Show(std::move(n), 0);
  // The exception leaves Act before any result is known, so the record stays and its action can be
  // tried again.
  EXPECT_THROW(notes.Act(id, 1), std::runtime_error);
  EXPECT_EQ(notes.Count(), 1u);
}

TEST(Notifications, EmptyClockUsesTheMonotonicClock) {
  Notifications notes{Notifications::Clock{}};
  notes.Show(Make("long"), 3600);
  // "short" takes the popup from "long", and its expiry does not give it back: the list is empty
  // although "long" has nearly an hour left. The 50 ms sleep is far beyond its 1 ms duration.
  notes.Show(Make("short"), 0.001);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(notes.List(false).empty());
  notes.Show(Make("hour"), 3600);
  EXPECT_EQ(Messages(notes.List(false)), (std::vector<std::string>{"hour"}));
}

}  // namespace
}  // namespace drelk
