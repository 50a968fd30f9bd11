#pragma once
// The notification-area icon on X11 and the window integration's thread: a small window docked into the system tray through the
// system-tray protocol, with a popup menu of its own ("Show drelk", the plug-ins' entries,
// "Quit drelk"). A connection and a thread of its own own the icon window and the popup, so
// the menu works while the main thread waits; the thread only queues what the user chose and
// wakes the main thread, which runs it in its frame loop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace drelk::platform {

struct TrayMenuItem {
  std::string id;  // what the frame loop runs; a submenu is never run itself
  std::string label;
  bool enabled = false;
  bool checked = false;
  std::vector<TrayMenuItem> children;
};

struct TrayIconImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom
};

class TrayIcon {
 public:
  enum class Result { Docked, NoTray, NoDisplay };

  TrayIcon();
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // What else the integration thread serves on its connection: `connected` runs once on the
  // caller's thread before the thread starts (also without a tray), `event` on the thread
  // for every event before the tray looks at it (true: taken).
  struct Sharing {
    std::function<void(Display*)> connected;
    std::function<bool(const void* xevent)> event;
  };

  // Opens the integration thread's connection to `display` (empty: $DISPLAY), creates the
  // icon window named `tooltip` and asks the tray to dock it. NoTray: no tray runs now; the
  // icon docks when one starts later. `wake` runs on the thread after each choice.
  Result Install(const std::string& display, const std::string& tooltip, TrayIconImage icon,
                 std::function<void()> wake, Sharing sharing = {});

  // Main thread, any time after Install.
  void SetIcon(TrayIconImage icon);
  void SetMenuItems(std::vector<TrayMenuItem> items);
  std::vector<std::string> TakeCommands();
  bool TakeShow() { return show_.exchange(false); }
  bool TakeQuit() { return quit_.exchange(false); }

  // The rows of the popup for `items`: "Show drelk", a separator, the items, a separator when
  // at least one runnable entry is among them (at any depth), "Quit drelk". Empty labels mark
  // the separators.
  static std::vector<std::string> TopLevelLabels(const std::vector<TrayMenuItem>& items);

  // Where a popup of `width` x `height` goes on a screen of `screenWidth` x `screenHeight`, as
  // the desktop's own menus place theirs: right of and below (`x`, `y`) where it fits there,
  // else its right edge at `leftX` or its bottom at `bottomY`; kept on the screen either way.
  // The menu opens at the pointer (both edges the pointer's), a submenu beside its row (`x` the
  // parent's right edge, `leftX` its left one, `y` and `bottomY` the row's top and bottom), so
  // near the screen's edges neither covers the pointer or the row that opened it.
  struct Placement {
    int x = 0, y = 0;
  };
  static Placement PlacePopup(int x, int y, int leftX, int bottomY, int width, int height, int screenWidth,
                              int screenHeight);

  struct Popup;

 private:
  void Run();
  void Dock();
  void DrawIcon();
  void LoadFont();
  void OpenMenu(int x, int y);
  // The tooltip shows the icon's name while the pointer rests on the icon, as the desktop's
  // notification area does for its icons; it goes when the pointer leaves or a button is pressed.
  void ShowTooltip();
  void HideTooltip();
  void DrawTooltip();
  void CloseMenu();
  void OpenPopup(const std::vector<TrayMenuItem>* items, bool top, int x, int y, int leftX, int bottomY);
  void DrawPopup(Popup& popup);
  void OnPointer(int type, int x, int y, unsigned button);
  void Choose(int command, const TrayMenuItem* item);

  Display* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long selection_ = 0;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::function<void()> wake_;
  Sharing sharing_;
  std::thread thread_;
  int iconWidth_ = 22, iconHeight_ = 22;
  std::string tooltip_;
  unsigned long tooltipWindow_ = 0;
  int pointerX_ = 0, pointerY_ = 0;  // where the pointer entered or last moved over the icon
  int64_t tooltipDueMs_ = -1;        // monotonic time the tooltip shows, -1 when none is pending
  void* font_ = nullptr;  // XFontStruct

  std::mutex mutex_;  // guards what the main thread hands over and takes
  TrayIconImage icon_;
  bool iconChanged_ = false;
  std::vector<TrayMenuItem> items_;
  std::vector<std::string> commands_;
  std::atomic<bool> show_{false}, quit_{false};

  std::vector<TrayMenuItem> menuItems_;  // the copy the open menu shows (tray thread)
  std::vector<std::unique_ptr<Popup>> popups_;  // the open menu and its open submenus
};

}  // namespace drelk::platform
