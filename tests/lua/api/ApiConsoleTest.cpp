// drelk.console on a real console service: binding, the argument checks of each function,
// disposal, and the receiver started and stopped through a client.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "services/ConsoleService.h"

namespace drelk {
namespace {

// Joins a real ConsoleService on a temporary directory to a Lua host. The members depend on one
// another in declaration order: the console is built from the directory's path, and the host holds
// a pointer to the console.
struct ConsoleHost {
  ConsoleHost() {
    // `console` is already constructed when this body runs, so its address can be handed to the
    // registrar here. The pointer is borrowed; this struct keeps ownership.
    host = std::make_unique<test::LuaHost>([this](RegistrarServices& services) { services.console = &console; });
  }
  ~ConsoleHost() {
    // The registrar is reached through `host`, so disposal has to come before the reset. The
    // console is still alive at both steps, because members are destroyed after this body.
    host->registrar->DisposeAll();
    host.reset();
  }
  // Runs `code` as the activation of `plugin`.
  void Activate(const std::string& plugin, const std::string& code) {
    // The Begin/End pair is what lets `drelk.console.bind` succeed. A client bound inside it stays
    // usable afterwards, so the tests keep it in a Lua global and use it from `Run`.
    host->registrar->BeginActivation(plugin);
    host->RunAs(plugin, code);
    host->registrar->EndActivation();
  }
  void Run(const std::string& code) { host->Run(code); }

