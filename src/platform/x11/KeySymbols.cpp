#include "platform/x11/KeySymbols.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <set>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include "imgui.h"
#include "imgui_internal.h"

namespace drelk::platform {
namespace {

struct Noted {
  uint32_t event_id = 0;
  bool used = false;
  KeyPressSymbol symbol;
};

struct HookState {
  GLFWkeyfun next = nullptr;
  std::array<Noted, 256> ring;  // the latest presses; a frame takes them long before they wrap
  std::size_t at = 0;
  std::set<int> level3Held;     // keycodes of the third-level keys down now
};

HookState& State() {
  static HookState state;
  return state;
}

bool IsLevel3(KeySym sym) { return sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch; }

KeyPressSymbol Lookup(Display* display, int keycode, int mods) {
  KeyPressSymbol out;
  out.ctrl = (mods & GLFW_MOD_CONTROL) != 0;
  out.alt = (mods & GLFW_MOD_ALT) != 0;
  out.shift = (mods & GLFW_MOD_SHIFT) != 0;
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return out;
  // Ctrl and Alt are left out: they change what the terminal makes of the character, not the
  // character itself, as xterm reads it.
  unsigned int modifiers = static_cast<unsigned int>(state.group & 3) << 13;
  if (out.shift) modifiers |= ShiftMask;
  if ((mods & GLFW_MOD_CAPS_LOCK) != 0) modifiers |= LockMask;
  if ((mods & GLFW_MOD_NUM_LOCK) != 0) modifiers |= XkbKeysymToModifiers(display, XK_Num_Lock);
  if (!State().level3Held.empty()) modifiers |= XkbKeysymToModifiers(display, XK_ISO_Level3_Shift);
  unsigned int consumed = 0;
  KeySym sym = NoSymbol;
  if (!XkbLookupKeySym(display, static_cast<KeyCode>(keycode), modifiers, &consumed, &sym) || sym == NoSymbol)
    return out;
  out.keysym = static_cast<uint32_t>(sym);
  out.dead = sym >= XK_dead_grave && sym <= 0xfe8f;
  if (!out.dead) out.character = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
  return out;
}

void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
  HookState& s = State();
  Display* display = glfwGetX11Display();
  ImGuiContext* context = ImGui::GetCurrentContext();
  const ImU32 firstId = context != nullptr ? context->InputEventsNextEventId : 0;
  if (s.next != nullptr) s.next(window, key, scancode, action, mods);
  if (display == nullptr || context == nullptr || scancode <= 0 || scancode > 255) return;
  if (IsLevel3(XkbKeycodeToKeysym(display, static_cast<KeyCode>(scancode), 0, 0))) {
    if (action == GLFW_RELEASE) s.level3Held.erase(scancode);
    else s.level3Held.insert(scancode);
    return;
  }
  if (action != GLFW_PRESS) return;
  // The key event the UI library queued for this press: the last one since the call.
  const ImVector<ImGuiInputEvent>& queue = context->InputEventsQueue;
  for (int i = queue.Size - 1; i >= 0 && queue[i].EventId >= firstId; --i) {
    const ImGuiInputEvent& e = queue[i];
    if (e.Type != ImGuiInputEventType_Key || !e.Key.Down || (e.Key.Key & ImGuiMod_Mask_) != 0) continue;
    Noted& slot = s.ring[s.at++ % s.ring.size()];
    slot = {e.EventId, true, Lookup(display, scancode, mods)};
    return;
  }
}

}  // namespace

void InstallKeySymbolHook(GLFWwindow* window) {
  if (window == nullptr || glfwGetX11Display() == nullptr) return;
  // The mods then carry Caps Lock and NumLock, which choose the keypad's digits and capitals.
  glfwSetInputMode(window, GLFW_LOCK_KEY_MODS, GLFW_TRUE);
  GLFWkeyfun previous = glfwSetKeyCallback(window, OnKey);
  if (previous != OnKey) State().next = previous;
}

bool KeyPressSymbolFor(uint32_t event_id, KeyPressSymbol& out) {
  for (const Noted& n : State().ring) {
    if (n.used && n.event_id == event_id) {
      out = n.symbol;
      return true;
    }
  }
  return false;
}

}  // namespace drelk::platform
