/*
 * Edits ImGui's own event queue before a frame takes it and puts the remainder back afterwards.
 * HoldBackEarlyModifierRelease moves events into g_held, NewFrame consumes what stayed, and
 * ReturnHeldInput appends the held events for the next frame, so the two calls belong in a pair
 * around NewFrame. FrameKeyStream then reads ImGui's trail of the events that frame took.
 * DropInputTypedDuringDialog filters the same queue outside that cycle.
 */
#include "ui/InputQueue.h"

#include <GLFW/glfw3.h>

#include "imgui.h"
#include "imgui_internal.h"

namespace drelk {
namespace {

ImVector<ImGuiInputEvent> g_held;  // main thread only, between the two calls around NewFrame
// Starts low enough that no early frame counts as claimed: at frame 0 the test is -10 >= -1.
int g_everyKeyFrame = -10;         // the last frame in which a widget read the keys in order

// Everything from `from` on waits for the next frame, after `first`.
void HoldFrom(ImVector<ImGuiInputEvent>& queue, int from, ImVector<ImGuiInputEvent>& first) {
  for (int k = from; k < queue.Size; ++k) first.push_back(queue[k]);
  queue.resize(from);
}

// The batch a frame takes when every queued key is wanted; what it leaves goes to `held`.
void TakeEveryKey(ImVector<ImGuiInputEvent>& queue, ImVector<ImGuiInputEvent>& held) {
  ImVector<ImGuiInputEvent> releases;
  ImVector<ImGuiKey> pressed;
  int kept = 0;
  // Stays at the queue's size unless a mouse button ends the batch early, and then marks the first
  // event left for later.
  int end = queue.Size;
  for (int i = 0; i < queue.Size; ++i) {
    const ImGuiInputEvent& event = queue[i];
    if (event.Type == ImGuiInputEventType_MouseButton) {
      // Compacts in place: kept never passes i, so no unread event is overwritten.
      queue[kept++] = event;
      end = i + 1;
      break;
    }
    if (event.Type == ImGuiInputEventType_Key && !IsModifier(event.Key.Key)) {
      if (event.Key.Down) {
        if (!pressed.contains(event.Key.Key)) pressed.push_back(event.Key.Key);
      } else if (pressed.contains(event.Key.Key)) {
        releases.push_back(event);
        continue;
      }
    }
    queue[kept++] = event;
  }
  ImVector<ImGuiInputEvent> later;
  for (int k = end; k < queue.Size; ++k) later.push_back(queue[k]);
  queue.resize(kept);
  // With A down, A up, click, B down, the queue keeps A down and the click, while A up and then B
  // down are held.
  for (const ImGuiInputEvent& e : releases) held.push_back(e);
  for (const ImGuiInputEvent& e : later) held.push_back(e);
}

}  // namespace

bool IsModifier(ImGuiKey key) {
  return key == ImGuiMod_Ctrl || key == ImGuiMod_Shift || key == ImGuiMod_Alt || key == ImGuiMod_Super ||
         (key >= ImGuiKey_LeftCtrl && key <= ImGuiKey_RightSuper) ||
         (key >= ImGuiKey_ReservedForModCtrl && key <= ImGuiKey_ReservedForModSuper);
}

void TakeEveryQueuedKey() {
  if (ImGui::GetCurrentContext() != nullptr) g_everyKeyFrame = ImGui::GetFrameCount();
}

void HoldBackEarlyModifierRelease() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  // A batch not yet returned blocks a second hold, which would mix the two.
  if (context == nullptr || !g_held.empty()) return;
  ImVector<ImGuiInputEvent>& queue = context->InputEventsQueue;
  ImVector<ImGuiInputEvent> tail;
  bool pressed = false;
  for (int i = 0; i < queue.Size; ++i) {
    const ImGuiInputEvent& event = queue[i];
    if (event.Type != ImGuiInputEventType_Key) continue;
    if (!IsModifier(event.Key.Key)) {
      pressed = pressed || event.Key.Down;
    } else if (pressed && !event.Key.Down) {
      // Ctrl down, S down, Ctrl up, S up is cut before Ctrl up. S up waits too, so the order of
      // events survives.
      HoldFrom(queue, i, tail);
      break;
    }
  }
  // NewFrame has not yet raised the count here, so a claim made in frame 10 covers frames 11 and
  // 12.
  const bool everyKey = g_everyKeyFrame >= ImGui::GetFrameCount() - 1;
  context->IO.ConfigInputTrickleEventQueue = !everyKey;
  if (everyKey) TakeEveryKey(queue, g_held);
  // The tail came after everything TakeEveryKey looked at, so it is held last.
  for (const ImGuiInputEvent& e : tail) g_held.push_back(e);
}

