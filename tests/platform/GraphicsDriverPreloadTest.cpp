// The GL driver is loaded ahead only where Mesa is the GL in use, only once the window
// system's own libraries are in, and not at all when the start is over before that.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/GraphicsDriverPreload.h"

namespace drelk::platform {
namespace {

// RTLD_NOLOAD makes dlopen report only a library that is already in the process; without it the
// question itself would load the library. A hit adds a reference, which dlclose gives back.
bool Loaded(const char* name) {
  void* handle = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

struct EnvCase {
  const char* name;
  // An empty optional leaves the variable unset, which is not the same as setting it to an empty
  // text.
  std::optional<std::string> driversPath;
  std::optional<std::string> vendor;
  // The answer on a machine without the NVIDIA kernel driver. Where that driver is present, the
  // test expects false in each case.
  bool mesaUnlessNvidia;
};

TEST(GraphicsDriverPreload, AnEnvironmentThatChoosesTheGlElsewhereIsLeftAlone) {
  const bool nvidia = ::access("/proc/driver/nvidia/version", F_OK) == 0;
  const EnvCase cases[] = {
      {"nothing chosen", std::nullopt, std::nullopt, true},
      {"a driver folder", std::string("/opt/gl/dri"), std::nullopt, false},
      {"another vendor", std::nullopt, std::string("nvidia"), false},
      {"the Mesa vendor", std::nullopt, std::string("mesa"), true},
  };
  for (const EnvCase& c : cases) {
    ::unsetenv("LIBGL_DRIVERS_PATH");
    ::unsetenv("__GLX_VENDOR_LIBRARY_NAME");
    // Both variables were cleared just before, so nothing set by the previous case carries over.
    if (c.driversPath) ::setenv("LIBGL_DRIVERS_PATH", c.driversPath->c_str(), 1);
    if (c.vendor) ::setenv("__GLX_VENDOR_LIBRARY_NAME", c.vendor->c_str(), 1);
    EXPECT_EQ(MesaGlExpected(), c.mesaUnlessNvidia && !nvidia) << c.name;
  }
  ::unsetenv("LIBGL_DRIVERS_PATH");
  ::unsetenv("__GLX_VENDOR_LIBRARY_NAME");
}

TEST(GraphicsDriverPreload, AStartOverBeforeTheWindowSystemIsUpLoadsNothing) {
  // These are preconditions: with either library already in the process, the check at the end
  // would prove nothing about the preload.
  ASSERT_FALSE(Loaded("libX11-xcb.so.1")) << "this test needs a process without the window system's libraries";
  ASSERT_FALSE(Loaded("libGLX_mesa.so.0"));
  GraphicsDriverPreload preload;
  // WindowSystemReady was not called, so finishing has to give up the load and not make up for it.
  preload.Finish();
  EXPECT_FALSE(Loaded("libGLX_mesa.so.0"));
}

TEST(GraphicsDriverPreload, TheMesaDriverIsLoadedOnceTheWindowSystemIsReady) {
  ASSERT_TRUE(MesaGlExpected()) << "the window tests run on Mesa's GL";
  GraphicsDriverPreload preload;
  preload.WindowSystemReady();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The library need not be in when WindowSystemReady returns, so the test looks every 5 ms, for
  // at most 30 s.
  while (!Loaded("libGLX_mesa.so.0") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(Loaded("libGLX_mesa.so.0"));
  preload.Finish();
  preload.Finish();  // a second call has nothing left to do
}

}  // namespace
}  // namespace drelk::platform