  test::TempDir dir;
  ConsoleService console{dir.str()};
  std::unique_ptr<test::LuaHost> host;
};

// Without a console service the family is still there, and a bind during activation says
// why it made no client.
TEST(ApiConsoleTest, WithoutTheServiceBindSaysWhy) {
  // No callback sets `services.console`, and the bind runs inside an activation, so the absent
  // service is the sole reason for the refusal.
  test::LuaHost host;
  host.registrar->BeginActivation("a");
  host.RunAs("a", R"(
    assert(type(drelk.console) == 'table' and type(drelk.console.ready) == 'function')
    local c, err = drelk.console.bind()
    assert(c == nil and err == 'console.bind requires plugin activation and Console service', tostring(err))
  )");
  host.registrar->EndActivation();
  host.Run("assert(drelk.console.ready() == false)  -- no plug-in manager in this host");
}

TEST(ApiConsoleTest, BindOnlyDuringActivation) {
  ConsoleHost h;
  // `later` is created during activation but called after it. Its refusal shows that the check is
  // made when bind is called, not when the closure is made.
  h.Activate("a", "later = function() return drelk.console.bind() end");
  h.Run(R"(
    local message = 'console.bind requires plugin activation and Console service'
    local c, err = drelk.console.bind()
    assert(c == nil and err == message, tostring(err))
    c, err = later()
    assert(c == nil and err == message, tostring(err))
    assert(drelk.console.ready() == false)  -- no plug-in manager in this host
  )");
}

TEST(ApiConsoleTest, CreateWriteAndListenChecks) {
  ConsoleHost h;
  h.Activate("a", "client = assert(drelk.console.bind())");
  // Limits are tried on both sides: a title of 160 bytes passes and 161 fails, a text of 65536
  // bytes passes and 65537 fails. `unpack(case[1], 1, 2)` passes two arguments even where the
  // second is nil, so an explicit nil level is covered as well as a missing one.
  h.Run(R"(
    local badName = 'Tab name must be 1..160 bytes, not blank, without line breaks or NUL'
    local badTitle = 'Expected title string and active Console client'
    local badPort = 'Port must be an integer 0..65535'
    for i, case in ipairs({ { '', badName }, { '   ', badName }, { 'a\nb', badName },
                            { string.rep('t', 161), badName }, { 5, badTitle }, { nil, badTitle } }) do
      local s, err = client.create(case[1])
      assert(s == nil and err == case[2], i .. ': ' .. tostring(err))
    end
    assert(client.create(string.rep('t', 160)))
    stream = assert(client.create('Build'))
    assert(type(stream.path) == 'string' and stream.path:match('%.log$'), tostring(stream.path))
    local writes = {
      { { 'x', 'warning' }, false }, { { 'x', 3 }, false }, { { 'plain' }, true }, { { 'nil level', nil }, true },
      { { 'loud', 'error' }, true }, { { 5 }, false }, { { string.rep('b', 65537) }, false },
      { { string.rep('b', 65536) }, true }, { { 'a\0b' }, false },
    }
    for i, case in ipairs(writes) do
      assert(stream.write(unpack(case[1], 1, 2)) == case[2], 'write ' .. i)
    end
    for i, port in ipairs({ 70000, -1, 80.5, '8080', 0/0, math.huge }) do
      local p, err = client.listen(port)
      assert(p == nil and err == badPort, i .. ': ' .. tostring(err))
    end
    port = assert(client.listen(0))
    assert(port > 0)
    local again, err = client.listen(0)
    assert(again == nil and err == 'Console receiver already started', tostring(err))
  )");
  // Stream 2 is 'Build', since the 160-byte title took the first id. Of the nine writes four were
  // accepted: 'plain', 'nil level', 'loud' and the 65536-byte text. A missing or nil level is
  // stored as 2, 'error' as 4.
  const ConsoleStreamInfo info = h.console.GetStream(2);
  EXPECT_EQ(info.name, "Build");
  ASSERT_EQ(info.entries.size(), 4u);
  EXPECT_EQ(info.entries[0].level, 2);
  EXPECT_EQ(info.entries[1].level, 2);
  EXPECT_EQ(info.entries[2].level, 4);
  EXPECT_EQ(h.console.TakeFocusRequest(), 2u);
  // The script listened on port 0 and got a positive port back; it must be the one the service
  // really holds.
  EXPECT_EQ(h.console.ReceiverPort(), h.host->lua.view()["port"].get<int>());
}

TEST(ApiConsoleTest, DisposalClosesTabsAndStopsOnlyItsOwnReceiver) {
  ConsoleHost h;
  // Two clients in plug-in "a" and one in "b" separate the cases: disposing of a client beside the
  // starter, of a client in another plug-in, and of the starter's whole plug-in.
  h.Activate("a", "starter = assert(drelk.console.bind()); other = assert(drelk.console.bind())");
  h.Activate("b", "third = assert(drelk.console.bind())");
  // 'mine' becomes stream 1 and 'theirs' stream 2. The receiver is shared by the clients, so
  // `third` cannot start a second one. After disposal, `s.focus()` and a repeated `dispose()` must
  // not raise. A disposed client refuses a valid title or port with the text used for a bad
  // argument.
  h.Run(R"(
    s = assert(other.create('mine'))
    t = assert(third.create('theirs'))
    assert(starter.listen(0))
    local p, err = third.listen(0)
    assert(p == nil and err == 'Console receiver already started', tostring(err))
    other.dispose()
    assert(s.write('x') == false and s.close() == false)
    s.focus()
    local c, err = other.create('x')
    assert(c == nil and err == 'Expected title string and active Console client', tostring(err))
    p, err = other.listen(0)
    assert(p == nil and err == 'Port must be an integer 0..65535', tostring(err))
    other.dispose()
  )");
  EXPECT_GT(h.console.ReceiverPort(), 0);  // another client's disposal leaves it running
  h.Run("third.dispose()");
  EXPECT_GT(h.console.ReceiverPort(), 0);
  EXPECT_TRUE(h.console.GetStream(2).closed);
  h.Run("assert(t.write('late') == false)");
  // `starter.dispose()` is not called by the script, so the receiver's stop has to come from the
  // plug-in's disposal.
  h.host->registrar->DisposePlugin("a");  // the deactivation hook of the starting client
  EXPECT_EQ(h.console.ReceiverPort(), -1);
  EXPECT_TRUE(h.console.GetStream(1).closed);
}

}  // namespace
}  // namespace drelk
