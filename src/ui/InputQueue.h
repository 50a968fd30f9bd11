#pragma once
// Keyboard input queued for the interface between frames: chords that came and went before a
// frame, and input that reached the window while a modal system dialog blocked the frame loop.

namespace drelk {

// Reads the window events queued during the dialog and drops the key presses and typed text
// among them (and those still waiting for the next frame), so none reaches the interface after
// the dialog closed. Releases and focus changes stay, so no key is left held.
void DropInputTypedDuringDialog();

// Around ImGui::NewFrame: a modifier released after a key was pressed in the same batch of
// events waits for the next frame, so the frame that sees the press sees the modifier still
// held (xdotool and fast hands release Ctrl before the S of Ctrl+S). ImGui itself passes such a
// release in the same frame, as it concerns another key.
void HoldBackEarlyModifierRelease();
void ReturnHeldInput();

}  // namespace drelk
