// MainLoop's frame: begin a UI frame, build the interface, draw it, take captures from the
// finished back buffer, swap.
#include <GLFW/glfw3.h>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/CommandLineOptions.h"
#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "app/ExitPrompt.h"
#include "editor/EditorService.h"
#include "app/MainLoop.h"
#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "ui/render/OpenGl3Renderer.h"
#include "imgui_internal.h"
#include "lua/CommandRegistry.h"
#include "lua/ScreenRegistry.h"
#include "services/SettingsSync.h"
#include "ui/InputQueue.h"
#include "ui/UiErrorLog.h"
#include "ui/console/ErrorConsole.h"
#include "ui/layout/Layout.h"
#include "ui/workbench/PanelRegistry.h"
#include "ui/capture/PanelCapture.h"
#include "ui/workbench/PluginUiGuard.h"
#include "ui/workbench/WakeHints.h"
#include "ui/capture/Capture.h"
#include "ui/codeedit/CodeEditor.h"
#include "ui/fonts/FontFile.h"

namespace drelk {
namespace {

// A frame that starts this soon after the last one ended is part of a run of frames.
constexpr int64_t kBackToBackNs = 10'000'000;

struct RenderingGuard {
  bool& flag;
  explicit RenderingGuard(bool& f) : flag(f) { flag = true; }
  ~RenderingGuard() { flag = false; }
};

std::string F(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

}  // namespace

void MainLoop::RenderFrame() {
  if (rendering_) return;
  RenderingGuard guard(rendering_);
  // Frames following one another at once are paced by the buffer swap, so each is shown.
  const bool followsFrame = MonotonicNowNs() - lastFrameTime_ < kBackToBackNs;
  if (config_.settingsSync) config_.settingsSync->ApplyAppearanceSettings();
  if (config_.beforeFrame) config_.beforeFrame();

  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  HoldBackEarlyModifierRelease();
  ImGui::NewFrame();
  ReturnHeldInput();
  if (config_.panelCapture) config_.panelCapture->BeginCaptureFrame();
  if (!GImGui->InputEventsQueue.empty()) scheduler_.RequestRedraw();
  if (config_.commands) config_.commands->DispatchShortcuts();
  ErrorConsole* console = config_.errorConsole;
  PanelRegistry* panels = console ? console->registry : nullptr;
  if (console && !ExclusiveScreenActive() && ImGui::IsKeyChordPressed(ImGuiMod_Ctrl | ImGuiMod_Alt | ImGuiKey_E)) {
    // From a maximised main area the chord brings the console back rather than hiding it.
    if (panels && panels->main_area_maximized) {
      panels->main_area_maximized = false;
      console->SetOpen(true);
    } else {
      console->SetOpen(!console->IsOpen());
    }
  }
  if (ImGui::IsKeyPressed(ImGuiKey_F9, false)) screenshotRequested_ = true;
  if (!geometryLogged_) {
    geometryLogged_ = true;
    LogWindowGeometry();
  }
  BuildInterface();
  if (config_.duringFrame) config_.duringFrame();
  ImGui::Render();
  if (UiNeedsAnotherFrame(ImGui::GetCurrentContext())) scheduler_.RequestRedraw();
  // A text's colouring goes on block by block in the frames that follow, not at the idle rate.
  if (CodeEditor::colouring_pending_frame == ImGui::GetFrameCount()) scheduler_.RequestRedraw();

  int width = 0, height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  // A frame that draws what the window already shows is not drawn again, unless its pixels
  // are read (captures, screenshots, the self-test's timing) or the window lost them.
  const bool same = presented_.RecordSame(*ImGui::GetDrawData(), width, height);
  const bool readsPixels = screenshotRequested_ || AlwaysRenders() ||
                           (config_.panelCapture && config_.panelCapture->HasQueuedRequests());
  if (!same || readsPixels || followsFrame) {
    RenderFrameDrawData(width, height);
    if (PanelCapture* capture = config_.panelCapture) {
      capture->ProcessCaptureQueue([&](const PanelRegistry::CaptureRect& rect, bool includeImage) {
        return CapturePanelFromFramebuffer(config_.captureRoot, rect, includeImage, width, height);
      });
      if (capture->HasQueuedRequests()) scheduler_.RequestRedraw();
    }
    TakeScreenshots(width, height);
    glfwSwapBuffers(window_);
  }

  if (framesRendered_++ == 0) {
    LogInfo("plugin startup: first frame shown");
    LogFirstFrameFigures();
  }
  lastFrameTime_ = MonotonicNowNs();
}

bool MainLoop::ExclusiveScreenActive() const { return config_.screens && config_.screens->AnyActive(); }

void MainLoop::BuildInterface() {
  if (ExclusiveScreenActive()) {
    DrawExclusiveScreen();
    return;
  }
  if (config_.layout) {
    // A capture of the editor area must see it, not a maximised tool window over it.
    if (config_.panelCapture && config_.panelCapture->CaptureTargetsMainArea())
      config_.layout->maximizedToolWindow.clear();
    config_.layout->Render(window_);
  }
  if (config_.uiErrors) config_.uiErrors->RenderBadge();
  ErrorConsole* console = config_.errorConsole;
  PanelRegistry* panels = console ? console->registry : nullptr;
  if (console && config_.editor && !(panels && panels->main_area_maximized)) {
    EditorService& editor = *config_.editor;
    const OpenLinkedFile open_file = [&editor](const std::string& path, bool focus) {
      editor.OpenDocument(path, false);
      if (!focus) return;
      if (DocumentRecord* active = editor.ActiveDocument()) active->focusPending = true;
    };
    console->Render(open_file, config_.layout ? config_.layout->bottomNode : 0);
  }
  if (config_.editor) {
    ExitPromptState prompt{exitPromptOpen_, quitRequested_, exitFailed_};
    ExitPrompt::Render(prompt, *config_.editor, config_.recoveryEnabled, config_.restartRequested);
  }
}

void MainLoop::DrawExclusiveScreen() {
  // Nothing of the workbench may stay over the screen that locks it.
  if (GImGui->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, false);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  ImGui::Begin("##exclusive-screen", nullptr, kFlags);
  if (const ScreenEntry* screen = config_.screens->FirstActive(); screen && config_.lua && config_.guard) {
    // Copies: the render function may dispose of its own registration.
    const LuaRef render = screen->render;
    const std::string owner = screen->owner;
    config_.guard->Run(*config_.lua, render, owner, "Exclusive screen");
  }
  ImGui::End();
}

void MainLoop::RepaintFrame() {
  presented_.Forget();
  RenderFrame();
}

// What the start-up cost by the first frame, for the start-up benchmark: the font files
// mapped, how much of them this process has read, and its peak resident size so far.
void MainLoop::LogFirstFrameFigures() {
  unsigned long long peakKib = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) peakKib = std::stoull(line.substr(6));
  const FontFileUse fonts = CurrentFontFileUse();
  char text[256];
  std::snprintf(text, sizeof text, "first frame: font_files=%zu font_bytes_mapped=%llu font_bytes_read=%llu peak_rss_kib=%llu",
                fonts.files, static_cast<unsigned long long>(fonts.mappedBytes),
                static_cast<unsigned long long>(fonts.residentBytes), peakKib);
  LogDebug(text);
}

void MainLoop::TakeScreenshots(int width, int height) {
  if (screenshotRequested_) {
    screenshotRequested_ = false;
    std::string path = CaptureWindow(config_.captureRoot, width, height);
    if (!path.empty()) {
      LogInfoWithFile("window screenshot saved: " + path, path);
      if (config_.onScreenshot) config_.onScreenshot(path, "Screenshot saved", "");
    } else {
      LogError("window screenshot failed");
      if (config_.onScreenshot) config_.onScreenshot("", "Screenshot failed", "");
    }
  }
  // One shot: a repaint the window system asks for can draw a second frame in the same turn.
  if (!options_.shotPath.empty() && frameCounter_ > 29 && !stopAfterFrame_) {
    stopAfterFrame_ = true;
    std::string path = CaptureWindow(options_.shotPath, width, height);
    shotFailed_ = path.empty();
    std::fprintf(stderr, "shot: %s\n", path.empty() ? "FAILED" : path.c_str());
  }
}

void MainLoop::LogWindowGeometry() {
  int w = 0, h = 0, fw = 0, fh = 0, left = 0, top = 0, right = 0, bottom = 0;
  float sx = 0, sy = 0;
  glfwGetWindowSize(window_, &w, &h);
  glfwGetFramebufferSize(window_, &fw, &fh);
  glfwGetWindowContentScale(window_, &sx, &sy);
  glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
  const ImGuiIO& io = ImGui::GetIO();
  LogInfo("geometry: window=" + std::to_string(w) + "x" + std::to_string(h) + " framebuffer=" + std::to_string(fw) +
          "x" + std::to_string(fh) + " contentScale=" + F(sx) + " displaySize=" + F(io.DisplaySize.x) + "x" +
          F(io.DisplaySize.y) + " fbScale=" + F(io.DisplayFramebufferScale.x) + " frame(T,R,B,L)=" +
          std::to_string(top) + "," + std::to_string(right) + "," + std::to_string(bottom) + "," +
          std::to_string(left) + " decorated=" + std::to_string(glfwGetWindowAttrib(window_, GLFW_DECORATED)));
  if (const ImFont* font = io.FontDefault ? io.FontDefault : (io.Fonts->Fonts.Size > 0 ? io.Fonts->Fonts[0] : nullptr))
    LogInfo("font: LegacySize=" + F(font->LegacySize) + " FontSizeBase=" + F(ImGui::GetStyle().FontSizeBase) +
            " currentSize=" + F(ImGui::GetFontSize()));
}

}  // namespace drelk
