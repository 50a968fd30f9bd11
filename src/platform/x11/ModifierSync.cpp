#include "platform/x11/ModifierSync.h"

#include <X11/Xlib.h>

#include <map>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace drelk::platform {
namespace {

struct SyncState {
  GLFWwindow* window = nullptr;
  GLFWkeyfun next = nullptr;
  // The keycode that pressed each modifier key the window holds: GLFW gives one key to more
  // than one keycode (AltGr and Alt_R are both its right Alt), and a release must be the press's.
  std::map<int, int> pressedBy;
};

SyncState& State() {
  static SyncState state;
  return state;
}

bool IsGlfwModifier(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
  SyncState& s = State();
  if (IsGlfwModifier(key)) {
    if (action == GLFW_RELEASE)
      s.pressedBy.erase(key);
    else if (action == GLFW_PRESS)
      s.pressedBy[key] = scancode;
  }
  if (s.next != nullptr) s.next(window, key, scancode, action, mods);
}

}  // namespace

void ReleaseModifiersNotHeld(GLFWwindow* window) {
  SyncState& s = State();
  if (window == nullptr) return;
  Display* display = glfwGetX11Display();
  if (display == nullptr) return;
  if (s.window != window) {
    // Presses before this are not known; none is held at the first turn of the loop.
    GLFWkeyfun previous = glfwSetKeyCallback(window, OnKey);
    if (previous != OnKey) s.next = previous;
    s.window = window;
    s.pressedBy.clear();
    return;
  }
  bool held = false;
  for (const auto& [key, code] : s.pressedBy) held = held || glfwGetKey(window, key) == GLFW_PRESS;
  if (!held || XPending(display) > 0) return;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  const Window own = glfwGetX11Window(window);
  bool sent = false;
  for (const auto& [key, code] : s.pressedBy) {
    if (glfwGetKey(window, key) != GLFW_PRESS || code <= 0 || code > 255) continue;
    if ((keys[code / 8] & (1 << (code % 8))) != 0) continue;
    XEvent event{};
    XKeyEvent& release = event.xkey;
    release.type = KeyRelease;
    release.display = display;
    release.window = own;
    release.root = DefaultRootWindow(display);
    release.time = CurrentTime;
    release.same_screen = True;
    release.keycode = static_cast<unsigned int>(code);
    XSendEvent(display, own, False, KeyReleaseMask, &event);
    sent = true;
  }
  if (sent) XFlush(display);
}

}  // namespace drelk::platform
