// The wake hints driving a real sleeping loop: a GLFW window, the frame scheduler, event waits
// of at most 50 ms, frames only when the scheduler says so. Counts rendered frames over a few
// seconds with generous bounds: idle blinking, an active caret and a modal fade.
#include <gtest/gtest.h>

#include <functional>

#include "../ImGuiTestWindow.h"
#include "base/FrameScheduler.h"
#include "imgui_internal.h"
#include "ui/workbench/WakeHints.h"

namespace drelk {
namespace {

struct LoopCounts {
  int iterations = 0;
  int rendered = 0;
};

// The frame loop's shape: wait bounded by the UI deadline (taken from the last frame's start),
// render when due, ask for one more frame when the UI is still settling.
class SleepingLoop {
 public:
  explicit SleepingLoop(test::ImGuiTestWindow& window) : window_(window) {}
  std::function<void()> body = [] {};

  LoopCounts RunFor(double seconds) {
    LoopCounts counts;
    const int64_t end = MonotonicNowNs() + static_cast<int64_t>(seconds * 1e9);
    while (MonotonicNowNs() < end) {
      const int64_t now = MonotonicNowNs();
      const int64_t deadline = NextUiWakeDeadline(window_.context(), last_frame_);
      const double wait = scheduler_.WaitSeconds(now, false, deadline, end, true);
      if (wait > 0)
        glfwWaitEventsTimeout(wait);
      else
        glfwPollEvents();
      ++counts.iterations;
      if (scheduler_.ShouldRender(MonotonicNowNs(), false, deadline)) {
        scheduler_.ConsumeRedraw();
        last_frame_ = MonotonicNowNs();
        window_.Frame(body);
        ++counts.rendered;
        if (UiNeedsAnotherFrame(window_.context())) scheduler_.RequestRedraw();
      }
    }
    return counts;
  }
  FrameScheduler& scheduler() { return scheduler_; }

 private:
  test::ImGuiTestWindow& window_;
  FrameScheduler scheduler_;
  int64_t last_frame_ = MonotonicNowNs();
};

class WakeHintsGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
    glfwSwapInterval(0);
  }
  test::ImGuiTestWindow window{400, 300};
};

TEST_F(WakeHintsGui, IdleWindowDrawsAtTheBlinkRateOnly) {
  SleepingLoop loop(window);
  loop.RunFor(0.3);  // the first frames of a new context
  const LoopCounts idle = loop.RunFor(2.0);
  // One frame every 0.4 s, about 5 in two seconds; the wait never exceeds 50 ms.
  EXPECT_GE(idle.rendered, 3);
  EXPECT_LE(idle.rendered, 8);
  EXPECT_LE(idle.iterations, 80);

  ImGui::GetIO().ConfigInputTextCursorBlink = false;
  loop.RunFor(0.5);
  const LoopCounts still = loop.RunFor(1.5);
  EXPECT_EQ(still.rendered, 0);
}

TEST_F(WakeHintsGui, ActiveCaretDrawsOnlyAtItsShowAndHideChanges) {
  char text[32] = "caret";
  bool focus = true;
  SleepingLoop loop(window);
  loop.body = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoTitleBar);
    if (focus) ImGui::SetKeyboardFocusHere();
    focus = false;
    ImGui::InputText("field", text, sizeof text);
    ImGui::End();
  };
  loop.scheduler().RequestRedraw();
  loop.RunFor(0.5);
  ASSERT_NE(window.context()->ActiveId, 0u);
  ASSERT_EQ(window.context()->InputTextState.ID, window.context()->ActiveId);
  // Changes at 0.8 s and 1.2 s of each 1.2 s period: about 5 frames in 3 s, not 180.
  const LoopCounts counts = loop.RunFor(3.0);
  EXPECT_GE(counts.rendered, 3);
  EXPECT_LE(counts.rendered, 9);
}

TEST_F(WakeHintsGui, ModalFadeKeepsFramesComingOnlyWhileItFades) {
  ImGui::GetIO().ConfigInputTextCursorBlink = false;
  bool open = false;
  SleepingLoop loop(window);
  loop.body = [&] {
    if (open) ImGui::OpenPopup("confirm");
    open = false;
    if (ImGui::BeginPopupModal("confirm", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::Text("Keep the changes?");
      ImGui::EndPopup();
    }
  };
  loop.RunFor(0.3);
  EXPECT_EQ(loop.RunFor(0.5).rendered, 0);
  open = true;
  loop.scheduler().RequestRedraw();
  // The 1/6 s fade comes frame after frame; a loaded machine draws those frames slowly, so
  // the bound is generous and only the outcome is checked.
  int fadeFrames = 0;
  for (int i = 0; i < 40 && window.context()->DimBgRatio < 0.999f; ++i) fadeFrames += loop.RunFor(0.25).rendered;
  EXPECT_GE(fadeFrames, 2);
  EXPECT_GE(window.context()->DimBgRatio, 0.999f);
  const LoopCounts after = loop.RunFor(1.0);
  EXPECT_EQ(after.rendered, 0);  // fully dimmed, the popup settled: the loop sleeps again
}

}  // namespace
}  // namespace drelk
