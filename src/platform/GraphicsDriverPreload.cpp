#include "platform/GraphicsDriverPreload.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace drelk::platform {
namespace {

// The last library GLFW's X11 start loads for itself; once it is in, the rest of that start
// (keyboard tables, the input method's compose table, monitors) loads nothing, so the
// loader's lock, which every dlopen holds throughout, is free for this thread meanwhile.
constexpr const char* kLastWindowSystemLibrary = "libX11-xcb.so";
constexpr auto kLongestWait = std::chrono::milliseconds(30);
constexpr auto kPollInterval = std::chrono::microseconds(250);

bool Loaded(const char* name) {
  struct Search {
    const char* name;
    bool found;
  } search{name, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && std::strstr(info->dlpi_name, s->name)) s->found = true;
        return s->found ? 1 : 0;
      },
      &search);
  return search.found;
}

}  // namespace

bool MesaGlExpected() {
  // A chosen driver folder or vendor library is the user's to load.
  if (std::getenv("LIBGL_DRIVERS_PATH")) return false;
  if (const char* vendor = std::getenv("__GLX_VENDOR_LIBRARY_NAME"); vendor && std::strcmp(vendor, "mesa") != 0)
    return false;
  // The proprietary driver brings its own GL vendor library.
  return ::access("/proc/driver/nvidia/version", F_OK) != 0;
}

GraphicsDriverPreload::GraphicsDriverPreload() {
  if (!MesaGlExpected()) return;
  try {
    worker_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
  }
}

GraphicsDriverPreload::~GraphicsDriverPreload() { Finish(); }

void GraphicsDriverPreload::WindowSystemReady() { windowSystemReady_.store(true, std::memory_order_release); }

void GraphicsDriverPreload::Finish() {
  finishing_.store(true, std::memory_order_release);
  if (worker_.joinable()) worker_.join();
  for (void* handle : {driver_, vendor_, dispatch_})
    if (handle) ::dlclose(handle);
  driver_ = vendor_ = dispatch_ = nullptr;
}

void GraphicsDriverPreload::Run() {
  // Loading while the main thread still loads the window system's libraries would only make
  // it wait for this thread.
  const auto until = std::chrono::steady_clock::now() + kLongestWait;
  while (!windowSystemReady_.load(std::memory_order_acquire) && !finishing_.load(std::memory_order_acquire) &&
         !Loaded(kLastWindowSystemLibrary) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(kPollInterval);
  if (finishing_.load(std::memory_order_acquire)) return;

  // In the order the context loads them: the GL library GLFW opens, Mesa's vendor library
  // behind it, the driver.
  dispatch_ = ::dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  vendor_ = ::dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (!vendor_) return;
  // The driver modules sit in "dri" beside the vendor library; with one file for all of
  // them (hard links of one module), any name loads the code every Mesa driver shares.
  char origin[4096] = {};
  if (::dlinfo(vendor_, RTLD_DI_ORIGIN, origin) != 0) return;
  const std::string driver = std::string(origin) + "/dri/swrast_dri.so";
  if (::access(driver.c_str(), R_OK) == 0) driver_ = ::dlopen(driver.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace drelk::platform
