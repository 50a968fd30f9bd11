#pragma once
// A scripting host as the application builds it, on the repository's own delivered Lua
// modules, for the tests of the Lua area.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/EventBus.h"
#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "support/TestSupport.h"
#include "lua/ApiRegistrar.h"
#include "lua/CommandRegistry.h"
#include "script/LuaState.h"
#include "lua/ScreenRegistry.h"

#include <lua.hpp>

namespace drelk::test {

// `eq(actual, expected, label)` and `fails(message, f, ...)` (f must answer nil and exactly
// that message) for the chunks of the family tests.
inline constexpr const char* kLuaCheckHelpers = R"lua(
function eq(actual, expected, label)
  if actual ~= expected then
    error((label or '') .. ': expected ' .. tostring(expected) .. ', got ' .. tostring(actual), 2)
  end
end
function fails(message, f, ...)
  local value, err = f(...)
  if value ~= nil or err ~= message then
    error('expected nil, ' .. message .. '; got ' .. tostring(value) .. ', ' .. tostring(err), 2)
  end
end
)lua";

// The repository root: its "core" and "plugins" folders are what the build places beside
// the program.
inline std::string ProgramFolderForTests() {
  return std::filesystem::path(DRELK_TEST_FIXTURES).parent_path().string();
}

// The log records written since construction.
class LogCapture {
 public:
  LogCapture() { Logger::Instance().Clear(); }
  std::vector<LogEntry> Records() const { return Logger::Instance().Recent(); }
  std::vector<LogEntry> WithPrefix(const std::string& prefix) const {
    std::vector<LogEntry> found;
    for (const LogEntry& entry : Records()) {
      if (entry.text.rfind(prefix, 0) == 0) found.push_back(entry);
    }
    return found;
  }
  bool Has(LogLevel level, const std::string& text) const {
    for (const LogEntry& entry : Records()) {
      if (entry.level == level && entry.text == text) return true;
    }
    return false;
  }
};

struct LuaHost {
  // The services a test may change before Install runs.
  explicit LuaHost(const std::function<void(RegistrarServices&)>& adjust = {}, bool install = true) {
    RegistrarServices services;
    services.lua = &lua;
    services.events = &bus;
    services.commands = &commands;
    services.scheduler = &scheduler;
    services.screens = &screens;
    services.app_root = "/work/space";
    services.executable_path = "/opt/drelk/drelk";
    services.runtime_mode = "selftest";
    if (adjust) adjust(services);
    registrar = std::make_unique<ApiRegistrar>(std::move(services));
    if (install) registrar->Install();
  }

  // Runs a chunk and fails the test with its error when it fails, or when the host calls
  // it made left anything on the interpreter's stack.
  bool Run(const std::string& code, const std::string& name = "test") {
    const int top = lua_gettop(lua.raw());
    std::string error;
    bool ok = lua.RunChunk(code, name, &error);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(lua_gettop(lua.raw()), top);
    return ok;
  }

  // Runs a chunk expected to fail and returns its error: the message, then the traceback.
  std::string Fails(const std::string& code, const std::string& name = "test") {
    std::string error;
    EXPECT_FALSE(lua.RunChunk(code, name, &error)) << code;
    return error;
  }

  // Runs a chunk while `plugin` is the current plug-in.
  bool RunAs(const std::string& plugin, const std::string& code) {
    registrar->BeginPlugin(plugin);
    bool ok = Run(code, plugin);
    registrar->EndPlugin();
    return ok;
  }

  EventBus bus;
  FrameScheduler scheduler;
  LuaState lua{ProgramFolderForTests()};
  CommandRegistry commands{lua};
  ScreenRegistry screens;
  std::unique_ptr<ApiRegistrar> registrar;
};

}  // namespace drelk::test
