#pragma once
// What ties the undecorated window into the desktop in the interactive run: the tray icon
// and its menu, the global hot key and resizing from the window's edges. Each piece the
// desktop cannot give is logged once and left out; the window works without it.
#include <functional>
#include <memory>

#include "ui/images/ImageDecode.h"
#include "ui/layout/TrayMenu.h"

struct GLFWwindow;

namespace drelk {

class FrameScheduler;
class Layout;
namespace platform {
class GlobalHotkey;
class NativeResize;
class TrayIcon;
}  // namespace platform

class WindowIntegration {
 public:
  WindowIntegration();
  ~WindowIntegration();
  WindowIntegration(const WindowIntegration&) = delete;
  WindowIntegration& operator=(const WindowIntegration&) = delete;

  // The tray icon first, then the hot key, then the resize frame. The scheduler hears of
  // resizes; `onHotkey` runs in the frame loop once per press. The icon docks with `trayMenu`
  // as its menu's entries: it takes clicks before the frame loop's first turn hands it any.
  void Install(GLFWwindow* window, const DecodedImage& icon, FrameScheduler& scheduler, std::function<void()> onHotkey,
               const std::vector<TrayMenuEntry>& trayMenu);
  // Once per frame-loop iteration: shows the window or ends the run as the tray asks, runs
  // the entries chosen in its menu and hands it the entries anew (`evaluate`: false while a
  // modal popup or the exclusive screen is up); runs the hot key's presses. True while a
  // resize runs, so that the loop keeps looking at the pointer.
  bool Tick(Layout& layout, bool evaluate);
  // Inside a frame: the resize cursor over the window's border bands.
  void DuringFrame();
  // After the project icon colour changed.
  void RefreshTrayIcon(const DecodedImage& icon);
  // The resize frame, the tray icon and the hot key, in this order; their threads stop.
  void Remove();

 private:
  GLFWwindow* window_ = nullptr;
  FrameScheduler* scheduler_ = nullptr;
  std::function<void()> onHotkey_;
  std::unique_ptr<platform::NativeResize> resize_;
  std::unique_ptr<platform::TrayIcon> tray_;
  std::unique_ptr<platform::GlobalHotkey> hotkey_;
};

}  // namespace drelk
