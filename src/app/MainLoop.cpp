#include "app/MainLoop.h"

#include <GLFW/glfw3.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/CommandLineOptions.h"
#include "base/EventBus.h"
#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "code/WorkspaceIndex.h"
#include "editor/EditorService.h"
#include "imgui.h"
#include "lua/PluginManager.h"
#include "platform/TerminationSignals.h"
#include "platform/x11/ModifierSync.h"
#include "services/ControlServer.h"
#include "services/ProcessService.h"
#include "services/ConsoleService.h"
#include "services/SettingsSync.h"
#include "services/TerminalService.h"
#include "ui/InputQueue.h"
#include "ui/layout/Layout.h"
#include "ui/workbench/PluginChangeWatcher.h"
#include "ui/codeedit/CodeEditor.h"
#include "ui/workbench/WakeHints.h"
#include "imgui_internal.h"

namespace drelk {

namespace {

// The editor's own workspace search or a client's is still working.
bool WorkspaceSearchesRunning(EditorService& editor) {
  if (editor.workspaceSearch.Status().running) return true;
  for (const auto& [key, client] : editor.searchClients)
    if (const std::shared_ptr<WorkspaceSearch> search = client.lock(); search && search->Status().running) return true;
  return false;
}

// An idle frame due in the last few milliseconds before the caret drawn last turns on waits
// for that moment, so one frame serves both and the caret's state in it does not depend on
// how long the frame before took.
int64_t CoalesceWithCaret(int64_t deadline) {
  constexpr int64_t kCoalesceNs = 5'000'000;
  const ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (deadline == kNoDeadline || !ctx || CodeEditor::drawn_caret_frame != ctx->FrameCount) return deadline;
  const int64_t systemNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const auto shownNs = static_cast<int64_t>(CodeEditor::drawn_caret_epoch_ms + CodeEditor::kCaretHiddenMs + 1) * 1'000'000;
  const int64_t shown = MonotonicNowNs() + (shownNs - systemNs);
  return deadline < shown && shown - deadline <= kCoalesceNs ? shown : deadline;
}

}  // namespace

MainLoop::MainLoop(GLFWwindow* window, const CommandLineOptions& options, EventBus& bus, FrameScheduler& scheduler,
                   Config config)
    : window_(window), options_(options), bus_(bus), scheduler_(scheduler), config_(std::move(config)) {
  if (const char* frames = std::getenv("DRELK_SELFTEST_FRAMES")) {
    int n = std::atoi(frames);
    if (n > 0) selftestFrames_ = n;
  }
  if (const char* debug = std::getenv("DRELK_FRAME_DEBUG")) frameDebug_ = debug[0] != '0';
  startTime_ = lastFrameTime_ = nextRecoveryFlush_ = statsWindowStart_ = MonotonicNowNs();
  iconified_ = glfwGetWindowAttrib(window_, GLFW_ICONIFIED) != 0;
}

bool MainLoop::InputActive() const {
  if (!ImGui::GetCurrentContext()) return false;
  for (int b = 0; b < 5; ++b)
    if (ImGui::IsMouseDown(b)) return true;
  // A held key repeats, so it needs frames; a held modifier alone changes nothing until an
  // event comes. A window manager's Alt+F4 or Alt+Tab grabs the keyboard and the window never
  // sees Alt go up: counted, it kept the loop drawing every turn until Alt was pressed again.
  // The Ctrl+Tab window list still shows and fades in while Ctrl is held.
  if (GImGui->NavWindowingTarget != nullptr) return true;
  for (int k = ImGuiKey_NamedKey_BEGIN; k < ImGuiKey_NamedKey_END; ++k)
    if (!IsModifier(static_cast<ImGuiKey>(k)) && ImGui::IsKeyDown(static_cast<ImGuiKey>(k))) return true;
  return !GImGui->InputEventsQueue.empty();
}

bool MainLoop::AlwaysRenders() const {
  return options_.selftest || !options_.shotPath.empty() || !options_.shotPopup.empty();
}

void MainLoop::Run() {
  const bool alwaysRender = AlwaysRenders();
  const int64_t shotDeadline = startTime_ + static_cast<int64_t>(options_.shotDelayMs) * 1'000'000;
  statsRenderedBase_ = framesRendered_;

  while (!quitRequested_) {
    const int64_t now = MonotonicNowNs();
    const bool indexing = options_.selftest && config_.index && config_.index->Status().scanning;
    scheduler_.ClearWakePending();
    // Alt left held by a window manager's chord is let go before the next key comes.
    platform::ReleaseModifiersNotHeld(window_);
    const bool minimised = iconified_;
    // The time the interface needs a frame without input (caret blink, hover delay),
    // counted from the last frame so an idle wake does not push it away.
    const int64_t frameDeadline = CoalesceWithCaret(NextUiWakeDeadline(ImGui::GetCurrentContext(), lastFrameTime_));
    int64_t wakeDeadline = kNoDeadline;
    if (config_.layout)
      if (auto due = config_.layout->NextSaveDeadline()) wakeDeadline = *due;
    if (options_.shotDelayMs > 0 && !shotDelayDone_) wakeDeadline = std::min(wakeDeadline, shotDeadline);
    // The plug-in folder is looked at once a second, also while nothing else wakes the loop.
    if (config_.pluginWatcher && nextWatcherPoll_ > 0) wakeDeadline = std::min(wakeDeadline, nextWatcherPoll_);
    if (processEventsPending_) wakeDeadline = now;
    if (integrationBusy_) wakeDeadline = std::min(wakeDeadline, now + 20'000'000);
    // Background analysis, clangd and workspace searches answer without input: look for
    // their results soon.
    if (config_.editor && (config_.editor->LanguageWorkPending() || WorkspaceSearchesRunning(*config_.editor)))
      wakeDeadline = std::min(wakeDeadline, now + 50'000'000);
    const double wait = scheduler_.WaitSeconds(now, InputActive(), frameDeadline, wakeDeadline, !minimised);
    if (!alwaysRender && wait > 0)
      glfwWaitEventsTimeout(wait);
    else
      glfwPollEvents();

    const int64_t tickTime = Tick();

    if (options_.shotDelayMs > 0 && !shotDelayDone_ && MonotonicNowNs() >= shotDeadline) {
      screenshotRequested_ = shotDelayDone_ = true;
      scheduler_.RequestRedraw();
    }

    bool rendered = false;
    if (alwaysRender) {
      RenderFrame();
      rendered = true;
    } else if (iconified_) {
      scheduler_.ConsumeRedraw();
    } else if (scheduler_.ShouldRender(tickTime, InputActive(), frameDeadline) ||
               scheduler_.OutputRedrawDue(tickTime, processEventsPending_, lastFrameTime_, lastFrameNs_)) {
      scheduler_.ConsumeRedraw();
      const int64_t frameStart = MonotonicNowNs();
      RenderFrame();
      lastFrameNs_ = MonotonicNowNs() - frameStart;
      rendered = true;
    }

    CloseCheck();
    if (stopAfterFrame_) break;
    if (options_.selftest) {
      const double elapsedMs = static_cast<double>(MonotonicNowNs() - now) / 1e6;
      ++selftestSamples_;
      selftestTotalMs_ += elapsedMs;
      if (indexing) {
        ++selftestIndexingSamples_;
        selftestIndexingTotalMs_ += elapsedMs;
      }
      if (++frameCounter_ >= selftestFrames_) break;
    }
    if (!options_.shotPath.empty()) ++frameCounter_;
    if (frameDebug_) FrameStatistics(rendered, now);
  }

  if (options_.selftest && selftestSamples_ > 0) {
    char line[256];
    const double indexingAverage =
        selftestIndexingSamples_ > 0 ? selftestIndexingTotalMs_ / selftestIndexingSamples_ : 0.0;
    std::snprintf(line, sizeof line, "selftest frames=%d average_ms=%f indexing_frames=%d indexing_average_ms=%f",
                  selftestSamples_, selftestTotalMs_ / selftestSamples_, selftestIndexingSamples_, indexingAverage);
    LogInfo(line);
  }
}

int64_t MainLoop::Tick() {
  if (config_.plugins) {
    if (config_.plugins->ApplyPendingChanges()) scheduler_.RequestRedraw();
    if (config_.plugins->PumpActivationQueue(framesRendered_)) scheduler_.RequestRedraw();
  }
  if (config_.console && config_.console->TakeChanged()) scheduler_.RequestRedraw();
  // Calls left in the queue are served on the next frame, without waiting for input.
  const int served = config_.control ? config_.control->Pump() : 0;
  if (served > 0) scheduler_.RequestRedraw();
  const int64_t tickTime = MonotonicNowNs();
  if (config_.index) {
    // A pass's progress is drawn a few times a second, not on every turn of the loop, and once
    // more when the pass ends.
    const bool scanning = config_.index->Status().scanning;
    if ((scanning && tickTime >= nextIndexRedraw_) || (indexScanning_ && !scanning)) {
      scheduler_.RequestRedraw();
      nextIndexRedraw_ = tickTime + 250'000'000;
    }
    indexScanning_ = scanning;
  }
  if (config_.layout) config_.layout->FlushRatios(tickTime);  // saves due region widths
  if (tickTime >= nextRecoveryFlush_) {
    nextRecoveryFlush_ = tickTime + 500'000'000;
    if (config_.recoveryEnabled && config_.editor) {
      const bool saved = config_.editor->TickRecovery();
      if (!saved && !recoveryWarningShown_) LogWarn("Editor recovery cache could not be written.");
      recoveryWarningShown_ = !saved;
    }
    if (config_.settingsSync && config_.settingsSync->PollFiles()) scheduler_.RequestRedraw();
  }
  bus_.Publish("drelk.tick", nullptr);
  // The services polled after the tick event come with their own work; whatever they
  // publish asks for a frame.
  const uint64_t published = bus_.PublishCount();
  bool processEvents = false;
  if (config_.processes) {
    const DispatchBudget budget{262144, 256, 2000};
    bool more = false;
    processEvents = config_.processes->Dispatch(budget, &more) > 0;
    processEventsPending_ = more;
    // While output keeps coming its frames are paced, and the turns between them take it in.
    if (processEvents || more) scheduler_.RequestOutputRedraw();
  }
  if (config_.terminals) config_.terminals->Poll();
  if (config_.editor && config_.editor->TickLanguageServices()) scheduler_.RequestRedraw();
  if (config_.pluginWatcher && config_.plugins && !options_.noPlugins) {
    const int64_t now = MonotonicNowNs();
    nextWatcherPoll_ = now + 1'000'000'000;
    if (config_.pluginWatcher->Poll(now)) {
      config_.plugins->Reload();
      scheduler_.RequestRedraw();
    }
  }
  integrationBusy_ = config_.integrationTick && config_.integrationTick();
  if (served > 3) scheduler_.RequestRedraw();
  if (bus_.PublishCount() != published) scheduler_.RequestRedraw();
  return tickTime;
}

void MainLoop::CloseCheck() {
  // The session is ending: unsaved work goes to the recovery file in the shutdown, and no
  // prompt would be answered.
  if (const int signal = platform::TerminationSignal(); signal != 0) {
    LogInfo(std::string("Termination signal ") + std::to_string(signal) + " received; shutting down.");
    quitRequested_ = true;
    return;
  }
  if (!glfwWindowShouldClose(window_)) return;
  glfwSetWindowShouldClose(window_, GLFW_FALSE);
  if (config_.editor && config_.editor->HasUnsavedChanges()) {
    // The prompt drawn by the next frame decides.
    if (!exitPromptOpen_) {
      exitPromptOpen_ = true;
      scheduler_.RequestRedraw();
    }
    return;
  }
  quitRequested_ = true;
}

void MainLoop::FrameStatistics(bool rendered, int64_t now) {
  ++statsIterations_;
  if (rendered) ++statsScheduled_;
  if (now - statsWindowStart_ < 1'000'000'000) return;
  const ImGuiContext* ctx = ImGui::GetCurrentContext();
  std::fprintf(stderr,
               "frame scheduler: rendered=%llu scheduled=%d iterations=%d/s input_active=%d animation_active=%d "
               "active_id=%u text_input=%d\n",
               static_cast<unsigned long long>(framesRendered_ - statsRenderedBase_), statsScheduled_,
               statsIterations_, InputActive() ? 1 : 0, scheduler_.HasAnimations(now) ? 1 : 0,
               ctx ? static_cast<unsigned>(ctx->ActiveId) : 0u, ctx && ImGui::GetIO().WantTextInput ? 1 : 0);
  // A whole text's colouring that ended since the last line.
  if (CodeEditor::last_full_colouring_lines > 0) {
    std::fprintf(stderr, "colouring: lines=%d ms=%.1f\n", CodeEditor::last_full_colouring_lines,
                 CodeEditor::last_full_colouring_ms);
    CodeEditor::last_full_colouring_lines = 0;
  }
  statsRenderedBase_ = framesRendered_;
  statsScheduled_ = statsIterations_ = 0;
  statsWindowStart_ = now;
}

}  // namespace drelk
