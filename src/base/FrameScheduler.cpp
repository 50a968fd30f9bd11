/*
 * Merges redraw requests, timed animations and deadlines into two answers for the main loop:
 * whether to draw now, and how many seconds to sleep. Animations are a map from key to end time,
 * and asking whether any are left also removes the expired ones. Requests from other threads
 * arrive through atomics, but the animation map has no lock and belongs to the main thread.
 */
#include "base/FrameScheduler.h"

#include <algorithm>
#include <chrono>

namespace drelk {
namespace {
constexpr int64_t kMaxWaitNs = 50'000'000;
}

int64_t MonotonicNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void FrameScheduler::RequestWake() {
  if (inMoveLoop_.load()) return;
  // Only the request that turns the flag from false to true goes on, so a burst of requests runs
  // the callback once until the flag is cleared.
  if (wakePending_.exchange(true)) return;
  std::lock_guard lock(wakeMutex_);
  if (wakeCallback_) wakeCallback_();
}

void FrameScheduler::SetInMoveLoop(bool inLoop) {
  inMoveLoop_.store(inLoop);
  // A flag left set from before the move loop would make the next RequestWake return early.
  if (!inLoop) wakePending_.store(false);
}

void FrameScheduler::SetWakeCallback(std::function<void()> callback) {
  std::lock_guard lock(wakeMutex_);
  wakeCallback_ = std::move(callback);
}

void FrameScheduler::AnimateFor(const std::string& key, int32_t milliseconds, int64_t now) {
  if (milliseconds < 1) {
    animations_.erase(key);
    return;
  }
  // Widened before multiplying: 3000 ms is 3,000,000,000 ns, beyond a signed 32-bit value. A
  // second call replaces the end time, even with an earlier one.
  animations_[key] = now + static_cast<int64_t>(milliseconds) * 1'000'000;
}

void FrameScheduler::SetContinuous(const std::string& key, bool on) {
  if (on)
    animations_[key] = kNoDeadline;
  else
    animations_.erase(key);
}

void FrameScheduler::CancelAnimation(const std::string& key) { animations_.erase(key); }

void FrameScheduler::CancelOwner(const std::string& owner) {
  if (owner.empty()) return;
  // With the colon, owner "git" matches "git:spin" but not "github:spin".
  const std::string prefix = owner + ":";
  std::erase_if(animations_, [&](const auto& kv) { return kv.first.compare(0, prefix.size(), prefix) == 0; });
}

bool FrameScheduler::HasAnimations(int64_t now) {
  std::erase_if(animations_, [now](const auto& kv) { return kv.second != kNoDeadline && kv.second <= now; });
  return !animations_.empty();
}

bool FrameScheduler::ShouldRender(int64_t now, bool inputActive, int64_t frameDeadline) {
  if (inputActive || redrawRequested_.load()) return true;
  return HasAnimations(now) || now >= frameDeadline;
}

bool FrameScheduler::OutputRedrawDue(int64_t now, bool outputWaiting, int64_t lastFrameEnd,
                                     int64_t lastFrameNs) const {
  constexpr int64_t kMinGapNs = 16'000'000, kMaxGapNs = 33'000'000;
  if (!outputRedraw_.load()) return false;
  // Twice the frame's time: two thirds of the loop's time go to the output while frames are
  // cheap, half of it still when a frame takes 33 ms.
  return !outputWaiting || now - lastFrameEnd >= std::clamp(2 * lastFrameNs, kMinGapNs, kMaxGapNs);
}

double FrameScheduler::WaitSeconds(int64_t now, bool inputActive, int64_t frameDeadline, int64_t wakeDeadline,
                                   bool considerRender) {
  int64_t limit = std::min(wakeDeadline, now + kMaxWaitNs);
  if (considerRender) {
    if (ShouldRender(now, inputActive, frameDeadline) || outputRedraw_.load()) return 0.0;
    limit = std::min(limit, frameDeadline);
  }
  // With no wake deadline and a frame due in 8 ms, limit is now + 8 ms and the result 0.008; a
  // deadline already past gives 0.
  double seconds = static_cast<double>(limit - now) / 1e9;
  return seconds < 0 ? 0.0 : seconds;
}

std::string FrameScheduler::AnimationKey(const std::string& owner, const std::string& name) {
  return owner.empty() ? name : owner + ":" + name;
}

}  // namespace drelk
