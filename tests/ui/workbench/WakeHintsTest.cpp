// The frame loop's wake hints against a real ImGui context driven without a window: caret
// blink deadlines, hover polling, and the extra frames of settling popups and modal fades.
#include "ui/workbench/WakeHints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../WorkbenchTestSupport.h"
#include "imgui_internal.h"

namespace drelk {
namespace {

constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
constexpr int64_t kNow = 5'000'000'000;

void Mouse(float x, float y, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(x, y);
  io.AddMouseButtonEvent(0, down);
}

// One window at the top-left corner with a text field and a button, the field first.
void DrawFields(char* buffer, size_t size) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(400, 300));
  ImGui::Begin("fields", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
  ImGui::InputText("text", buffer, size);
  ImGui::Button("button", ImVec2(200, 40));
  ImGui::End();
}

class WakeHints : public ::testing::Test {
 protected:
  test::HeadlessImGui imgui;
  char buffer[64] = "hello";
  void Frame() {
    imgui.Frame([&] { DrawFields(buffer, sizeof buffer); });
  }
  ImGuiContext& g() { return *imgui.context(); }
};

TEST_F(WakeHints, IdleContextWakesForTheBlinkAndNotWithBlinkingOff) {
  Mouse(700, 500, false);  // away from every item
  Frame();
  Frame();
  ASSERT_EQ(g().ActiveId, 0u);
  ASSERT_EQ(g().HoveredId, 0u);
  EXPECT_EQ(NextUiWakeDeadline(&g(), kNow), kNow + 400'000'000);
  EXPECT_DOUBLE_EQ(CursorBlinkWait(true, 0), 0.4);

  ImGui::GetIO().ConfigInputTextCursorBlink = false;
  EXPECT_EQ(CursorBlinkWait(false, 0), -1.0);
  EXPECT_EQ(NextUiWakeDeadline(&g(), kNow), kNone);
  EXPECT_FALSE(UiNeedsAnotherFrame(&g()));
}

TEST_F(WakeHints, NoContextMeansNoDeadlineAndNoExtraFrame) {
  EXPECT_EQ(NextUiWakeDeadline(nullptr, kNow), kNone);
  EXPECT_FALSE(UiNeedsAnotherFrame(nullptr));
}

TEST_F(WakeHints, ActiveTextFieldWakesExactlyAtTheNextCursorChange) {
  // Click into the field: it becomes the active item and owns the input-text state.
  Mouse(100, 10, false);
  Frame();
  Mouse(100, 10, true);
  Frame();
  Mouse(100, 10, false);
  Frame();
  const ImGuiID field = g().ActiveId;
  ASSERT_NE(field, 0u);
  ASSERT_EQ(g().InputTextState.ID, field);
  // Another active item than the field's is waited for as if nothing were active.
  EXPECT_DOUBLE_EQ(CursorBlinkWait(true, field + 1), 0.4);
  EXPECT_EQ(CursorBlinkWait(false, field), -1.0);

  struct Case {
    float anim;     // the input-text state's cursor animation time
    double wait;    // seconds until the next show/hide change
  };
  const Case cases[] = {
      {0.0f, 0.8},      // shown, hides at 0.8
      {0.5f, 0.3},
      {0.8f, 0.4},      // just hidden, shows again at 1.2
      {1.0f, 0.2},
      {1.7f, 0.3},      // second period: 1.7 mod 1.2 = 0.5
      {-0.3f, 0.3},     // after typing: -0.3 mod 1.2 = 0.9 -> hidden half
      {0.7999995f, 0.0000005},  // never closer than 1 ms
  };
  for (const Case& c : cases) {
    g().InputTextState.CursorAnim = c.anim;
    const double x = std::fmod(static_cast<double>(c.anim), 1.2) + (c.anim < 0 ? 1.2 : 0.0);
    const double expected = x < 0.8 ? 0.8 - x : 1.2 - x;
    EXPECT_NEAR(expected, c.wait, 1e-6) << c.anim;  // the table itself is right
    EXPECT_DOUBLE_EQ(CursorBlinkWait(true, field), expected) << c.anim;
    const int64_t deadline = NextUiWakeDeadline(&g(), kNow);
    EXPECT_EQ(deadline, kNow + static_cast<int64_t>(std::max(expected, 0.001) * 1e9)) << c.anim;
    EXPECT_GE(deadline, kNow + 1'000'000) << c.anim;
  }
}

TEST_F(WakeHints, DeadlineFallsWhereImGuiChangesTheCursor) {
  Mouse(100, 10, false);
  Frame();
  Mouse(100, 10, true);
  Frame();
  Mouse(100, 10, false);
  Frame();
  ASSERT_EQ(g().InputTextState.ID, g().ActiveId);
  g().InputTextState.CursorAnim = 0.1f;
  auto visible = [&] {
    const float t = g().InputTextState.CursorAnim;
    return t <= 0.0f || std::fmod(t, 1.2f) <= 0.8f;
  };
  // Step frames of the waited length: every deadline lands just at a change of visibility.
  for (int step = 0; step < 6; ++step) {
    const bool before = visible();
    const double wait = CursorBlinkWait(true, g().ActiveId);
    ImGui::GetIO().DeltaTime = static_cast<float>(wait) + 1e-4f;
    Frame();
    EXPECT_NE(visible(), before) << "step " << step;
  }
}

TEST_F(WakeHints, HoveredItemPollsEvery50msUntilItsTooltipDelayPassed) {
  Mouse(100, 60, false);  // over the button
  Frame();
  Frame();
  ASSERT_NE(g().HoveredId, 0u);
  ASSERT_EQ(g().ActiveId, 0u);
  EXPECT_EQ(NextUiWakeDeadline(&g(), kNow), kNow + 50'000'000);
  // Hovered for longer than max(HoverDelayNormal, 1 s): back to the blink deadline.
  ImGui::GetIO().DeltaTime = 0.3f;
  for (int i = 0; i < 5; ++i) Frame();
  ASSERT_GE(g().HoveredIdTimer, 1.0f);
  EXPECT_EQ(NextUiWakeDeadline(&g(), kNow), kNow + 400'000'000);
  // Without blinking the hover is the only deadline, and it ends too.
  ImGui::GetIO().ConfigInputTextCursorBlink = false;
  EXPECT_EQ(NextUiWakeDeadline(&g(), kNow), kNone);
}

TEST_F(WakeHints, HoverPollingWaitsForALongerTooltipDelay) {
  ImGui::GetStyle().HoverDelayNormal = 2.0f;
  ImGui::GetIO().ConfigInputTextCursorBlink = false;
  Mouse(100, 60, false);
  ImGui::GetIO().DeltaTime = 0.25f;
  for (int i = 0; i < 20 && g().HoveredIdTimer < 1.25f; ++i) Frame();
  ASSERT_LT(g().HoveredIdTimer, 2.0f);
  ASSERT_GE(g().HoveredIdTimer, 1.0f);
  EXPECT_EQ(NextUiWakeDeadline(&g(), kNow), kNow + 50'000'000);
  for (int i = 0; i < 8; ++i) Frame();
  EXPECT_EQ(NextUiWakeDeadline(&g(), kNow), kNone);
}

TEST_F(WakeHints, ActiveItemSuppressesHoverPolling) {
  ImGui::GetIO().ConfigInputTextCursorBlink = false;
  Mouse(100, 60, false);
  Frame();
  Mouse(100, 60, true);  // pressing the button makes it active
  Frame();
  ASSERT_NE(g().ActiveId, 0u);
  EXPECT_EQ(NextUiWakeDeadline(&g(), kNow), kNone);
}

TEST_F(WakeHints, AutoResizingPopupAsksForFramesOnlyUntilItSettles) {
  int rows = 3;
  bool open = true;
  auto draw = [&] {
    if (open) ImGui::OpenPopup("menu");
    open = false;
    if (ImGui::BeginPopup("menu", ImGuiWindowFlags_AlwaysAutoResize)) {
      for (int i = 0; i < rows; ++i) ImGui::Text("row %d of a popup whose size follows its content", i);
      ImGui::EndPopup();
    }
  };
  Mouse(700, 500, false);
  imgui.Frame([] {});
  imgui.Frame(draw);
  EXPECT_TRUE(UiNeedsAnotherFrame(&g()));  // just opened: hidden while it measures itself
  int extra = 0;
  while (UiNeedsAnotherFrame(&g()) && extra < 20) {
    imgui.Frame(draw);
    ++extra;
  }
  EXPECT_LE(extra, 4);
  EXPECT_FALSE(UiNeedsAnotherFrame(&g()));
  for (int i = 0; i < 3; ++i) {  // a settled popup asks for nothing
    imgui.Frame(draw);
    EXPECT_FALSE(UiNeedsAnotherFrame(&g()));
  }
  // Its content grows: one more frame is asked for until the size follows.
  rows = 12;
  imgui.Frame(draw);
  EXPECT_TRUE(UiNeedsAnotherFrame(&g()));
  extra = 0;
  while (UiNeedsAnotherFrame(&g()) && extra < 20) {
    imgui.Frame(draw);
    ++extra;
  }
  EXPECT_LE(extra, 4);
  ImGuiWindow* popup = nullptr;
  for (ImGuiWindow* w : g().Windows)
    if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) popup = w;
  ASSERT_NE(popup, nullptr);
  EXPECT_LE(std::fabs(popup->DC.CursorMaxPos.y - popup->DC.CursorStartPos.y - popup->ContentSize.y), 1.0f);
}

