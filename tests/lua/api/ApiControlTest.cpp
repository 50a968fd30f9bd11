// drelk.control through the real Lua host and a dispatcher on a temporary workspace.
#include <gtest/gtest.h>

#include <filesystem>

#include "lua/LuaTestHost.h"
#include "services/ControlDispatcher.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

TEST(ApiControlTest, CallEditAndPublishCarryTheirAccess) {
  test::TempDir dir;
  fs::create_directories(dir / "ws/src");
  test::WriteFile(dir / "ws/src/a.txt", "a");
  EventBus bus;
  ControlDispatcher dispatcher((dir / "ws").string(), bus);
  test::LuaHost host([&](RegistrarServices& services) { services.control = &dispatcher; });
  host.Run(R"lua(
    local listed = drelk.control.call("project.list", { path = "." })
    assert(listed.ok == true, listed.error and listed.error.message)
    assert(listed.result.entries[1].path == "src" and listed.result.entries[1].directory == true)
    local out = drelk.control.call("project.list", { path = "../x" })
    assert(out.ok == false and out.error.code == "forbidden")
    assert(out.error.message == "Path is outside the public workspace")
    local status = drelk.control.call("status")
    assert(#status.result.methods == 6)
    local bad = drelk.control.call("status", 5)
    assert(bad.error.code == "invalid_argument" and bad.error.message == "Parameters must be a table")
    local tool = drelk.control.edit("status", {})
    assert(tool.error.code == "forbidden" and tool.error.message == "Unsupported editor tool")
    local edit = drelk.control.edit("file.save", { path = "src/a.txt" })
    assert(edit.error.code == "unknown_method")
    local published = drelk.control.publish({})
    assert(published.error.code == "unknown_method")
  )lua");
}

TEST(ApiControlTest, AbsentWithoutADispatcher) {
  test::LuaHost host;
  host.Run("assert(drelk.control == nil)");
}

}  // namespace
}  // namespace drelk
