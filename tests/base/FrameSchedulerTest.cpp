/*
 * Checks when a frame is drawn, how long the loop may sleep and when a wake is passed on. Times
 * are handed in as nanosecond values instead of being read from a clock, so limits can be tested
 * exactly and without sleeping. A new scheduler starts with a redraw pending, so cases that need a
 * quiet start call ConsumeRedraw first. The wake case counts calls of the callback instead.
 */
#include "base/FrameScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace drelk {
namespace {

// Nanoseconds in a millisecond. Points in time are nanoseconds, but AnimateFor takes its length in
// milliseconds.
constexpr int64_t kMs = 1'000'000;

TEST(FrameScheduler, FreshSchedulerRendersOnce) {
  FrameScheduler s;
  EXPECT_TRUE(s.ShouldRender(0, false, kNoDeadline));
  // Tells whether a redraw was pending and clears it, so the same ShouldRender question is
  // answered with false afterwards.
  EXPECT_TRUE(s.ConsumeRedraw());
  EXPECT_FALSE(s.ShouldRender(0, false, kNoDeadline));
  EXPECT_TRUE(s.ShouldRender(0, true, kNoDeadline));  // input always renders
  EXPECT_TRUE(s.ShouldRender(100, false, 100));       // the frame deadline is due
}

TEST(FrameScheduler, AnimationTable) {
  FrameScheduler s;
  const int64_t now = 1'000 * kMs;
  s.AnimateFor("a", 100, now);
  EXPECT_TRUE(s.HasAnimations(now));
  s.AnimateFor("a", 10, now);  // the later call wins even when shorter
  EXPECT_FALSE(s.HasAnimations(now + 10 * kMs));  // a deadline equal to now is pruned
  s.AnimateFor("b", 50, now);
  // A length of zero or below ends the animation at once, although b had 50 ms left.
  s.AnimateFor("b", 0, now);
  EXPECT_FALSE(s.HasAnimations(now));
  s.AnimateFor("c", 50, now);
  s.AnimateFor("c", -1, now);
  EXPECT_FALSE(s.HasAnimations(now));
  s.SetContinuous("d", true);
  // A continuous entry has no end time, so it still counts one nanosecond before kNoDeadline.
  EXPECT_TRUE(s.HasAnimations(kNoDeadline - 1));
  s.SetContinuous("d", false);
  EXPECT_FALSE(s.HasAnimations(now));
}

TEST(FrameScheduler, CancelOwnerMatchesOnlyItsPrefix) {
  FrameScheduler s;
  for (const char* key : {"X:spin", "Xa:spin", "X"}) s.SetContinuous(key, true);
  // Must remove X:spin, since no later line cancels that key and the last HasAnimations check
  // would still find it.
  s.CancelOwner("X");
  s.CancelOwner("");
  s.CancelAnimation("Xa:spin");
  EXPECT_TRUE(s.HasAnimations(0));  // the bare key X stays
  s.CancelAnimation("X");
  EXPECT_FALSE(s.HasAnimations(0));
  EXPECT_EQ(FrameScheduler::AnimationKey("", "n"), "n");
  EXPECT_EQ(FrameScheduler::AnimationKey("p", "n"), "p:n");
}

TEST(FrameScheduler, WaitSecondsTable) {
  const int64_t now = 5'000 * kMs;
  struct Case {
    const char* name;
    bool redraw;
    bool input;
    int64_t frameDeadline;
    int64_t wakeDeadline;
    // False for a minimised window: a redraw request or a frame deadline then no longer shortens
    // the wait.
    bool consider;
    double expected;
  };
  // The wait is the time left until a deadline, in seconds: a wake at now + 10 ms gives 0.01. A
  // deadline already past gives 0, not a negative wait, and 0.05 is the wait when nothing is
  // pending.
  const std::vector<Case> cases = {
      {"nothing pending", false, false, kNoDeadline, kNoDeadline, true, 0.05},
      {"wake in 10 ms", false, false, kNoDeadline, now + 10 * kMs, true, 0.01},
      {"wake in the past", false, false, kNoDeadline, now - kMs, true, 0.0},
      {"redraw requested", true, false, kNoDeadline, kNoDeadline, true, 0.0},
      {"input active", false, true, kNoDeadline, kNoDeadline, true, 0.0},
      {"frame due in 20 ms", false, false, now + 20 * kMs, kNoDeadline, true, 0.02},
      {"minimised ignores a redraw", true, false, kNoDeadline, kNoDeadline, false, 0.05},
      {"minimised ignores the frame deadline", false, false, now + 20 * kMs, kNoDeadline, false, 0.05},
  };
  for (const auto& c : cases) {
    FrameScheduler s;
    // Without this the redraw pending from the start would turn the expected sleeps into 0.
    s.ConsumeRedraw();
    if (c.redraw) s.RequestRedraw();
    EXPECT_NEAR(s.WaitSeconds(now, c.input, c.frameDeadline, c.wakeDeadline, c.consider), c.expected, 1e-9) << c.name;
  }
  FrameScheduler animated;
  animated.ConsumeRedraw();
  animated.AnimateFor("spin", 100, now);
  // An animation needs its next frame now, so the wait is 0 and not the 0.1 s it has left.
  EXPECT_EQ(animated.WaitSeconds(now, false, kNoDeadline, kNoDeadline, true), 0.0);
}

// Output that keeps coming is drawn once the last frame is followed by a gap twice as long as
// it took, of 16 to 33 ms; output that has all been taken in is drawn at once.
TEST(FrameScheduler, OutputFramesArePacedWhileMoreIsWaiting) {
  const int64_t end = 9'000 * kMs;
  struct Case {
    const char* name;
    bool waiting;
    int64_t sinceFrame;
    int64_t frameNs;
    bool due;
  };
  // A 2 ms frame would ask for a 4 ms gap, which is raised to 16. A 12 ms frame asks for 24, and a
  // 200 ms frame would ask for 400, which is cut to 33. Each pair has one time just short of the
  // gap and one that meets it.
  const std::vector<Case> cases = {
      {"all taken in", false, 0, 30 * kMs, true},
      {"waiting, cheap frame, 15 ms on", true, 15 * kMs, 2 * kMs, false},
      {"waiting, cheap frame, 16 ms on", true, 16 * kMs, 2 * kMs, true},
      {"waiting, 12 ms frame, 23 ms on", true, 23 * kMs, 12 * kMs, false},
      {"waiting, 12 ms frame, 24 ms on", true, 24 * kMs, 12 * kMs, true},
      {"waiting, slow frame, 32 ms on", true, 32 * kMs, 200 * kMs, false},
      {"waiting, slow frame, 33 ms on", true, 33 * kMs, 200 * kMs, true},
  };
  for (const auto& c : cases) {
    FrameScheduler s;
    s.ConsumeRedraw();
    EXPECT_FALSE(s.OutputRedrawDue(end + c.sinceFrame, c.waiting, end, c.frameNs)) << c.name << ": nothing held";
    s.RequestOutputRedraw();
    EXPECT_EQ(s.OutputRedrawDue(end + c.sinceFrame, c.waiting, end, c.frameNs), c.due) << c.name;
    // Held output is no other frame's reason, and the loop does not sleep on it.
    EXPECT_FALSE(s.ShouldRender(end + c.sinceFrame, false, kNoDeadline)) << c.name;
    EXPECT_EQ(s.WaitSeconds(end + c.sinceFrame, false, kNoDeadline, kNoDeadline, true), 0.0) << c.name;
    // Clears held output as well as an ordinary redraw request, so the same output is not drawn
    // twice.
    s.ConsumeRedraw();  // a frame drew it
    EXPECT_FALSE(s.OutputRedrawDue(end + c.sinceFrame, c.waiting, end, c.frameNs)) << c.name << ": drawn";
  }
}

TEST(FrameScheduler, WakesCoalesceUntilTheNextIteration) {
  FrameScheduler s;
  std::atomic<int> calls{0};
  s.SetWakeCallback([&] { calls++; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) s.RequestWake();
    });
  for (auto& th : threads) th.join();
  // Of 8000 requests only the first reaches the callback. It leaves a wake pending, and the others
  // are absorbed until ClearWakePending.
  EXPECT_EQ(calls.load(), 1);
  s.ClearWakePending();
  s.RequestWake();
  EXPECT_EQ(calls.load(), 2);

  s.ClearWakePending();
  s.SetInMoveLoop(true);
  s.RequestWake();
  EXPECT_EQ(calls.load(), 2);  // dropped during the modal loop
  s.SetInMoveLoop(false);
  // Reaches the callback without another ClearWakePending, so the request dropped in the modal
  // loop must not have left a wake pending.
  s.RequestWake();
  EXPECT_EQ(calls.load(), 3);
}

}  // namespace
}  // namespace drelk
