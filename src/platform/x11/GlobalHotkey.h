#pragma once
// The system-wide hot key Ctrl+Alt+F9 on X11: a passive grab of the key on the root window,
// held by the connection of the window integration's thread (the tray icon's), so that the
// key works while another window has the focus. Presses are counted for the main thread,
// which runs the key's action in its frame loop; the integration thread only wakes that loop.
#include <atomic>
#include <functional>

typedef struct _XDisplay Display;

namespace drelk::platform {

class GlobalHotkey {
 public:
  enum class Result { Registered, Taken, NoDisplay };

  GlobalHotkey() = default;
  GlobalHotkey(const GlobalHotkey&) = delete;
  GlobalHotkey& operator=(const GlobalHotkey&) = delete;

  // Grabs F9 with Control and Alt (also with Caps Lock and Num Lock on) on the root window of
  // `display`, before the thread that reads it starts. Taken: another client holds the key.
  // `wake` runs on that thread after each press. The grab ends with the connection.
  Result Register(Display* display, std::function<void()> wake);

  // The reading thread hands every event here first; true when it was the key's. Key
  // repeats while it is held are not presses.
  bool Handle(const void* xevent);

  // Presses since the last call; main thread.
  int TakePresses() { return presses_.exchange(0); }

 private:
  unsigned keycode_ = 0;
  bool down_ = false;
  std::function<void()> wake_;
  std::atomic<int> presses_{0};
};

}  // namespace drelk::platform
