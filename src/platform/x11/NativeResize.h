#pragma once
// Resizing the undecorated window from its edges and corners. A press of the left button in
// the band along the window's border starts a resize: through the window manager
// (_NET_WM_MOVERESIZE) when one that supports it runs, else by the program itself, which
// follows the pointer until the button is up. The band and the press are taken before Dear
// ImGui sees them, so a press in the band never reaches a widget.
#include <functional>

struct GLFWwindow;

namespace drelk::platform {

// Hit codes of the resize bands; Inside is no band.
enum class ResizeHit {
  Inside = 0, Left = 10, Right = 11, Top = 12, TopLeft = 13, TopRight = 14, Bottom = 15, BottomLeft = 16,
  BottomRight = 17
};

// The band a point falls in for the window rectangle [left, right) x [top, bottom) and band
// width `band`. A point in both the left and the right band (a narrow window) counts as left.
ResizeHit HitTestResizeBorder(int left, int top, int right, int bottom, int band, int x, int y);

// A window manager runs that resizes and maximises windows on request (GLFW's display).
bool WindowManagerRuns();

// Made before the window system starts: when the root's _NET_SUPPORTING_WM_CHECK names a
// window that is gone (a manager that exited left it behind), removes it, so the display reads
// as one without a manager, which it is; GLFW 3.3 aborts on such a property, and also on one
// naming a live window without a property of its own, which is lent away only while GLFW starts
// (WindowSystemReady puts it back). Its connection stays open until it is destroyed, after GLFW has opened its own: a
// server whose last client leaves resets, and GLFW would meet it mid-reset.
class StaleManagerCheck {
 public:
  StaleManagerCheck();
  ~StaleManagerCheck();
  StaleManagerCheck(const StaleManagerCheck&) = delete;
  StaleManagerCheck& operator=(const StaleManagerCheck&) = delete;
  bool cleared() const { return cleared_; }  // the stale property was removed
  // Called once the window library has read the display: a live window's property that was
  // taken away for the library's sake is put back (also done by the destructor).
  void WindowSystemReady();

 private:
  void* display_ = nullptr;  // Display*
  bool cleared_ = false;
  unsigned long lent_ = 0;  // Window whose root property is to be put back
};

// 8 pixels at the given content scale.
int ResizeBorderWidth(float contentScale);

class NativeResize {
 public:
  NativeResize() = default;
  ~NativeResize() { Remove(); }
  NativeResize(const NativeResize&) = delete;
  NativeResize& operator=(const NativeResize&) = delete;

  // Takes the window's button and cursor callbacks in front of the ones set now (Dear ImGui's).
  // `enter` runs when a resize starts, `exit` when its button is up again. False without an
  // X11 window or when another instance holds the hook.
  bool Install(GLFWwindow* window, std::function<void()> enter, std::function<void()> exit);
  // Gives the callbacks back; before Dear ImGui's backend shuts down.
  void Remove();

  // Per frame-loop iteration: ends a window manager's resize once the button is up. True while
  // a resize runs, so the loop keeps looking.
  bool Poll();
  // The band under the cursor (window coordinates), for the cursor shape.
  ResizeHit HitAt(double x, double y) const;
  bool resizing() const { return mode_ != Mode::Idle; }

 private:
  enum class Mode { Idle, Manager, Program };
  static void OnButton(GLFWwindow* window, int button, int action, int mods);
  static void OnCursor(GLFWwindow* window, double x, double y);
  bool Begin(double x, double y);
  void Follow(double x, double y);
  void End();

  GLFWwindow* window_ = nullptr;
  std::function<void()> enter_, exit_;
  void (*previousButton_)(GLFWwindow*, int, int, int) = nullptr;
  void (*previousCursor_)(GLFWwindow*, double, double) = nullptr;
  Mode mode_ = Mode::Idle;
  ResizeHit hit_ = ResizeHit::Inside;
  int startX_ = 0, startY_ = 0;  // the pointer on the screen at the press
  int startLeft_ = 0, startTop_ = 0, startWidth_ = 0, startHeight_ = 0;
};

}  // namespace drelk::platform
