#pragma once
// Whether ImGui is building a frame with a window to draw into. Plug-in code also runs
// outside one (activation, timers, process events); drawing calls made there would reach
// ImGui's null current window, so the drawing families check this first.
namespace drelk {

inline constexpr const char* kOutsideFrameMessage = "ui functions can only be called while a view is drawn";

bool InsideFrame();

}  // namespace drelk
