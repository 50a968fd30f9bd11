/*
 * Reads ImGui's timers and window state and turns them into two answers for a frame loop: how long
 * it may sleep, and whether it must draw again at once. The blink phase is worked out in one
 * helper that both the wait query and the deadline query use. A null context yields no deadline
 * and no extra frame.
 */
#include "ui/workbench/WakeHints.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "imgui_internal.h"
#include "ui/dock/DockTree.h"

namespace drelk {
namespace {

constexpr int64_t kNoWakeDeadline = std::numeric_limits<int64_t>::max();
constexpr double kBlinkPeriod = 1.2;  // ImGui shows the cursor for the first 0.8 s of each period
constexpr double kBlinkShown = 0.8;
constexpr double kIdleBlinkWait = 0.4;
constexpr int64_t kHoverPollNs = 50'000'000;

double CursorBlinkWaitIn(const ImGuiContext& g, bool blink_enabled, ImGuiID active_id) {
  if (!blink_enabled) return -1.0;
  if (active_id == 0 || g.InputTextState.ID != active_id) return kIdleBlinkWait;
  // An animation time below zero is wrapped into the period: -0.3 becomes 0.9, past the 0.8 s
  // shown part, so the wait is 0.3 s.
  double x = std::fmod(static_cast<double>(g.InputTextState.CursorAnim), kBlinkPeriod);
  if (x < 0) x += kBlinkPeriod;
  return x < kBlinkShown ? kBlinkShown - x : kBlinkPeriod - x;
}

}  // namespace

double CursorBlinkWait(bool blink_enabled, ImGuiID active_id) {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g) return blink_enabled ? kIdleBlinkWait : -1.0;
  return CursorBlinkWaitIn(*g, blink_enabled, active_id);
}

int64_t NextUiWakeDeadline(const ImGuiContext* context, int64_t now) {
  if (!context) return kNoWakeDeadline;
  const ImGuiContext& g = *context;
  int64_t deadline = kNoWakeDeadline;
  const double wait = CursorBlinkWaitIn(g, g.IO.ConfigInputTextCursorBlink, g.ActiveId);
  // The 1 ms floor keeps the deadline after `now` even when a switch is due right away; a wait of
  // -1 sets no deadline.
  if (wait >= 0) deadline = now + static_cast<int64_t>(std::max(wait, 0.001) * 1e9);
  // A delayed tooltip appears only in a frame drawn after its delay: poll until it is due.
  const float hover_limit = std::max(g.Style.HoverDelayNormal, 1.0f);
  if (g.HoveredId != 0 && g.ActiveId == 0 && g.HoveredIdTimer < hover_limit)
    deadline = std::min(now + kHoverPollNs, deadline);
  return deadline;
}

bool UiNeedsAnotherFrame(const ImGuiContext* context) {
  if (!context) return false;
  const ImGuiContext& g = *context;
  for (const ImGuiWindow* window : g.Windows) {
    if (!window->Active || !(window->Flags & ImGuiWindowFlags_Popup)) continue;
    const float dx =
        std::fabs(window->DC.CursorMaxPos.x - window->DC.CursorStartPos.x - window->ContentSize.x);
    const float dy =
        std::fabs(window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y - window->ContentSize.y);
    if (window->HiddenFramesCannotSkipItems > 0 || window->AutoFitFramesX > 0 || window->AutoFitFramesY > 0)
      return true;
    // ContentSize was taken when the window began, the cursor extents from the items drawn since,
    // so a gap above one pixel means the next frame will size the popup differently.
    if ((window->Flags & ImGuiWindowFlags_AlwaysAutoResize) && (dx > 1.0f || dy > 1.0f)) return true;
  }
  if (const DockTree* tree = DockTree::Current(); tree && tree->TrailingButtonsMoved()) return true;
  return g.DimBgRatio > 0.001f && g.DimBgRatio < 0.999f;
}

}  // namespace drelk
