// The sampler's readings from fixture files, and the four exports through the built library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Gauge.h"
#include "support/LibraryPaths.h"
#include "support/TestSupport.h"
#include "tools/ThreadCount.h"

namespace {

using drelk::test::TempDir;
using drelk::test::WriteFile;

std::string StatLine(uint64_t user, uint64_t idle, uint64_t iowait) {
  // user nice system idle iowait irq softirq steal guest guest_nice
  return "cpu  " + std::to_string(user) + " 1 2 " + std::to_string(idle) + " " + std::to_string(iowait) +
         " 0 0 0 0 0\ncpu0 1 1 1 1 1 0 0 0 0 0\nintr 5\n";
}

class GaugeReadings : public ::testing::Test {
 protected:
  void SetUp() override { gauge::SetProcFilesForTesting((dir / "stat").string(), (dir / "meminfo").string()); }
  void TearDown() override { gauge::SetProcFilesForTesting("/proc/stat", "/proc/meminfo"); }
  void Memory(const std::string& total, const std::string& available) {
    WriteFile(dir / "meminfo", "MemTotal:       " + total + " kB\nMemFree:          100 kB\nMemAvailable:   " +
                                   available + " kB\n");
  }
  TempDir dir;
};

TEST_F(GaugeReadings, FiguresFollowTheCountersAndKeysComeInByteOrder) {
  WriteFile(dir / "stat", StatLine(100, 1000, 50));  // total 1153, idle 1050
  Memory("1000", "250");
  gauge::Sampler sampler;
  const nlohmann::json first = gauge::TakeSample(sampler);
  EXPECT_FALSE(first.contains("cpu_percent"));
  const std::string cpus = std::to_string(std::thread::hardware_concurrency());
  EXPECT_EQ(first.dump(), "{\"gpus\":[],\"logical_cpus\":" + cpus +
                              ",\"memory_percent\":75.0,\"memory_total_bytes\":1024000,\"memory_used_bytes\":768000,"
                              "\"ready\":true}");

  WriteFile(dir / "stat", StatLine(400, 1100, 50));  // +300 busy, +100 idle: 75 % load
  const nlohmann::json second = gauge::TakeSample(sampler);
  ASSERT_TRUE(second.contains("cpu_percent"));
  EXPECT_DOUBLE_EQ(second["cpu_percent"].get<double>(), 75.0);
  EXPECT_EQ(second.dump().rfind("{\"cpu_percent\":75.0,\"gpus\":[],", 0), 0u) << second.dump();

  // Idle growing faster than the total (a counter glitch) gives no negative load.
  WriteFile(dir / "stat", "cpu  0 0 0 1200 1000 0 0 0\n");  // total 2200 > 1553, idle +1050
  const nlohmann::json third = gauge::TakeSample(sampler);
  EXPECT_DOUBLE_EQ(third["cpu_percent"].get<double>(), 0.0);
}

TEST_F(GaugeReadings, BadReadingsDropTheirKeys) {
  WriteFile(dir / "stat", StatLine(100, 1000, 0));
  Memory("1000", "2000");  // more available than there is
  gauge::Sampler sampler;
  nlohmann::json sample = gauge::TakeSample(sampler);
  EXPECT_FALSE(sample.contains("memory_total_bytes"));
  EXPECT_FALSE(sample.contains("memory_percent"));
  Memory("0", "0");
  EXPECT_FALSE(gauge::TakeSample(sampler).contains("memory_used_bytes"));

  // Counters going backwards give no load, and a failed reading makes the next one a new base.
  WriteFile(dir / "stat", StatLine(50, 900, 0));
  EXPECT_FALSE(gauge::TakeSample(sampler).contains("cpu_percent"));
  std::filesystem::remove(dir / "stat");
  EXPECT_FALSE(gauge::TakeSample(sampler).contains("cpu_percent"));
  WriteFile(dir / "stat", StatLine(900, 2000, 0));
  EXPECT_FALSE(gauge::TakeSample(sampler).contains("cpu_percent"));
  WriteFile(dir / "stat", StatLine(1000, 2100, 0));
  EXPECT_DOUBLE_EQ(gauge::TakeSample(sampler)["cpu_percent"].get<double>(), 50.0);
  EXPECT_TRUE(gauge::TakeSample(sampler)["ready"].get<bool>());
}

// The built library, loaded as a plug-in loads it.
struct Library {
  Library() : module(dlopen(drelk::test::GaugeLibraryPath(), RTLD_NOW)) {
    open = reinterpret_cast<void* (*)()>(dlsym(module, "sysmon_open"));
    snapshot = reinterpret_cast<char* (*)(void*)>(dlsym(module, "sysmon_snapshot"));
    release = reinterpret_cast<void (*)(char*)>(dlsym(module, "sysmon_free"));
    close = reinterpret_cast<void (*)(void*)>(dlsym(module, "sysmon_close"));
  }
  std::string Text(void* handle) const {
    char* text = snapshot(handle);
    std::string copy = text ? text : "<null>";
    release(text);
    return copy;
  }
  void* module;
  void* (*open)();
  char* (*snapshot)(void*);
  void (*release)(char*);
  void (*close)(void*);
};

int Threads() { return CountOwnThreads(); }

bool ThreadsBackTo(int count) {
  return drelk::test::WaitFor([&] { return Threads() <= count; }, 10);
}

TEST(GaugeExports, HandlesSampleApartAndTextsOutliveTheirHandle) {
  Library lib;
  ASSERT_NE(lib.module, nullptr) << dlerror();
  EXPECT_EQ(lib.snapshot(nullptr), nullptr);
  lib.close(nullptr);
  lib.release(nullptr);

  const int before = Threads();
  void* a = lib.open();
  void* b = lib.open();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(drelk::test::WaitFor([&] { return Threads() == before + 2; }, 10));
  ASSERT_TRUE(drelk::test::WaitFor([&] { return lib.Text(a).find("\"ready\":true") != std::string::npos; }, 10));
  char* kept = lib.snapshot(a);
  lib.close(a);
  EXPECT_TRUE(drelk::test::WaitFor([&] { return Threads() == before + 1; }, 10));
  EXPECT_NE(std::string(kept).find("\"memory_total_bytes\""), std::string::npos);
  lib.release(kept);
  // The other handle goes on sampling: a processor load appears about a second later.
  EXPECT_TRUE(drelk::test::WaitFor([&] { return lib.Text(b).find("cpu_percent") != std::string::npos; }, 10));
  lib.close(b);
  EXPECT_TRUE(ThreadsBackTo(before));
  dlclose(lib.module);
}

TEST(GaugeExports, UnloadingRightAfterCloseLeavesTheLibraryMapped) {
  // The sampler thread of a just-closed handle may still run the library's code: the first open
  // pins it, so a host's unload does not unmap it.
  const int before = Threads();
  {
    Library lib;
    ASSERT_NE(lib.module, nullptr);
    void* handle = lib.open();
    ASSERT_NE(handle, nullptr);
    lib.close(handle);
    dlclose(lib.module);
  }
  void* still = dlopen(drelk::test::GaugeLibraryPath(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  if (still) dlclose(still);
  EXPECT_TRUE(ThreadsBackTo(before));
}

}  // namespace
