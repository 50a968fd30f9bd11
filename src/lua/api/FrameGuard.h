#pragma once
// Whether a family may draw now: drawing needs a frame in progress with a window to draw
// into; outside one (activation, a timer, a command or event handler) the ImGui calls would
// fault.
#include "imgui_internal.h"

namespace drelk {

inline bool InsideFrame() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  return context != nullptr && context->WithinFrameScope && context->CurrentWindow != nullptr;
}

}  // namespace drelk
