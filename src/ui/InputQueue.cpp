#include "ui/InputQueue.h"

#include <GLFW/glfw3.h>

#include "imgui.h"
#include "imgui_internal.h"

namespace drelk {
namespace {

ImVector<ImGuiInputEvent> g_held;  // main thread only, between the two calls around NewFrame

bool IsModifier(ImGuiKey key) {
  return key == ImGuiMod_Ctrl || key == ImGuiMod_Shift || key == ImGuiMod_Alt || key == ImGuiMod_Super ||
         (key >= ImGuiKey_LeftCtrl && key <= ImGuiKey_RightSuper);
}

}  // namespace

void HoldBackEarlyModifierRelease() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr || !g_held.empty()) return;
  ImVector<ImGuiInputEvent>& queue = context->InputEventsQueue;
  bool pressed = false;
  for (int i = 0; i < queue.Size; ++i) {
    const ImGuiInputEvent& event = queue[i];
    if (event.Type != ImGuiInputEventType_Key) continue;
    if (!IsModifier(event.Key.Key)) {
      pressed = pressed || event.Key.Down;
    } else if (pressed && !event.Key.Down) {
      for (int k = i; k < queue.Size; ++k) g_held.push_back(queue[k]);
      queue.resize(i);
      return;
    }
  }
}

void ReturnHeldInput() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) {
    g_held.clear();
    return;
  }
  for (const ImGuiInputEvent& event : g_held) context->InputEventsQueue.push_back(event);
  g_held.clear();
}

void DropInputTypedDuringDialog() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return;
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
