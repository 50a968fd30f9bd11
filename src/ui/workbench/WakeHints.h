#pragma once
// What the user interface itself needs of the frame loop while no input arrives: a frame
// when the text cursor changes between shown and hidden or a hover tooltip is due, and one
// more frame at once while a popup settles its size or a modal's dimming fades. Both
// queries only read ImGui state (no allocation) and run on the UI thread.
#include <cstdint>

#include "imgui.h"

namespace drelk {

// Seconds until the text cursor of the current context next turns on or off; -1 for never
// (blinking off). With no text field active, 0.4.
double CursorBlinkWait(bool blink_enabled, ImGuiID active_id);

// The latest monotonic time (ns) by which the next frame must run, or INT64_MAX for none.
// `now` is the time the last frame began: ImGui's timers only advance in frames, so a time
// taken at each wake of the loop would push an idle deadline further away on every wake and
// the cursor would never blink.
int64_t NextUiWakeDeadline(const ImGuiContext* context, int64_t now);

// Right after a frame was rendered: true when another frame should follow at once.
bool UiNeedsAnotherFrame(const ImGuiContext* context);

}  // namespace drelk
