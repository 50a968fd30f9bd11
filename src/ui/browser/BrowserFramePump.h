#pragma once
// A tab's page as one ImGui item: the newest frame of the frame file uploaded into a texture
// and drawn, and the item's pointer, wheel, keyboard, text, focus and visibility sent to the
// helper as input messages. Frame-loop thread only, inside an ImGui window.
#include "imgui.h"

namespace drelk {

class BrowserSurface;

// Copies a new frame when there is one; a busy lock asks for another frame instead of waiting.
bool PollFrame(BrowserSurface& surface);
// Draws the page at the cursor in a width x height region; a requested frame size of 0 lets
// the page's pixel size follow the region (each clamped to 1..4096).
void BrowserFramePump(BrowserSurface& surface, float width, float height, int frame_width, int frame_height);
// The helper's modifier bits of ImGui's input state: shift 2, control 4, alt 8, left 16,
// middle 32, right 64, super 128.
int CurrentModifiers();
void SendKey(BrowserSurface& surface, int modifiers, ImGuiKey key, int virtual_key, int glfw_key);
// Reports the release of every held button at the last pointer position.
void ReleaseHeldButtons(BrowserSurface& surface);

}  // namespace drelk
