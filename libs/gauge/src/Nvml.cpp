/*
 * Binds NVIDIA's management library at run time and reads the name, load and memory of each GPU
 * through it. `LoadNvml` must come first and sets `ready` only when sampling can work;
 * `SampleGpus` relies on that flag, and `UnloadNvml` undoes however much of the loading succeeded.
 */
#include "Gauge.h"

#include <dlfcn.h>

#include <cstring>

namespace gauge {
namespace {

template <typename F>
void Resolve(void* module, const char* name, F& slot) {
  // A missing symbol leaves the slot null, which the callers test.
  slot = reinterpret_cast<F>(dlsym(module, name));
}

}  // namespace

void LoadNvml(NvmlBinding& binding) {
  // Through the system's library search only; a machine without the driver has none.
  binding.module = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!binding.module) return;
  Resolve(binding.module, "nvmlInit_v2", binding.init);
  Resolve(binding.module, "nvmlShutdown", binding.shutdown);
  Resolve(binding.module, "nvmlDeviceGetCount_v2", binding.getCount);
  Resolve(binding.module, "nvmlDeviceGetHandleByIndex_v2", binding.getHandleByIndex);
  Resolve(binding.module, "nvmlDeviceGetName", binding.getName);
  Resolve(binding.module, "nvmlDeviceGetUtilizationRates", binding.getUtilization);
  Resolve(binding.module, "nvmlDeviceGetMemoryInfo", binding.getMemory);
  // Only these four are required. Name, utilization and memory are optional, and each is tested
  // before its call.
  if (!binding.init || !binding.shutdown || !binding.getCount || !binding.getHandleByIndex) return;
  binding.ready = binding.init() == 0;
}

nlohmann::json SampleGpus(const NvmlBinding& binding) {
  nlohmann::json gpus = nlohmann::json::array();
  unsigned int count = 0;
  // `ready` is tested first, so a null `getCount` is never called.
  if (!binding.ready || binding.getCount(&count) != 0) return gpus;
  constexpr unsigned int kMaxDevices = 32;
  for (unsigned int i = 0; i < std::min(count, kMaxDevices); ++i) {
    NvmlDevice device = nullptr;
    // A skipped device keeps its number: if device 0 fails, the first entry is for GPU 1.
    if (binding.getHandleByIndex(i, &device) != 0) continue;
    nlohmann::json entry = nlohmann::json::object();
    entry["name"] = "NVIDIA GPU " + std::to_string(i);
    if (binding.getName) {
      char name[128];
      std::memset(name, 0, sizeof name);
      // `strnlen` bounds the name even if the library fills the buffer without a terminator.
      if (binding.getName(device, name, sizeof name) == 0) entry["name"] = std::string(name, strnlen(name, sizeof name));
    }
    if (binding.getUtilization) {
      NvmlUtilization rates{};
      // A failed or out-of-range reading leaves its key out; the GPU is still listed.
      if (binding.getUtilization(device, &rates) == 0 && rates.gpu <= 100) entry["percent"] = rates.gpu;
    }
    if (binding.getMemory) {
      NvmlMemory memory{};
      if (binding.getMemory(device, &memory) == 0 && memory.total != 0 && memory.used <= memory.total) {
        entry["total_bytes"] = memory.total;
        entry["used_bytes"] = memory.used;
      }
    }
    gpus.push_back(std::move(entry));
  }
  return gpus;
}

void UnloadNvml(NvmlBinding& binding) {
  // Shutdown pairs with a successful init and must run before `dlclose` unmaps its code.
  if (binding.ready) binding.shutdown();
  if (binding.module) dlclose(binding.module);
  // Clears the pointers into the closed module, so a second call does nothing.
  binding = NvmlBinding{};
}

}  // namespace gauge
