#include "platform/x11/GlobalHotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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

GlobalHotkey::Result GlobalHotkey::Register(const std::string& name, std::function<void()> wake) {
  if (display_) return Result::Registered;
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) return Result::NoDisplay;
  keycode_ = XKeysymToKeycode(display, XK_F9);
  const unsigned base = ControlMask | Mod1Mask, numLock = NumLockMask(display);
  const unsigned variants[4] = {base, base | LockMask, base | numLock, base | LockMask | numLock};
  for (int i = 0; i < 4; ++i) modifiers_[i] = variants[i];
  const Window root = DefaultRootWindow(display);
  XSync(display, False);
  g_grabRefused = false;
  auto previous = XSetErrorHandler(RecordGrabError);
  for (unsigned m : modifiers_) XGrabKey(display, static_cast<int>(keycode_), m, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (g_grabRefused || keycode_ == 0) {
    for (unsigned m : modifiers_) XUngrabKey(display, static_cast<int>(keycode_), m, root);
    XCloseDisplay(display);
    return Result::Taken;
  }
  // Held keys then repeat as presses only, without the releases in between.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  XFlush(display);
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  display_ = display;
  wake_ = std::move(wake);
  thread_ = std::thread([this] { Run(); });
  return Result::Registered;
}

void GlobalHotkey::Run() {
  bool down = false;
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress && event.xkey.keycode == keycode_) {
        if (down) continue;  // a repeat of the held key
        down = true;
        presses_.fetch_add(1);
        if (wake_) wake_();
      } else if (event.type == KeyRelease && event.xkey.keycode == keycode_) {
        down = false;
      }
    }
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

GlobalHotkey::~GlobalHotkey() {
  if (!display_) return;
  const uint64_t one = 1;
  ssize_t written = write(stopFd_, &one, sizeof one);  // an eventfd write of 8 bytes does not fail
  (void)written;
  if (thread_.joinable()) thread_.join();
  const Window root = DefaultRootWindow(display_);
  for (unsigned m : modifiers_) XUngrabKey(display_, static_cast<int>(keycode_), m, root);
  XCloseDisplay(display_);
  close(stopFd_);
}

}  // namespace drelk::platform
