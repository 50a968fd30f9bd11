#pragma once
// The one object the entry routine builds: its run is the whole life of a program window.
#include <string>

#include "app/CommandLineOptions.h"
#include "app/EventBus.h"

namespace drelk {

class Application {
 public:
  explicit Application(CommandLineOptions options);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Returns the process exit code.
  int run();

  const CommandLineOptions& options() const { return options_; }

  // Paths of the run, all UTF-8.
  static std::string ConfigurationFolder();
  std::string WorkspaceText() const;

 private:
  CommandLineOptions options_;
  EventBus eventBus_;
  std::string imguiIniPath_;
  float uiScale_ = 1.0f;
  std::string windowTitle_ = "drelk";
};

}  // namespace drelk
