// The four C exports. Nothing is thrown across them: a failure is a null result.
#include <dlfcn.h>

#include <mutex>
#include <thread>

#include "Gauge.h"

namespace {

struct Handle {
  std::shared_ptr<gauge::State> state;
};

// Keeps the library mapped for the rest of the process from the first open on, so that a host
// unloading it cannot pull the code from under a sampler thread that is still finishing.
void PinModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PinModule), &info) != 0 && info.dli_fname) {
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
  });
}

}  // namespace

extern "C" {

void* sysmon_open() {
  try {
    PinModule();
    auto handle = std::make_unique<Handle>();
    handle->state = std::make_shared<gauge::State>();
    std::thread(gauge::SamplerThread, handle->state).detach();
    return handle.release();
  } catch (...) {
    return nullptr;
  }
}

char* sysmon_snapshot(void* handle) {
  if (!handle) return nullptr;
  try {
    auto& state = *static_cast<Handle*>(handle)->state;
    nlohmann::json copy;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      copy = state.snapshot;
    }
    return gauge::CopyToHeap(copy);
  } catch (...) {
    return nullptr;
  }
}

void sysmon_free(char* text) { std::free(text); }

void sysmon_close(void* handle) {
  if (!handle) return;
  auto* owned = static_cast<Handle*>(handle);
  {
    std::lock_guard<std::mutex> lock(owned->state->mutex);
    owned->state->stop = true;
  }
  owned->state->wake.notify_all();
  delete owned;
}

}  // extern "C"