TEST_F(WakeHints, ModalFadeAsksForFramesWhileTheDimmingMoves) {
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  bool show = true, open_now = true;
  auto draw = [&] {
    if (open_now) ImGui::OpenPopup("modal");
    open_now = false;
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    if (ImGui::BeginPopupModal("modal", nullptr, ImGuiWindowFlags_NoSavedSettings)) {
      ImGui::Text("question");
      if (!show) ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
  };
  imgui.Frame(draw);
  int fading = 0, frames = 0;
  for (; frames < 60; ++frames) {
    imgui.Frame(draw);
    const bool another = UiNeedsAnotherFrame(&g());
    const float ratio = g().DimBgRatio;
    if (ratio > 0.001f && ratio < 0.999f) {
      EXPECT_TRUE(another) << ratio;
      ++fading;
    } else if (ratio >= 0.999f) {
      EXPECT_FALSE(another);
      break;
    }
  }
  EXPECT_GE(fading, 3);    // 1/6 s of fade at 60 frames a second
  EXPECT_LT(frames, 30);
  for (int i = 0; i < 3; ++i) {  // fully dimmed: nothing more to animate
    imgui.Frame(draw);
    EXPECT_FALSE(UiNeedsAnotherFrame(&g()));
  }
  // Closing fades the dimming out from the next frame on (the closing click brings it).
  show = false;
  imgui.Frame(draw);
  imgui.Frame(draw);
  EXPECT_TRUE(UiNeedsAnotherFrame(&g())) << g().DimBgRatio;
  int out = 0;
  while (UiNeedsAnotherFrame(&g()) && out < 60) {
    imgui.Frame(draw);
    ++out;
  }
  EXPECT_GE(out, 1);
  EXPECT_LT(out, 30);
  EXPECT_LE(g().DimBgRatio, 0.001f);
}

}  // namespace
}  // namespace drelk
