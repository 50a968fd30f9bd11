/*
 * Keeps one process-wide composition state that the input-method events change between frames and
 * the text widgets read while drawing. Who draws a composition is settled at its start, from the
 * freshness of the last claim; later change and cancel events answer by that decision until an end
 * or a focus loss resets it. Start, change, cancel and commit events are refused while ImGui wants
 * no text.
 */
#include "platform/x11/ImeHook.h"

#include "imgui.h"

namespace drelk::platform {

namespace {

constexpr size_t kMaxText = 1048576;  // longer compositions and results are ignored

struct ImeState {
  GLFWwindow* window = nullptr;
  std::string text;
  bool active = false;
  bool owned = false;
  int claimFrame = -10;
  int eventFrame = -10;
};

ImeState& State() {
  static ImeState state;
  return state;
}

bool WantsText() { return ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput; }

// A widget claimed the composition in the last frame drawn or the one before; events are
// handled between frames.
bool HostOwns() { return WantsText() && State().claimFrame >= ImGui::GetFrameCount() - 1; }

// Names the next frame, since events come before it begins: one handled after frame 41 stores 42,
// so IsImeComposing stays true through frame 42 even when that event ended the composition.
void StampEvent() {
  if (ImGui::GetCurrentContext()) State().eventFrame = ImGui::GetFrameCount() + 1;
}

void Reset() {
  ImeState& s = State();
  s.active = s.owned = false;
  s.text.clear();
  StampEvent();
}

}  // namespace

void InstallImeHook(bool& installed, GLFWwindow* window) {
  if (installed || !window) return;
  State().window = window;
  installed = true;
}

void RemoveImeHook(bool& installed) {
  if (!installed) return;
  State() = ImeState{};
  installed = false;
}

std::string ImeCompositionText() { return State().text; }

void ClaimImeComposition(bool claim) {
  if (claim && ImGui::GetCurrentContext()) State().claimFrame = ImGui::GetFrameCount();
}

bool IsImeComposing() {
  if (State().active) return true;
  if (!ImGui::GetCurrentContext()) return false;
  return ImGui::GetFrameCount() == State().eventFrame;
}

bool ImeSetContext() { return HostOwns(); }

bool ImeStartComposition() {
  if (!WantsText()) return false;
  ImeState& s = State();
  s.active = true;
  s.owned = HostOwns();
  StampEvent();
  return s.owned;
}

bool ImeCompositionChanged(const std::string& text) {
  if (!WantsText()) return false;
  ImeState& s = State();
  StampEvent();
  if (!s.owned) {
    s.active = !text.empty();
    return false;
  }
  // An oversized composition is treated as an empty one, so nothing stays to draw, yet the event
  // still counts as handled.
  s.text = text.size() <= kMaxText ? text : std::string();
  s.active = !s.text.empty();
  return true;
}

bool ImeCancelComposition() {
  if (!WantsText()) return false;
  ImeState& s = State();
  StampEvent();
  s.text.clear();
  s.active = false;
  return s.owned;
}

bool ImeCommit(const std::string& text) {
  if (!WantsText()) return false;
  ImeState& s = State();
  StampEvent();
  s.text.clear();
  if (text.size() > kMaxText) return s.owned;
  ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
  return true;
}

void ImeEndComposition() { Reset(); }

void ImeFocusLost() { Reset(); }

}  // namespace drelk::platform
