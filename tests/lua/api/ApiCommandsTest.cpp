/*
 * Drives the command functions from Lua and checks the outcome there, in the host's command table
 * and in the log. Each test builds its own host, so no commands carry over. Code run through RunAs
 * acts as a named plug-in during activation and its commands get that owner; code given to Run has
 * none. The owner decides what DisposePlugin removes.
 */
#include <gtest/gtest.h>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"

namespace drelk {
namespace {

using test::LogCapture;
using test::LuaHost;

TEST(ApiCommandsTest, RegisterExecuteListDispose) {
  LuaHost host;
  host.RunAs("alpha", R"lua(
    runs = 0
    reg = drelk.commands.register({ id = 'alpha.go', title = 'Go', shortcut = 'Ctrl+G',
                                   callback = function() runs = runs + 1 end })
    assert(reg and type(reg.dispose) == 'function')
  )lua");
  // Runs outside the activation, which shows that a command can be executed and disposed of later
  // through the handle kept in reg.
  host.Run(R"lua(
    assert(drelk.commands.execute('alpha.go') == true and runs == 1)
    local list = drelk.commands.list()
    assert(#list == 1)
    assert(list[1].id == 'alpha.go' and list[1].title == 'Go' and list[1].owner == 'alpha')
    reg.dispose()
    assert(drelk.commands.execute('alpha.go') == false)
    assert(#drelk.commands.list() == 0)
  )lua");
  EXPECT_FALSE(host.commands.Contains("alpha.go"));
}

TEST(ApiCommandsTest, RefusalsAnswerNil) {
  LuaHost host;
  LogCapture log;
  // Bad fields give nil, while an argument of the wrong type, such as a string for the table,
  // raises. The shortcut 'ctrl+d' is refused although 'Ctrl+G' is accepted above. The second 'c'
  // leaves the first one registered.
  host.Run(R"lua(
    local f = function() end
    assert(drelk.commands.register({ id = 'a', callback = f, shortcut = 5 }) == nil)
    assert(drelk.commands.register({ id = '', callback = f }) == nil)
    assert(drelk.commands.register({ id = 7, callback = f }) == nil)
    assert(drelk.commands.register({ id = 'b' }) == nil)
    assert(drelk.commands.register({ id = 'b', callback = 'not a function' }) == nil)
    assert(drelk.commands.register({ id = 'c', callback = f }) ~= nil)
    assert(drelk.commands.register({ id = 'c', callback = f }) == nil)
    assert(drelk.commands.register({ id = 'd', callback = f, shortcut = 'ctrl+d' }) == nil)
    assert(not pcall(drelk.commands.register, 'c'))
    assert(not pcall(drelk.commands.execute, {}))
  )lua");
  auto warnings = log.Records();
  std::vector<std::string> texts;
  for (const LogEntry& entry : warnings) {
    if (entry.level == kLogWarn) texts.push_back(entry.text);
  }
  // Seven registrations return nil, but only three of them warn; the bad ids and callbacks add no
  // warning.
  EXPECT_EQ(texts, (std::vector<std::string>{"command register rejected: shortcut must be a string",
                                             "command id already registered: c",
                                             "command register rejected: invalid shortcut"}));
}

TEST(ApiCommandsTest, RaisingCommandYieldsFalseAndStays) {
  LuaHost host;
  LogCapture log;
  // The error stays inside execute, which answers false just as it does for an unknown id. The log
  // tells the two apart.
  host.Run(R"lua(
    drelk.commands.register({ id = 'bad', callback = function() error('no luck') end })
    assert(drelk.commands.execute('bad') == false)
    assert(drelk.commands.execute('missing') == false)
    assert(#drelk.commands.list() == 1)
  )lua");
  EXPECT_EQ(log.WithPrefix("lua callback failed [command:bad]: ").size(), 1u);
  EXPECT_TRUE(log.Has(kLogWarn, "unknown command: missing"));
}

TEST(ApiCommandsTest, DeactivationUnregistersAndLaterCallbacksHaveNoOwner) {
  LuaHost host;
  // The inner registration runs when the command is executed, after the activation has ended, so
  // it belongs to no plug-in.
  host.RunAs("alpha", R"lua(
    drelk.commands.register({ id = 'alpha.one', callback = function()
      -- runs later, outside activation: no owner
      drelk.commands.register({ id = 'alpha.late', callback = function() end })
    end })
  )lua");
  host.Run("assert(drelk.commands.execute('alpha.one'))");
  auto list = host.commands.List();
  // Sorted by id so that the checks do not depend on the order of List; 'alpha.late' comes before
  // 'alpha.one'.
  std::sort(list.begin(), list.end(), [](const CommandInfo& a, const CommandInfo& b) { return a.id < b.id; });
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "alpha.late");
  EXPECT_EQ(list[0].owner, "");
  EXPECT_EQ(list[1].owner, "alpha");
  // Removes by owner and not by the prefix of the id, so 'alpha.late' stays.
  host.registrar->DisposePlugin("alpha");
  EXPECT_FALSE(host.commands.Contains("alpha.one"));
  EXPECT_TRUE(host.commands.Contains("alpha.late"));
}

TEST(ApiCommandsTest, DisposedRegistrationDoesNotRemoveAReRegisteredId) {
  LuaHost host;
  // Alpha gives the id up and beta takes it before alpha is disposed of. The cleanup for alpha
  // must then leave the id alone, since it now stands for beta's command.
  host.RunAs("alpha", "first = drelk.commands.register({ id = 'shared', callback = function() end })");
  host.Run("first.dispose()");
  host.RunAs("beta", "drelk.commands.register({ id = 'shared', callback = function() end })");
  host.registrar->DisposePlugin("alpha");
  ASSERT_TRUE(host.commands.Contains("shared"));
  EXPECT_EQ(host.commands.List().at(0).owner, "beta");
}

}  // namespace
}  // namespace drelk
