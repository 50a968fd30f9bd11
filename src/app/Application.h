#pragma once
// The one object the entry routine builds: its run is the whole life of a program window.
#include <string>

#include "app/CommandLineOptions.h"
#include "app/ControlTokens.h"
#include "base/EventBus.h"
#include "app/InstanceColors.h"
#include "services/SettingsStore.h"
#include "ui/fonts/FontManager.h"
#include "ui/fonts/IconFont.h"
#include "ui/layout/Layout.h"

namespace drelk {

struct RunState;

class Application {
 public:
  Application(CommandLineOptions options, ControlTokens tokens);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Returns the process exit code. An exception escaping a service is logged, the ordered
  // shutdown still runs, and the result is 1.
  int run();

  const CommandLineOptions& options() const { return options_; }
  EventBus& eventBus() { return eventBus_; }
  SettingsStore& settings() { return settings_; }

  static std::string ConfigurationFolder();
  std::string WorkspaceText() const;

 private:
  int RunSteps(RunState& state);
  int RunPluginCapture(RunState& state);
  void OrderedShutdown(RunState& state);
  // Not a self-test, capture or chosen-plug-in run: the one kind that keeps editor recovery.
  bool NormalRun() const;

  CommandLineOptions options_;
  ControlTokens tokens_;
  EventBus eventBus_;
  SettingsStore settings_;
  Layout layout_;
  std::string imguiIniPath_;
  float uiScale_ = 1.0f;
  bool restartRequested_ = false;
  std::string windowTitle_ = "drelk";
  InstanceColorReservation instanceColor_;
  FontManager fonts_;
  IconFont iconFont_;
};

}  // namespace drelk
