/*
 * Hit-tests the window's border, turns a left press there into a resize, and removes a stale
 * window-manager property before GLFW starts. The static callbacks reach the one hooked instance
 * through g_hooked; Begin records the window's rectangle and the pointer, then picks who drives
 * the resize. The program's own resize advances in OnCursor and ends in OnButton, while Poll
 * watches the button during a window manager's. The manager's check window is read under a
 * temporary error handler, as it may have vanished.
 */
#include "platform/x11/NativeResize.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace drelk::platform {

namespace {

NativeResize* g_hooked = nullptr;  // one window per process carries the hook
constexpr int kMinWidth = 200, kMinHeight = 120;

bool g_badWindow = false;
// Xlib's default handler ends the process on a protocol error; while this one is set, errors are
// swallowed and only BadWindow is noted. Handler and flag are process-wide, so it is set just
// around a few requests.
int RecordBadWindow(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow) g_badWindow = true;
  return 0;
}

// The first value of a window property of type `type`, 0 when it has none.
unsigned long FirstOf(Display* display, Window window, Atom property, Atom type, std::vector<unsigned long>* all = nullptr) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) !=
          Success ||
      !data)
    return 0;
  // Xlib returns format 32 data as an array of C longs, whatever the size of a long, hence the
  // type here. A missing property or one of another type yields 0, and a failed read leaves `all`
  // as it was.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  if (all) all->assign(values, values + count);
  const unsigned long first = count > 0 && format == 32 ? values[0] : 0;
  XFree(data);
  return first;
}

// The window that `manager`'s own check property names, 0 when it has none or is gone;
// `gone` tells the two apart (the window no longer exists).
Window CheckWindowOf(Display* display, Window manager, Atom check, bool* gone = nullptr) {
  // This first XSync delivers the errors of earlier requests to the handler they belong to; the
  // one after the read makes sure that its BadWindow has arrived before the old handler returns.
  XSync(display, False);
  g_badWindow = false;
  auto previous = XSetErrorHandler(RecordBadWindow);
  const Window self = FirstOf(display, manager, check, XA_WINDOW);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (gone) *gone = g_badWindow;
  return g_badWindow ? 0 : self;
}

// True when a running window manager runs resizes on request: its check window names
// itself (a manager that exited leaves its root properties behind) and _NET_SUPPORTED lists
// _NET_WM_MOVERESIZE.
bool ManagerResizes(Display* display) {
  const Window root = DefaultRootWindow(display);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Window manager = FirstOf(display, root, check, XA_WINDOW);
  if (manager == 0 || CheckWindowOf(display, manager, check) != manager) return false;
  std::vector<unsigned long> supported;
  FirstOf(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, &supported);
  const Atom moveResize = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  return std::find(supported.begin(), supported.end(), moveResize) != supported.end();
}

// _NET_WM_MOVERESIZE directions.
long Direction(ResizeHit hit) {
  switch (hit) {
    case ResizeHit::TopLeft: return 0;
    case ResizeHit::Top: return 1;
    case ResizeHit::TopRight: return 2;
    case ResizeHit::Right: return 3;
    case ResizeHit::BottomRight: return 4;
    case ResizeHit::Bottom: return 5;
    case ResizeHit::BottomLeft: return 6;
    default: return 7;
  }
}

}  // namespace

StaleManagerCheck::StaleManagerCheck() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  display_ = display;
  // Under a server grab, so that a manager starting meanwhile keeps the property it sets.
  XGrabServer(display);
  const Window root = DefaultRootWindow(display);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Window manager = FirstOf(display, root, check, XA_WINDOW);
  // Only a window that is gone marks a manager that exited. A live one without a property of
  // its own (a manager still setting itself up) trips the window library the same way, so the
  // root's property is taken away only until the library has read the display, then put back:
  // every later client still sees the manager.
  bool gone = false;
  const Window self = manager != 0 ? CheckWindowOf(display, manager, check, &gone) : 0;
  cleared_ = gone;
  // A gone window loses the root's property for good. A live one without a property of its own is
  // remembered in lent_ for WindowSystemReady. One whose property names any window leaves self
  // nonzero, and the root's property stays as it is.
  if (manager != 0 && self == 0) {
    if (!gone) lent_ = manager;
    XDeleteProperty(display, root, check);
  }
  // The XSync returns only after the server has processed the ungrab, so the grab cannot hold up
  // the connection that GLFW opens next.
  XUngrabServer(display);
  XSync(display, False);
}

