#pragma once
// The part of the start that needs no window or GL context, done on a worker while the main
// thread creates them: a settings step the caller names (the workspace's icon colour as its
// settings name it; nothing that writes), then the font catalogue with the default and fallback faces, a
// fresh Lua state, the decoded window icon and libcurl's global set-up with its version text.
// The main thread takes the results after the waits. Only the settings step may log (a corrupt
// settings file), through the thread-safe log.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ui/images/ImageDecode.h"

namespace drelk {

class LuaState;

class StartupWork {
 public:
  struct Inputs {
    std::string programFolder;  // the Lua state's module folders
    std::string iconPath;       // the window icon's image file
    // Runs first; what it touches is the main thread's again after WaitForSettings().
    std::function<void()> settingsStep;
  };

  // Starts the worker. The fallback font locale must already be set.
  explicit StartupWork(Inputs inputs);
  StartupWork(const StartupWork&) = delete;
  StartupWork& operator=(const StartupWork&) = delete;
  ~StartupWork();  // waits for the worker

  // Blocks until the settings step has run (an exception it threw is rethrown once).
  void WaitForSettings();
  // Blocks until the worker is done; later calls return at once.
  void Wait();

  // After Wait(): each result once.
  std::unique_ptr<LuaState> TakeLua();
  // No icon when decoding it failed in a way worth trying again on the main thread.
  std::optional<DecodedImage> TakeIcon();

 private:
  void Run();

  Inputs inputs_;
  std::promise<void> settingsDone_;
  std::future<void> settings_ = settingsDone_.get_future();
  std::unique_ptr<LuaState> lua_;
  std::optional<DecodedImage> icon_;
  std::thread worker_;
};

}  // namespace drelk