void ReturnHeldInput() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) {
    g_held.clear();
    return;
  }
  // Events that ImGui itself left in the queue are older than the held ones, so appending keeps
  // the order.
  for (const ImGuiInputEvent& event : g_held) context->InputEventsQueue.push_back(event);
  g_held.clear();
}

std::vector<StreamedKey> FrameKeyStream() {
  std::vector<StreamedKey> out;
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return out;
  const ImVector<ImGuiInputEvent>& trail = context->InputEventsTrail;
  // The modifiers as they were before the first event: ImGui queues a modifier only when it
  // changes, so its first event in the trail tells the state before it.
  const ImGuiIO& io = context->IO;
  // These are the states after the frame's events; a modifier without an event in the trail had
  // the same state throughout.
  bool ctrl = io.KeyCtrl, shift = io.KeyShift, alt = io.KeyAlt, super = io.KeySuper;
  bool seen[4] = {false, false, false, false};
  const ImGuiKey mods[4] = {ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiMod_Alt, ImGuiMod_Super};
  bool* state[4] = {&ctrl, &shift, &alt, &super};
  for (const ImGuiInputEvent& e : trail) {
    if (e.Type != ImGuiInputEventType_Key) continue;
    for (int m = 0; m < 4; ++m) {
      if (e.Key.Key == mods[m] && !seen[m]) {
        seen[m] = true;
        *state[m] = !e.Key.Down;
      }
    }
  }
  for (const ImGuiInputEvent& e : trail) {
    if (e.Type == ImGuiInputEventType_Text) {
      StreamedKey k;
      k.kind = StreamedKey::Text;
      k.character = e.Text.Char;
      out.push_back(k);
      continue;
    }
    if (e.Type != ImGuiInputEventType_Key) continue;
    bool isMod = false;
    for (int m = 0; m < 4; ++m) {
      if (e.Key.Key == mods[m]) {
        *state[m] = e.Key.Down;
        isMod = true;
      }
    }
    // The ImGuiMod_ events alone carry the modifier state here; left and right modifier keys and
    // all releases give no entry.
    if (isMod || IsModifier(e.Key.Key) || !e.Key.Down) continue;
    StreamedKey k;
    k.key = e.Key.Key;
    k.event_id = e.EventId;
    k.ctrl = ctrl;
    k.shift = shift;
    k.alt = alt;
    k.super = super;
    out.push_back(k);
  }
  return out;
}

void DropInputTypedDuringDialog() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return;
  // Polling delivers what piled up during the dialog, so the filter below sees it too.
  if (glfwGetCurrentContext() != nullptr) glfwPollEvents();
  ImVector<ImGuiInputEvent>& queue = context->InputEventsQueue;
  int kept = 0;
  for (int i = 0; i < queue.Size; ++i) {
    const ImGuiInputEvent& event = queue[i];
    const bool typed = event.Type == ImGuiInputEventType_Text ||
                       (event.Type == ImGuiInputEventType_Key && event.Key.Down);
    if (!typed) queue[kept++] = event;
  }
  queue.resize(kept);
}

}  // namespace drelk
