#pragma once
// Decides whether the main loop renders this iteration and how long it may sleep.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

namespace drelk {

// Monotonic clock in nanoseconds; kNoDeadline stands for "never".
int64_t MonotonicNowNs();
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

class FrameScheduler {
 public:
  // Any thread.
  void RequestRedraw() { redrawRequested_.store(true); }
  void RequestWake();
  void SetInMoveLoop(bool inLoop);
  void SetWakeCallback(std::function<void()> callback);

  // Main thread only.
  bool ConsumeRedraw() {
    outputRedraw_.store(false);
    return redrawRequested_.exchange(false);
  }
  bool RedrawRequested() const { return redrawRequested_.load(); }
  void ClearWakePending() { wakePending_.store(false); }
  void AnimateFor(const std::string& key, int32_t milliseconds, int64_t now = MonotonicNowNs());
  void SetContinuous(const std::string& key, bool on);
  void CancelAnimation(const std::string& key);
  void CancelOwner(const std::string& owner);
  bool HasAnimations(int64_t now);
  bool ShouldRender(int64_t now, bool inputActive, int64_t frameDeadline);
  // Output that keeps arriving (a terminal flooded by its child) is drawn at a pace rather than
  // on every turn of the loop, so the turns between its frames go to taking it in.
  void RequestOutputRedraw() { outputRedraw_.store(true); }
  // Whether held output is due for a frame at `now`: at once when none is left waiting, else
  // once the last frame (ended at lastFrameEnd, took lastFrameNs) is followed by a gap twice
  // as long, of 16 to 33 ms.
  bool OutputRedrawDue(int64_t now, bool outputWaiting, int64_t lastFrameEnd, int64_t lastFrameNs) const;
  double WaitSeconds(int64_t now, bool inputActive, int64_t frameDeadline, int64_t wakeDeadline, bool considerRender);

  // Key of a plug-in's animation: owner + ":" + name, or the bare name without owner.
  static std::string AnimationKey(const std::string& owner, const std::string& name);

 private:
  std::unordered_map<std::string, int64_t> animations_;
  std::atomic<bool> redrawRequested_{true};
  std::atomic<bool> outputRedraw_{false};
  std::atomic<bool> wakePending_{false};
  std::atomic<bool> inMoveLoop_{false};
  std::mutex wakeMutex_;
  std::function<void()> wakeCallback_;
};

}  // namespace drelk
