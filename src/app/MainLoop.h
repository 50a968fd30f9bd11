#pragma once
// The frame loop of a program window: waits for events, ticks the services, renders a frame
// only when the frame scheduler says one is due, and handles the close request.
#include <cstdint>
#include <functional>
#include <string>

#include "ui/render/PresentedFrame.h"

struct GLFWwindow;

namespace drelk {

class CommandRegistry;
class ControlServer;
class EventBus;
class Layout;
class LuaState;
class PanelCapture;
class PluginManager;
class PluginUiGuard;
class PluginChangeWatcher;
class ProcessService;
class ConsoleService;
class EditorService;
class ErrorConsole;
class ScreenRegistry;
class SettingsSync;
class TerminalService;
class UiErrorLog;
class WorkspaceIndex;
class FrameScheduler;
struct CommandLineOptions;

class MainLoop {
 public:
  struct Config {
    std::string captureRoot;  // window screenshots (F9) go here
    // Reports an interactive screenshot: path (empty on failure), title, detail.
    std::function<void(const std::string&, const std::string&, const std::string&)> onScreenshot;
    std::function<void()> beforeFrame;
    UiErrorLog* uiErrors = nullptr;  // draws its badge every frame
    SettingsSync* settingsSync = nullptr;
    CommandRegistry* commands = nullptr;  // runs the commands whose shortcuts were pressed
    PluginManager* plugins = nullptr;     // enablement changes and the deferred activation queue
    PanelCapture* panelCapture = nullptr;  // panel captures read the finished back buffer
    Layout* layout = nullptr;              // the workbench drawn every frame
    ControlServer* control = nullptr;      // its pump serves the queued control calls
    ProcessService* processes = nullptr;   // child process events, delivered once a tick
    TerminalService* terminals = nullptr;  // polled right after the process events
    ConsoleService* console = nullptr;     // a change in its streams asks for a frame
    PluginChangeWatcher* pluginWatcher = nullptr;  // polled each tick unless --no-plugins
    WorkspaceIndex* index = nullptr;  // frames keep coming while a pass runs (its progress)
    // Once a tick: the window's desktop integration; true while it needs the loop to look
    // again soon (a resize follows the pointer).
    std::function<bool()> integrationTick{};
    std::function<void()> duringFrame{};  // inside every frame, after the workbench is drawn
    ErrorConsole* errorConsole = nullptr;  // toggled by Ctrl+Alt+E, drawn after the workbench
    // While a plug-in's screen in it is active, that screen fills the window in place of the
    // workbench, drawn under the guard with the Lua state its render function belongs to.
    ScreenRegistry* screens = nullptr;
    LuaState* lua = nullptr;
    PluginUiGuard* guard = nullptr;
    // Its language services tick once a tick; it opens the console's linked files and log
    // files. Unsaved documents keep the window open behind the exit prompt; with `recoveryEnabled` the recovery file is rewritten twice a
    // second and the prompt offers to keep drafts.
    EditorService* editor = nullptr;
    bool recoveryEnabled = false;
    bool* restartRequested = nullptr;  // the run's flag, cleared when the user stays
  };

  MainLoop(GLFWwindow* window, const CommandLineOptions& options, EventBus& bus, FrameScheduler& scheduler,
           Config config);

  void Run();
  void RenderFrame();
  // A frame drawn in full also when it shows what the window showed: its pixels were lost.
  void RepaintFrame();
  // From the window's iconify callback: asking the window instead costs a round trip to the
  // display server on every turn of the loop.
  void NoteIconified(bool iconified) { iconified_ = iconified; }

  bool shotFailed() const { return shotFailed_; }
  uint64_t framesRendered() const { return framesRendered_; }
  int32_t selftestFrames() const { return selftestFrames_; }
  bool frameDebug() const { return frameDebug_; }

 private:
  // A run whose frames are read (the self-test's timing, a screenshot): every frame is drawn.
  bool AlwaysRenders() const;
  // The services' turn; answers the time it read the clock, which the render decision uses.
  int64_t Tick();
  void CloseCheck();
  void LogFirstFrameFigures();
  void TakeScreenshots(int width, int height);
  // The workbench with its badge, console and exit prompt; or, while one is active, the first
  // active exclusive screen over the whole window.
  void BuildInterface();
  bool ExclusiveScreenActive() const;
  void DrawExclusiveScreen();
  void LogWindowGeometry();
  void FrameStatistics(bool rendered, int64_t now);
  bool InputActive() const;

  GLFWwindow* window_;
  const CommandLineOptions& options_;
  EventBus& bus_;
  FrameScheduler& scheduler_;
  Config config_;

  bool quitRequested_ = false;
  bool exitPromptOpen_ = false;
  bool exitFailed_ = false;  // the prompt's last save left unsaved documents
  bool recoveryWarningShown_ = false;
  bool rendering_ = false;
  bool geometryLogged_ = false;
  bool screenshotRequested_ = false;
  bool shotDelayDone_ = false;
  bool stopAfterFrame_ = false;
  bool processEventsPending_ = false;  // the last dispatch left events: no wait before the next
  bool integrationBusy_ = false;  // a resize follows the pointer: look again soon
  bool iconified_ = false;
  bool shotFailed_ = false;
  PresentedFrame presented_;
  int32_t frameCounter_ = 0;
  int32_t selftestFrames_ = 3;
  uint64_t framesRendered_ = 0;
  int64_t startTime_ = 0;
  int64_t lastFrameTime_ = 0;
  int64_t lastFrameNs_ = 0;  // how long the last drawn frame took
  int64_t nextRecoveryFlush_ = 0;  // also paces the settings poll
  int64_t nextIndexRedraw_ = 0;
  bool indexScanning_ = false;
  int32_t selftestSamples_ = 0;
  double selftestTotalMs_ = 0;
  int32_t selftestIndexingSamples_ = 0;  // the iterations that began while an index pass ran
  double selftestIndexingTotalMs_ = 0;
  bool frameDebug_ = false;
  int64_t nextWatcherPoll_ = 0;  // when the plug-in folder is next due for a look
  int32_t statsScheduled_ = 0;
  int32_t statsIterations_ = 0;
  uint64_t statsRenderedBase_ = 0;
  int64_t statsWindowStart_ = 0;
};

}  // namespace drelk
