#pragma once
// Loads the GL library, Mesa's vendor library and its driver module on a thread of its own
// while the main thread brings up the window system, so that their relocation (the bulk of
// making the first GL context, with the driver's compiler back end in it) is done by the time
// the context asks for them. Only a warm-up: the context loads what it needs itself either way,
// and a machine whose GL comes from elsewhere is left alone.
#include <atomic>
#include <thread>

namespace drelk::platform {

class GraphicsDriverPreload {
 public:
  // Starts the loading thread unless the environment steers the GL libraries elsewhere.
  GraphicsDriverPreload();
  GraphicsDriverPreload(const GraphicsDriverPreload&) = delete;
  GraphicsDriverPreload& operator=(const GraphicsDriverPreload&) = delete;
  ~GraphicsDriverPreload();  // Finish()

  // The window system's own libraries are loaded: the thread may start at once (it also
  // starts by itself once it sees them loaded, or after a short wait).
  void WindowSystemReady();
  // Waits for the thread and drops its references: whatever the context loaded stays. A
  // thread still waiting to start then loads nothing.
  void Finish();

 private:
  void Run();

  std::atomic<bool> windowSystemReady_{false};
  std::atomic<bool> finishing_{false};
  void* dispatch_ = nullptr;
  void* vendor_ = nullptr;
  void* driver_ = nullptr;
  std::thread worker_;
};

// Whether the Mesa libraries are worth loading ahead here, from the environment alone.
bool MesaGlExpected();

}  // namespace drelk::platform
