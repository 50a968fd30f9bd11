#pragma once
// Keyboard input queued for the interface between frames: chords that came and went before a
// frame, input that reached the window while a modal system dialog blocked the frame loop, and
// the frame's keys in the order they came for the widgets that read them so.
#include <cstdint>
#include <vector>

#include "imgui.h"

namespace drelk {

// Reads the window events queued during the dialog and drops the key presses and typed text
// among them (and those still waiting for the next frame), so none reaches the interface after
// the dialog closed. Releases and focus changes stay, so no key is left held.
void DropInputTypedDuringDialog();

// Ctrl, Shift, Alt or Super: a left or right key, its event in the queue or its held state.
bool IsModifier(ImGuiKey key);

// Around ImGui::NewFrame: a modifier released after a key was pressed in the same batch of
// events waits for the next frame, so the frame that sees the press sees the modifier still
// held (xdotool and fast hands release Ctrl before the S of Ctrl+S). ImGui itself passes such a
// release in the same frame, as it concerns another key.
//
// While a widget reads the frame's keys in order (TakeEveryQueuedKey), the frame takes every
// key event queued before it, instead of ImGui's one change of a key a frame: a key released in
// the batch that pressed it is released in the next frame, so the frame still sees it pressed,
// and a mouse button's change ends the batch, as a click must land before the keys after it.
void HoldBackEarlyModifierRelease();
void ReturnHeldInput();

// A widget with the keyboard that reads FrameKeyStream calls this every frame it has it.
void TakeEveryQueuedKey();

struct StreamedKey {
  enum Kind { Press, Text };
  Kind kind = Press;
  ImGuiKey key = ImGuiKey_None;  // a press: the key, never a modifier
  uint32_t event_id = 0;         // a press: the id of its event
  bool ctrl = false, shift = false, alt = false, super = false;  // a press: held at it
  uint32_t character = 0;        // typed text: the code point
};

// The key presses and typed characters ImGui took this frame, in the order they came, each
// press with the modifiers held at that moment.
std::vector<StreamedKey> FrameKeyStream();

}  // namespace drelk
