/*
 * Checks how cleanups are tied to plug-ins and run, how the plug-in hooks report errors, and which
 * checkpoints installation logs. Each test builds its own LuaHost and drives the registrar both
 * from C++ and from Lua chunks, with counters or vectors captured by reference recording which
 * cleanups ran. Hook results are texts, where an empty one means success. Several tests end by
 * checking that the Lua stack is back at zero, since a value left behind would pile up over later
 * calls.
 */
#include "lua/ApiRegistrar.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"

namespace drelk {
namespace {

using test::LogCapture;
using test::LuaHost;

TEST(ApiRegistrarTest, DisposeRunsTheCleanupOnce) {
  LuaHost host;
  int runs = 0;
  sol::state_view lua = host.lua.view();
  lua["handle"] = host.registrar->MakeDisposableFor("alpha", [&runs] { ++runs; });
  // Called with a dot, so no self is passed, and the extra arguments must be ignored. The second
  // call finds the cleanup already used up.
  host.Run("handle.dispose() handle.dispose('extra', 1)");
  EXPECT_EQ(runs, 1);
  // The cleanup that Lua already ran must also be gone from the plug-in's list, or it would run a
  // second time here.
  host.registrar->DisposePlugin("alpha");
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(host.registrar->HasCleanups("alpha"));
}

TEST(ApiRegistrarTest, DisposingThePluginRunsCleanupsInOrderOnce) {
  LuaHost host;
  std::vector<int> order;
  sol::state_view lua = host.lua.view();
  // MakeDisposable takes no owner; the plug-in named here owns what is made until EndPlugin.
  host.registrar->BeginPlugin("alpha");
  lua["first"] = host.registrar->MakeDisposable([&order] { order.push_back(1); });
  lua["second"] = host.registrar->MakeDisposable([&order] { order.push_back(2); });
  host.registrar->EndPlugin();
  host.registrar->DisposePlugin("alpha");
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(host.registrar->HasCleanups("alpha"));
  // The Lua handles outlive the plug-in's disposal, and calling them afterwards must do nothing.
  host.Run("first.dispose() second.dispose()");
  EXPECT_EQ(order.size(), 2u);
}

TEST(ApiRegistrarTest, CleanupsRegisteredDuringDisposalRunInTheNextPass) {
  LuaHost host;
  int depth = 0;
  // Held in a named std::function so that the body can register itself again. Each run leaves
  // exactly one new cleanup, so the depth counts the passes.
  std::function<void()> chain = [&] {
    ++depth;
    host.registrar->MakeDisposableFor("alpha", chain);
  };
  host.registrar->MakeDisposableFor("alpha", chain);
  host.registrar->DisposePlugin("alpha");
  // Disposal stops after 16 passes, which keeps a cleanup that always registers another from
  // looping forever. The second disposal takes up the waiting one and runs 16 more, giving 32.
  EXPECT_EQ(depth, 16);
  EXPECT_TRUE(host.registrar->HasCleanups("alpha"));  // the 17th waits for the next disposal
  host.registrar->DisposePlugin("alpha");
  EXPECT_EQ(depth, 32);
}

TEST(ApiRegistrarTest, FailingCleanupIsLoggedAndTheOthersStillRun) {
  LuaHost host;
  LogCapture log;
  std::vector<int> ran;
  host.registrar->MakeDisposableFor("alpha", [&] { ran.push_back(1); });
  host.registrar->MakeDisposableFor("alpha", [] { throw std::runtime_error("handle already closed"); });
  // An int is not a std::exception and has no message, so the log shows the fixed text "Unknown
  // exception".
  host.registrar->MakeDisposableFor("alpha", [] { throw 7; });
  host.registrar->MakeDisposableFor("alpha", [&] { ran.push_back(4); });
  EXPECT_NO_THROW(host.registrar->DisposePlugin("alpha"));
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));
  EXPECT_TRUE(log.Has(kLogError, "plugin cleanup failed [alpha]: handle already closed"));
  EXPECT_TRUE(log.Has(kLogError, "plugin cleanup failed [alpha]: Unknown exception"));
}

TEST(ApiRegistrarTest, DisposableWithoutOwnerOnlyEndsByDispose) {
  LuaHost host;
  int runs = 0;
  // No BeginPlugin came before, so the disposable belongs to no plug-in and DisposeAll, which goes
  // by plug-in, passes it by.
  host.lua.view()["loose"] = host.registrar->MakeDisposable([&runs] { ++runs; });
  host.registrar->DisposeAll();
  EXPECT_EQ(runs, 0);
  host.Run("loose.dispose()");
  EXPECT_EQ(runs, 1);
}

TEST(ApiRegistrarTest, DisposeAllDisposesEveryPlugin) {
  LuaHost host;
  std::vector<std::string> ran;
  host.registrar->DisposeAll();  // nothing registered: nothing happens
  host.registrar->MakeDisposableFor("a", [&] { ran.push_back("a"); });
  host.registrar->MakeDisposableFor("b", [&] { ran.push_back("b"); });
  host.registrar->DisposeAll();
  // Sorted because the order between plug-ins is not part of what is checked, unlike the order
  // within one.
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(host.registrar->HasCleanups("a"));
  EXPECT_FALSE(host.registrar->HasCleanups("b"));
}

