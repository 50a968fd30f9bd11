// The main-thread side of network calls: the thread check, the workspace lock that a
// plug-in's exclusive screen engages (through the real Lua host), and the handler's faults.
#include <gtest/gtest.h>

#include <future>

#include "lua/LuaTestHost.h"
#include "services/ControlDispatcher.h"

namespace drelk {
namespace {

using json = nlohmann::json;

TEST(control_server_frame, HandleQueuedCallChecksThreadLockAndHandler) {
  test::LuaHost host;
  ControlDispatcher dispatcher("/work/space", host.bus);
  const json request = {{"method", "status"}, {"id", "a"}};
  EXPECT_EQ(dispatcher.HandleQueuedCall(ControlAccess::Read, request).dump(),
            R"({"error":{"code":"unavailable","message":"No plugin interfaces are exported"},"ok":false})");

  int calls = 0;
  dispatcher.SetInterfaceHandler([&](ControlAccess access, const json& r) {
    ++calls;
    if (r.value("method", "") == "throw") throw std::runtime_error("broken");
    return json{{"ok", true}, {"result", static_cast<int>(access)}, {"id", r["id"]}};
  });
  ScreenRegistry* screens = &host.screens;
  dispatcher.SetWorkspaceUnlockedCheck([screens] { return !screens->AnyActive(); });

  EXPECT_EQ(dispatcher.HandleQueuedCall(ControlAccess::Edit, request).dump(), R"({"id":"a","ok":true,"result":1})");
  EXPECT_EQ(dispatcher.HandleQueuedCall(ControlAccess::Read, {{"method", "throw"}}).dump(),
            R"({"error":{"code":"invalid_argument","message":"Invalid plugin interface request"},"ok":false})");
  auto elsewhere = std::async(std::launch::async, [&] { return dispatcher.HandleQueuedCall(ControlAccess::Read, request); });
  EXPECT_EQ(elsewhere.get().dump(),
            R"({"error":{"code":"wrong_thread","message":"Control calls must run on the main thread"},"ok":false})");

  const std::string locked = R"({"error":{"code":"app_locked","message":"Unlock drelk to access the workspace"},"ok":false})";
  host.RunAs("locker", "screen = drelk.screens.register(function() end)");
  EXPECT_NE(dispatcher.HandleQueuedCall(ControlAccess::Read, request).dump(), locked);  // registered, not active
  host.Run("screen.set_active(true)");
  EXPECT_EQ(dispatcher.HandleQueuedCall(ControlAccess::Read, request).dump(), locked);
  host.Run("screen.set_active(false)");
  EXPECT_EQ(dispatcher.HandleQueuedCall(ControlAccess::Read, request).dump(), R"({"id":"a","ok":true,"result":0})");
  EXPECT_EQ(calls, 4);  // the throwing one included; the locked and wrong-thread ones never ran
}

}  // namespace
}  // namespace drelk
