#pragma once
// The system-wide hot key Ctrl+Alt+F9 on X11: a passive grab of the key on the root window,
// held by a connection of its own that a thread of its own waits on, so that the key works
// while another window has the focus. Presses are counted for the main thread, which runs
// the key's action in its frame loop; the thread only wakes that loop.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

typedef struct _XDisplay Display;

namespace drelk::platform {

class GlobalHotkey {
 public:
  enum class Result { Registered, Taken, NoDisplay };

  GlobalHotkey() = default;
  ~GlobalHotkey();
  GlobalHotkey(const GlobalHotkey&) = delete;
  GlobalHotkey& operator=(const GlobalHotkey&) = delete;

  // Grabs F9 with Control and Alt (also with Caps Lock and Num Lock on) on the root window of
  // `display` (empty: $DISPLAY). Taken: another client holds the key. Key repeats while it is
  // held are not presses. `wake` runs on the hot key's thread after each press.
  Result Register(const std::string& display, std::function<void()> wake);

  // Presses since the last call; main thread.
  int TakePresses() { return presses_.exchange(0); }

 private:
  void Run();
  Display* display_ = nullptr;
  int stopFd_ = -1;
  unsigned keycode_ = 0;
  unsigned modifiers_[4] = {};
  std::function<void()> wake_;
  std::atomic<int> presses_{0};
  std::thread thread_;
};

}  // namespace drelk::platform
