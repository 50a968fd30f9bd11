// The system monitor's sampler: one detached thread per handle publishes a whole JSON sample
// about once a second; GPU figures come from the vendor's management library, loaded at run
// time when it is there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace gauge {

// Shared by a handle and its sampler thread; whichever lets go last destroys it.
struct State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  nlohmann::json snapshot = nlohmann::json{{"ready", false}, {"gpus", nlohmann::json::array()}};
};

// The management library's entry points (status 0 is success).
using NvmlStatus = int;
struct NvmlUtilization {
  unsigned int gpu;
  unsigned int memory;
};
struct NvmlMemory {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};
using NvmlDevice = void*;

struct NvmlBinding {
  void* module = nullptr;
  bool ready = false;
  NvmlStatus (*init)() = nullptr;
  NvmlStatus (*shutdown)() = nullptr;
  NvmlStatus (*getCount)(unsigned int*) = nullptr;
  NvmlStatus (*getHandleByIndex)(unsigned int, NvmlDevice*) = nullptr;
  NvmlStatus (*getName)(NvmlDevice, char*, unsigned int) = nullptr;
  NvmlStatus (*getUtilization)(NvmlDevice, NvmlUtilization*) = nullptr;
  NvmlStatus (*getMemory)(NvmlDevice, NvmlMemory*) = nullptr;
};

void LoadNvml(NvmlBinding& binding);
nlohmann::json SampleGpus(const NvmlBinding& binding);
void UnloadNvml(NvmlBinding& binding);

// The sampler thread's own context; creating it loads the GPU library, destroying it unloads it.
class Sampler {
 public:
  Sampler() { LoadNvml(nvml); }
  ~Sampler() { UnloadNvml(nvml); }
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  uint64_t previousTotal = 0;
  uint64_t previousIdle = 0;
  bool hasPrevious = false;
  NvmlBinding nvml;
};

// Processor counters in the kernel's clock ticks: everything, and idle (idle + iowait).
struct CpuTimes {
  uint64_t total = 0;
  uint64_t idle = 0;
};
struct MemoryFigures {
  uint64_t total = 0;
  uint64_t available = 0;
};
bool ReadCpuTimes(CpuTimes& times);
bool ReadMemory(MemoryFigures& memory);
// Where the two readings come from; tests point them at fixture files.
void SetProcFilesForTesting(const std::string& stat, const std::string& meminfo);

nlohmann::json TakeSample(Sampler& sampler);
void SamplerThread(std::shared_ptr<State> state);

// Compact JSON with invalid UTF-8 replaced, in a malloc'ed block the caller frees.
char* CopyToHeap(const nlohmann::json& document);

}  // namespace gauge