TEST(ApiRegistrarTest, CurrentPluginFollowsTheHooks) {
  LuaHost host;
  EXPECT_EQ(host.registrar->current_plugin(), "");
  host.registrar->BeginPlugin("one");
  // The second call replaces the first name and does not stack on it: after a single EndPlugin the
  // name is empty, not "one".
  host.registrar->BeginPlugin("two");
  EXPECT_EQ(host.registrar->current_plugin(), "two");
  host.registrar->EndPlugin();
  EXPECT_EQ(host.registrar->current_plugin(), "");
}

TEST(ApiRegistrarTest, HandlersUnsetReportSuccess) {
  LuaHost host;
  PluginApiHooks& hooks = *host.registrar;
  EXPECT_EQ(hooks.ApplyContributes(sol::make_object(host.lua.view(), 5)), "");
  EXPECT_EQ(hooks.CompleteActivation(), "");
  EXPECT_EQ(hooks.RegisterMenus(sol::object(), "Display"), "");
}

TEST(ApiRegistrarTest, RegisterDeferredUsesTheDeferredModule) {
  test::TempDir program;
  std::filesystem::create_directories(program / "core/lib");
  LuaHost host;
  host.Run("package.path = ''");  // without the program's own deferred module
  PluginApiHooks& hooks = *host.registrar;
  sol::state_view lua = host.lua.view();
  sol::table activation = lua.create_table_with("priority", 3);
  LogCapture log;
  std::string missing = hooks.RegisterDeferred("late", activation);
  EXPECT_EQ(missing.rfind("module 'deferred' not found:", 0), 0u) << missing;
  EXPECT_TRUE(log.Records().empty());  // reported through the text only

  // A failed require is not cached by Lua, so the same state finds the module once the path leads
  // to it.
  host.lua.AddPackagePath(program.str() + "/core/lib");
  test::WriteFile(program / "core/lib/deferred.lua", R"lua(
    local M = { seen = {} }
    function M.register(name, activation)
      if name == 'refused' then error('refused by deferred', 0) end
      M.seen[name] = activation.priority
    end
    return M
  )lua");
  EXPECT_EQ(hooks.RegisterDeferred("late", activation), "");
  // require returns the cached table here, so this sees the entry that the hook's own call stored
  // in seen.
  host.Run("assert(require('deferred').seen.late == 3)");
  // The script raises its error with level 0, which leaves out the file and line, so the text can
  // be compared from its first character.
  EXPECT_EQ(hooks.RegisterDeferred("refused", activation).rfind("refused by deferred", 0), 0u);
  // Covers the missing module, the success and the refusal together: none may leave a value on the
  // stack.
  EXPECT_EQ(lua_gettop(host.lua.raw()), 0);
}

TEST(ApiRegistrarTest, RegisterDeferredWithANonTableModuleFails) {
  test::TempDir program;
  // require accepts a module that returns a number; the failure comes only when the hook looks up
  // register in 42.
  test::WriteFile(program / "deferred.lua", "return 42");
  LuaHost host;
  host.Run("package.path = ''");
  host.lua.AddPackagePath(program.str());
  std::string error = host.registrar->RegisterDeferred("x", sol::object());
  EXPECT_NE(error.find("attempt to index"), std::string::npos) << error;
  EXPECT_EQ(lua_gettop(host.lua.raw()), 0);
}

TEST(ApiRegistrarTest, InstallWritesItsCheckpoints) {
  // Must be made before the host, because the checkpoints are written while the host is being
  // built.
  LogCapture log;
  LuaHost host;
  std::vector<std::string> labels;
  for (const LogEntry& entry : log.WithPrefix("[http-diag] ")) labels.push_back(entry.text);
  // Index of the first label with this prefix, or -1 if there is none.
  auto position = [&](const std::string& prefix) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (labels[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  // The first checkpoint ("ApiRegistrar::Install entered") goes to standard error while no
  // log file is open, as in these tests.
  const char* sequence[] = {
      "[http-diag] registrar global before install state=",
      "[http-diag] before InstallGit state=",
      "[http-diag] after InstallLmdb state=",
      "[http-diag] global drelk published state=",
      "[http-diag] after optional InstallProcess state=",
      "[http-diag] after optional InstallTerminal state=",
      "[http-diag] ApiRegistrar::Install complete state=",
  };
  // Starting at -1 makes one comparison cover both faults: a missing label gives -1, which is
  // never greater than previous, and a label out of order gives an index that is too small.
  int previous = -1;
  for (const char* label : sequence) {
    int at = position(label);
    EXPECT_GT(at, previous) << label;
    previous = at;
  }
  EXPECT_NE(labels[position("[http-diag] before InstallGit")].find("root=local"), std::string::npos);
  EXPECT_EQ(lua_gettop(host.lua.raw()), 0);
}

}  // namespace
}  // namespace drelk
