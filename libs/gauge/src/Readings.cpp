/*
 * Reads processor and memory figures from the kernel's proc files and joins them with the GPU list
 * into one JSON sample. The processor counters are running totals, so `TakeSample` keeps the last
 * pair in the `Sampler` and reports the load between two calls.
 */
#include "Gauge.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace gauge {
namespace {

std::mutex g_pathsMutex;
std::string g_statPath = "/proc/stat";
std::string g_meminfoPath = "/proc/meminfo";

std::string PathOf(const std::string& which) {
  // The path is copied under the lock, so a change cannot tear it; each reading opens its file
  // anew and sees the latest path.
  std::lock_guard<std::mutex> lock(g_pathsMutex);
  return which == "stat" ? g_statPath : g_meminfoPath;
}

}  // namespace

void SetProcFilesForTesting(const std::string& stat, const std::string& meminfo) {
  std::lock_guard<std::mutex> lock(g_pathsMutex);
  g_statPath = stat;
  g_meminfoPath = meminfo;
}

bool ReadCpuTimes(CpuTimes& times) {
  std::ifstream in(PathOf("stat"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // Only the line summing all processors matches; `cpu0` and the like do not.
    if (name != "cpu") continue;
    // user nice system idle iowait irq softirq steal; guest time is already inside user.
    uint64_t value[8] = {};
    for (auto& v : value) {
      // Fewer than eight counters fail the reading and leave `times` untouched.
      if (!(fields >> v)) return false;
    }
    times.total = 0;
    for (uint64_t v : value) times.total += v;
    times.idle = value[3] + value[4];
    return true;
  }
  return false;
}

bool ReadMemory(MemoryFigures& memory) {
  std::ifstream in(PathOf("meminfo"));
  std::string line;
  bool haveTotal = false, haveAvailable = false;
  while (std::getline(in, line) && !(haveTotal && haveAvailable)) {
    std::istringstream fields(line);
    std::string name;
    uint64_t kib = 0;
    if (!(fields >> name >> kib)) continue;
    if (name == "MemTotal:") {
      memory.total = kib * 1024;
      haveTotal = true;
    } else if (name == "MemAvailable:") {
      memory.available = kib * 1024;
      haveAvailable = true;
    }
  }
  // Both lines are needed, in either order.
  return haveTotal && haveAvailable;
}

nlohmann::json TakeSample(Sampler& sampler) {
  nlohmann::json sample = nlohmann::json::object();
  sample["ready"] = true;
  sample["logical_cpus"] = static_cast<unsigned>(std::thread::hardware_concurrency());

  CpuTimes cpu;
  if (!ReadCpuTimes(cpu)) {
    // The next good reading then only sets a new baseline, and like the first sample has no
    // `cpu_percent`.
    sampler.hasPrevious = false;
  } else {
    // Counters that stood still or went back would divide by zero or wrap the unsigned
    // differences. Total 1000 to 1200 with idle 800 to 950 gives 1 - 150/200, so 25 percent.
    if (sampler.hasPrevious && cpu.total > sampler.previousTotal && cpu.idle >= sampler.previousIdle) {
      const uint64_t deltaTotal = cpu.total - sampler.previousTotal;
      // Keeps the result from going below zero if idle grew more than the total.
      const uint64_t deltaIdle = std::min(cpu.idle - sampler.previousIdle, deltaTotal);
      sample["cpu_percent"] =
          (1.0 - static_cast<double>(deltaIdle) / static_cast<double>(deltaTotal)) * 100.0;
    }
    sampler.previousTotal = cpu.total;
    sampler.previousIdle = cpu.idle;
    sampler.hasPrevious = true;
  }

  MemoryFigures memory;
  if (ReadMemory(memory) && memory.total != 0 && memory.available <= memory.total) {
    // Used means not available: 16 GiB with 12 available gives 4 used, 25 percent.
    const uint64_t used = memory.total - memory.available;
    sample["memory_total_bytes"] = memory.total;
    sample["memory_used_bytes"] = used;
    sample["memory_percent"] = static_cast<double>(used) * 100.0 / static_cast<double>(memory.total);
  }

  sample["gpus"] = SampleGpus(sampler.nvml);
  return sample;
}

}  // namespace gauge
