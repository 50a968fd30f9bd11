/*
 * Connects the window to the tray, a global hot key and edge resizing, and brings their events
 * into the frame loop. Install creates the pieces and drops those that cannot work, so the other
 * methods test each pointer before using it. Tray requests and key presses are collected in Tick,
 * which acts on them in the loop, while the wake callback ends the loop's wait for events.
 */
#include "app/WindowIntegration.h"

#include <GLFW/glfw3.h>

#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "imgui.h"
#include "platform/x11/GlobalHotkey.h"
#include "platform/x11/NativeResize.h"
#include "platform/x11/TrayIcon.h"
#include "ui/layout/Layout.h"

namespace drelk {

namespace {

platform::TrayIconImage TrayImage(const DecodedImage& icon) { return {icon.width, icon.height, icon.pixels}; }

// Recurses into `children`, so submenus of any depth keep their nesting.
std::vector<platform::TrayMenuItem> TrayItems(const std::vector<TrayMenuEntry>& entries) {
  std::vector<platform::TrayMenuItem> items;
  items.reserve(entries.size());
  for (const TrayMenuEntry& entry : entries)
    items.push_back({entry.id, entry.label, entry.enabled, entry.checked, TrayItems(entry.children)});
  return items;
}

}  // namespace

// Both are defined here because the header only forward-declares the platform classes, and
// unique_ptr needs the complete types to destroy them.
WindowIntegration::WindowIntegration() = default;
WindowIntegration::~WindowIntegration() { Remove(); }

void WindowIntegration::Install(GLFWwindow* window, const DecodedImage& icon, FrameScheduler& scheduler,
                                std::function<void()> onHotkey, const std::vector<TrayMenuEntry>& trayMenu) {
  window_ = window;
  scheduler_ = &scheduler;
  onHotkey_ = std::move(onHotkey);
  // glfwPostEmptyEvent may be called from any thread, so the tray's thread can use it to wake the
  // loop.
  const auto wake = [] { glfwPostEmptyEvent(); };

  // One thread and connection serve the tray icon and the hot key (Ctrl+Alt+F9, which
  // captures the whole screen into the workspace, also from another window).
  tray_ = std::make_unique<platform::TrayIcon>();
  tray_->SetMenuItems(TrayItems(trayMenu));
  hotkey_ = std::make_unique<platform::GlobalHotkey>();
  // The sharing callbacks keep this raw pointer, so the hot key object must outlive the tray icon
  // that holds them.
  platform::GlobalHotkey* hotkey = hotkey_.get();
  // Written by reference from the registering callback, which therefore has to run before the
  // tray's Install returns.
  bool hotkeyRegistered = false;
  platform::TrayIcon::Sharing sharing{
      [hotkey, &hotkeyRegistered, wake](Display* display) {
        hotkeyRegistered = hotkey->Register(display, wake) == platform::GlobalHotkey::Result::Registered;
      },
      [hotkey](const void* event) { return hotkey->Handle(event); }};
  switch (tray_->Install("", "drelk", TrayImage(icon), wake, std::move(sharing))) {
    case platform::TrayIcon::Result::Docked:
      LogInfo("tray icon installed");
      break;
    case platform::TrayIcon::Result::NoTray:
      // The icon stays ready and docks when a tray starts later.
      LogWarn("tray: system tray dock request failed");
      break;
    case platform::TrayIcon::Result::NoDisplay:
      LogWarn("tray: system tray dock request failed");
      tray_.reset();
      break;
  }
  if (hotkeyRegistered) {
    LogInfo("global hotkey registered: id=1");
  } else {
    LogWarn("global hotkey registration failed (id=1, already taken?)");
    // With the tray object gone nothing serves the hot key. While it exists, the object stays even
    // if unregistered, because the callbacks still point to it.
    if (!tray_) hotkey_.reset();
  }

  resize_ = std::make_unique<platform::NativeResize>();
  FrameScheduler* frames = scheduler_;
  const bool resizes = resize_->Install(
      window, [frames] { LogInfo("resize move loop enter"); frames->RequestRedraw(); },
      [frames] {
        LogInfo("resize move loop exit");
        frames->RequestRedraw();
        // Wakes a loop that may be waiting, so the requested frame is drawn without further input.
        glfwPostEmptyEvent();
      });
  if (resizes)
    LogInfo("native resize installed");
  else
    resize_.reset();
}

bool WindowIntegration::Tick(Layout& layout, bool evaluate) {
  if (tray_) {
    if (tray_->TakeShow()) {
      glfwRestoreWindow(window_);
      glfwShowWindow(window_);
      glfwFocusWindow(window_);
      scheduler_->RequestRedraw();
    }
    // Only sets the close flag; the frame loop decides what a close request leads to.
    if (tray_->TakeQuit()) {
      glfwSetWindowShouldClose(window_, GLFW_TRUE);
      scheduler_->RequestRedraw();
    }
    for (const std::string& id : tray_->TakeCommands()) {
      layout.RunTrayCommand(id, evaluate);
      scheduler_->RequestRedraw();
    }
    // Built after the chosen commands have run, so the menu's enabled and checked marks reflect
    // what they changed.
    tray_->SetMenuItems(TrayItems(layout.BuildTrayMenu(evaluate)));
  }
  // Presses are counted, not merged: two since the last tick run the handler twice.
  if (hotkey_ && onHotkey_)
    for (int presses = hotkey_->TakePresses(); presses > 0; --presses) onHotkey_();
  return resize_ && resize_->Poll();
}

void WindowIntegration::DuringFrame() {
  // An active item, such as a slider being dragged, keeps its own cursor even when the pointer
  // crosses a border band.
  if (!resize_ || ImGui::IsAnyItemActive()) return;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (!ImGui::IsMousePosValid(&mouse)) return;
  using platform::ResizeHit;
  switch (resize_->HitAt(mouse.x, mouse.y)) {
    case ResizeHit::Left:
    case ResizeHit::Right: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
    case ResizeHit::Top:
    case ResizeHit::Bottom: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS); break;
    case ResizeHit::TopLeft:
    case ResizeHit::BottomRight: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE); break;
    case ResizeHit::TopRight:
    case ResizeHit::BottomLeft: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNESW); break;
    case ResizeHit::Inside: break;
  }
}

void WindowIntegration::RefreshTrayIcon(const DecodedImage& icon) {
  if (tray_) tray_->SetIcon(TrayImage(icon));
}

// Repeating the call does no harm: the destructor runs it again after an explicit Remove and finds
// the pointers already null.
void WindowIntegration::Remove() {
  resize_.reset();
  tray_.reset();  // its thread serves the hot key too
  hotkey_.reset();
  onHotkey_ = nullptr;
}

}  // namespace drelk