void StaleManagerCheck::WindowSystemReady() {
  // Nothing was lent, or it was given back already: lent_ is zeroed at the end, so the
  // destructor's call after an explicit one does nothing.
  if (display_ == nullptr || lent_ == 0) return;
  auto* display = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(display);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  XGrabServer(display);
  // Put back unless a manager has set its own meanwhile or the window has gone.
  XSync(display, False);
  g_badWindow = false;
  auto previous = XSetErrorHandler(RecordBadWindow);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, static_cast<Window>(lent_), &attributes);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (!g_badWindow && FirstOf(display, root, check, XA_WINDOW) == 0) {
    const Window window = static_cast<Window>(lent_);
    XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&window),
                    1);
  }
  XUngrabServer(display);
  XSync(display, False);
  lent_ = 0;
}

StaleManagerCheck::~StaleManagerCheck() {
  WindowSystemReady();
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

bool WindowManagerRuns() {
  Display* display = glfwGetX11Display();
  return display && ManagerResizes(display);
}

ResizeHit HitTestResizeBorder(int left, int top, int right, int bottom, int band, int x, int y) {
  // Each band is bounded on its inner side only, so points beyond the window count too. In an 800
  // by 600 window at 0,0 with a band of 8, the point 795,595 sets r and b; it falls through the
  // other tests to the last `if (b)`, which therefore means the bottom right corner.
  const bool l = x < left + band, r = x >= right - band, t = y < top + band, b = y >= bottom - band;
  if (t && l) return ResizeHit::TopLeft;
  if (t && r) return ResizeHit::TopRight;
  if (b && l) return ResizeHit::BottomLeft;
  if (t) return ResizeHit::Top;
  if (b && !l && !r) return ResizeHit::Bottom;
  if (l) return ResizeHit::Left;
  if (r && !b) return ResizeHit::Right;
  if (b) return ResizeHit::BottomRight;
  return ResizeHit::Inside;
}

int ResizeBorderWidth(float contentScale) {
  // A scale of 1.5 gives 12; one of 0 or less counts as 1 and gives 8. The band is never thinner
  // than 1 pixel.
  return std::max(1, static_cast<int>(std::lround(8.0f * (contentScale > 0 ? contentScale : 1.0f))));
}

bool NativeResize::Install(GLFWwindow* window, std::function<void()> enter, std::function<void()> exit) {
  // The static callbacks find their instance only through g_hooked, so a second one is refused
  // until the first is removed.
  if (window_ || !window || g_hooked || glfwGetX11Window(window) == None) return false;
  window_ = window;
  enter_ = std::move(enter);
  exit_ = std::move(exit);
  g_hooked = this;
  previousButton_ = glfwSetMouseButtonCallback(window, &OnButton);
  previousCursor_ = glfwSetCursorPosCallback(window, &OnCursor);
  return true;
}

void NativeResize::Remove() {
  if (!window_) return;
  // Runs while exit_ is still set, so a resize cut short by the removal still gets its exit call.
  if (mode_ != Mode::Idle) End();
  glfwSetMouseButtonCallback(window_, previousButton_);
  glfwSetCursorPosCallback(window_, previousCursor_);
  window_ = nullptr;
  enter_ = exit_ = nullptr;
  g_hooked = nullptr;
}

ResizeHit NativeResize::HitAt(double x, double y) const {
  if (!window_ || glfwGetWindowAttrib(window_, GLFW_MAXIMIZED)) return ResizeHit::Inside;
  int width = 0, height = 0;
  glfwGetWindowSize(window_, &width, &height);
  float scale = 1;
  glfwGetWindowContentScale(window_, &scale, nullptr);
  // Rounding down keeps a cursor at -0.5 outside the window as -1, where a plain cast would make
  // it 0.
  return HitTestResizeBorder(0, 0, width, height, ResizeBorderWidth(scale), static_cast<int>(std::floor(x)),
                             static_cast<int>(std::floor(y)));
}

void NativeResize::OnButton(GLFWwindow* window, int button, int action, int mods) {
  NativeResize* self = g_hooked;
  if (self && self->window_ == window && button == GLFW_MOUSE_BUTTON_LEFT) {
    // The press that starts a resize and a release that arrives while one runs are kept from the
    // previous callback; the other buttons pass on even during a resize.
    if (action == GLFW_PRESS && self->mode_ == Mode::Idle) {
      double x = 0, y = 0;
      glfwGetCursorPos(window, &x, &y);
      if (self->Begin(x, y)) return;
    } else if (action == GLFW_RELEASE && self->mode_ != Mode::Idle) {
      self->End();
      return;
    }
  }
  if (self && self->previousButton_) self->previousButton_(window, button, action, mods);
}

void NativeResize::OnCursor(GLFWwindow* window, double x, double y) {
  NativeResize* self = g_hooked;
  if (self && self->window_ == window && self->mode_ == Mode::Program) {
    self->Follow(x, y);
    return;
  }
  if (self && self->previousCursor_) self->previousCursor_(window, x, y);
}

bool NativeResize::Begin(double x, double y) {
  hit_ = HitAt(x, y);
  if (hit_ == ResizeHit::Inside) return false;
  // The start is kept in screen coordinates, because the cursor's window coordinates shift as soon
  // as the window's left or top edge moves.
  glfwGetWindowPos(window_, &startLeft_, &startTop_);
  glfwGetWindowSize(window_, &startWidth_, &startHeight_);
  startX_ = startLeft_ + static_cast<int>(std::floor(x));
  startY_ = startTop_ + static_cast<int>(std::floor(y));
  Display* display = glfwGetX11Display();
  if (display && ManagerResizes(display)) {
    // The press's implicit grab would keep the pointer from the window manager.
    XUngrabPointer(display, CurrentTime);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = glfwGetX11Window(window_);
    event.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = startX_;
    event.xclient.data.l[1] = startY_;
    event.xclient.data.l[2] = Direction(hit_);
    event.xclient.data.l[3] = Button1;
    event.xclient.data.l[4] = 1;  // a normal application asks
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    mode_ = Mode::Manager;
  } else {
    mode_ = Mode::Program;
  }
  if (enter_) enter_();
  return true;
}

void NativeResize::Follow(double x, double y) {
  int left = 0, top = 0;
  glfwGetWindowPos(window_, &left, &top);
  const int dx = left + static_cast<int>(std::floor(x)) - startX_;
  const int dy = top + static_cast<int>(std::floor(y)) - startY_;
  // Worked out from the rectangle at the press each time, not from the current one, so steps
  // clamped at the minimum size do not add up.
  int newLeft = startLeft_, newTop = startTop_, newWidth = startWidth_, newHeight = startHeight_;
  const bool moveLeft = hit_ == ResizeHit::Left || hit_ == ResizeHit::TopLeft || hit_ == ResizeHit::BottomLeft;
  const bool moveRight = hit_ == ResizeHit::Right || hit_ == ResizeHit::TopRight || hit_ == ResizeHit::BottomRight;
  const bool moveTop = hit_ == ResizeHit::Top || hit_ == ResizeHit::TopLeft || hit_ == ResizeHit::TopRight;
  const bool moveBottom = hit_ == ResizeHit::Bottom || hit_ == ResizeHit::BottomLeft || hit_ == ResizeHit::BottomRight;
  // The edge opposite the dragged one stays where it is, also at the smallest size.
  if (moveRight) newWidth = std::max(kMinWidth, startWidth_ + dx);
  if (moveBottom) newHeight = std::max(kMinHeight, startHeight_ + dy);
  // Dragging the left edge of a window at 100, 800 wide, by 650 to the right gives max(200, 150) =
  // 200 for the width and 100 + 800 - 200 = 700 for the left, so the right edge stays at 900.
  if (moveLeft) {
    newWidth = std::max(kMinWidth, startWidth_ - dx);
    newLeft = startLeft_ + startWidth_ - newWidth;
  }
  if (moveTop) {
    newHeight = std::max(kMinHeight, startHeight_ - dy);
    newTop = startTop_ + startHeight_ - newHeight;
  }
  if (newLeft != left || newTop != top) glfwSetWindowPos(window_, newLeft, newTop);
  glfwSetWindowSize(window_, newWidth, newHeight);
}

bool NativeResize::Poll() {
  // In program mode the release comes through OnButton. A manager's grab can keep it from this
  // window, so here the button is read from the server; a failed query ends the resize as well, so
  // the mode cannot stick.
  if (mode_ != Mode::Manager) return mode_ != Mode::Idle;
  Display* display = glfwGetX11Display();
  Window rootReturn = 0, childReturn = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!display || !XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &childReturn, &rx, &ry, &wx, &wy,
                                 &mask) ||
      !(mask & Button1Mask))
    End();
  return mode_ != Mode::Idle;
}

void NativeResize::End() {
  // Idle is set before the callback, so exit_ finds resizing() false.
  mode_ = Mode::Idle;
  hit_ = ResizeHit::Inside;
  if (exit_) exit_();
}

}  // namespace drelk::platform
