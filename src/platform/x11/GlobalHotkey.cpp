#include "platform/x11/GlobalHotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace drelk::platform {
namespace {

// Set while Register grabs: Xlib reports a refused grab through the error handler.
bool g_grabRefused = false;
int RecordGrabError(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) g_grabRefused = true;
  return 0;
}

// The modifier bit that Num Lock sets on this server (Mod2 on most), 0 when none does.
unsigned NumLockMask(Display* display) {
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return 0;
  const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
  for (int m = 0; numLock != 0 && m < 8; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[m * map->max_keypermod + k] == numLock) mask = 1u << m;
  XFreeModifiermap(map);
  return mask;
}

}  // namespace

GlobalHotkey::Result GlobalHotkey::Register(Display* display, std::function<void()> wake) {
  if (!display) return Result::NoDisplay;
  const unsigned keycode = XKeysymToKeycode(display, XK_F9);
  const unsigned base = ControlMask | Mod1Mask, numLock = NumLockMask(display);
  const unsigned variants[4] = {base, base | LockMask, base | numLock, base | LockMask | numLock};
  const Window root = DefaultRootWindow(display);
  XSync(display, False);
  g_grabRefused = false;
  auto previous = XSetErrorHandler(RecordGrabError);
  for (unsigned m : variants) XGrabKey(display, static_cast<int>(keycode), m, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (g_grabRefused || keycode == 0) {
    for (unsigned m : variants) XUngrabKey(display, static_cast<int>(keycode), m, root);
    XFlush(display);
    return Result::Taken;
  }
  // Held keys then repeat as presses only, without the releases in between.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  XFlush(display);
  keycode_ = keycode;
  wake_ = std::move(wake);
  return Result::Registered;
}

bool GlobalHotkey::Handle(const void* xevent) {
  const auto& event = *static_cast<const XEvent*>(xevent);
  if (keycode_ == 0 || (event.type != KeyPress && event.type != KeyRelease) || event.xkey.keycode != keycode_)
    return false;
  if (event.type == KeyRelease) {
    down_ = false;
    return true;
  }
  // The key reaches the open tray menu without its modifiers too: that F9 is not the hot key.
  if ((event.xkey.state & (ControlMask | Mod1Mask)) != (ControlMask | Mod1Mask)) return false;
  if (down_) return true;  // a repeat of the held key
  down_ = true;
  presses_.fetch_add(1);
  if (wake_) wake_();
  return true;
}

}  // namespace drelk::platform
