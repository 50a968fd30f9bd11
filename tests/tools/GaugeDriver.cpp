// Runs the monitor library in a process of its own (so that the GPU library search path can
// be set per case) and prints what a plug-in would see, one JSON text per line:
//   gauge-driver LIBRARY samples  -> the text right after opening, the first ready sample and
//                                    the next one that has a processor load; then closes and
//                                    waits for the sampler thread to end
//   gauge-driver LIBRARY close    -> closes while the first sample is still being taken and
//                                    prints "ended" once the sampler thread is gone
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ThreadCount.h"

namespace {

using Open = void* (*)();
using Snapshot = char* (*)(void*);
using Free = void (*)(char*);
using Close = void (*)(void*);

int Threads() { return CountOwnThreads(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* library = dlopen(argv[1], RTLD_NOW);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto open = reinterpret_cast<Open>(dlsym(library, "sysmon_open"));
  auto snapshot = reinterpret_cast<Snapshot>(dlsym(library, "sysmon_snapshot"));
  auto release = reinterpret_cast<Free>(dlsym(library, "sysmon_free"));
  auto close = reinterpret_cast<Close>(dlsym(library, "sysmon_close"));
  const std::string mode = argv[2];
  const auto read = [&](void* handle) {
    char* text = snapshot(handle);
    std::string copy = text ? text : "";
    release(text);
    return copy;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const int before = Threads();
  // After the close the sampler thread still shuts the GPU library down: wait for it, so that
  // the library's call log is complete when the process ends.
  const auto closeAndWait = [&](void* handle) {
    close(handle);
    const auto ended = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Threads() > before && std::chrono::steady_clock::now() < ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Threads() <= before;
  };
  void* handle = open();
  if (!handle) return 3;
  if (mode == "close") {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("%s\n", closeAndWait(handle) ? "ended" : "running");
    return 0;
  }
  std::printf("%s\n", read(handle).c_str());
  std::string text;
  while ((text = read(handle)).find("\"ready\":true") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::printf("%s\n", text.c_str());
  while ((text = read(handle)).find("cpu_percent") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::printf("%s\n", text.c_str());
  return closeAndWait(handle) ? 0 : 4;
}
