/*
 * Runs Lua chunks against `drelk.events` and checks what subscribers receive. Each test builds its
 * own LuaHost, so topics and Lua globals never carry over from one test to another, while within a
 * test a global set by one chunk is still there for the next. Payloads travel from `emit` or the
 * host's `bus.Publish` to the handlers as JSON, and the asserts inside the chunks raise when a
 * delivery differs. The later tests settle how long a subscription lives: until it is disposed,
 * its plug-in is disposed, or, without a plug-in, its table is collected.
 */
#include <gtest/gtest.h>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"

namespace drelk {
namespace {

using test::LogCapture;
using test::LuaHost;

TEST(ApiEventsTest, OnDeliversUntilDisposed) {
  LuaHost host;
  // The second `dispose` must be harmless, and the emit of 'y' shows that topics are kept apart.
  host.Run(R"lua(
    seen = {}
    sub = drelk.events.on('x', function(p) seen[#seen + 1] = p end)
    drelk.events.emit('x', 1)
    drelk.events.emit('x', 2)
    drelk.events.emit('y', 3)
    assert(#seen == 2 and seen[1] == 1 and seen[2] == 2)
    sub.dispose()
    sub.dispose()
    drelk.events.emit('x', 4)
    assert(#seen == 2)
  )lua");
}

TEST(ApiEventsTest, OnceDeliversExactlyOne) {
  LuaHost host;
  host.Run(R"lua(
    local count = 0
    drelk.events.once('x', function() count = count + 1 end)
    drelk.events.emit('x')
    drelk.events.emit('x')
    assert(count == 1)
  )lua");
}

TEST(ApiEventsTest, PayloadsCrossAsJson) {
  LuaHost host;
  // `got` starts as 'unset' so that a nil payload can be told from a handler that never ran. A
  // function has no JSON form, so `f` disappears instead of failing the emit. `got.n ~= got.n`
  // holds only for NaN; a dropped field would be nil, which equals itself.
  host.Run(R"lua(
    local got = 'unset'
    local sub = drelk.events.on('p', function(v) got = v end)
    drelk.events.emit('p', nil)
    assert(got == nil)
    drelk.events.emit('p')
    assert(got == nil)
    drelk.events.emit('p', { 4, 5 })
    assert(type(got) == 'table' and #got == 2 and got[2] == 5)
    drelk.events.emit('p', {})
    assert(type(got) == 'table' and next(got) == nil)
    drelk.events.emit('p', { f = print, n = 0/0, deep = { 1, { 'x' } } })
    assert(got.f == nil and got.n ~= got.n and got.deep[2][1] == 'x')
    sub.dispose()
  )lua");
}

TEST(ApiEventsTest, HostTopicsReachScriptsAndScriptTopicsReachTheHost) {
  LuaHost host;
  nlohmann::json fromLua;
  auto subscription = host.bus.Subscribe("script.topic", [&](const nlohmann::json& p) { fromLua = p; });
  host.Run(R"lua(
    drelk.events.on('settings.changed', function(p) settings_payload = p settings_seen = true end)
    drelk.events.on('workspace.folders_changed', function(p) folders = p.folders end)
    drelk.events.emit('script.topic', { a = { 1, 2 }, b = 'text' })
  )lua");
  // The default nlohmann::json object keeps its keys sorted, so the expected text does not depend
  // on the order in which Lua walks the table.
  EXPECT_EQ(fromLua.dump(), R"({"a":[1,2],"b":"text"})");
  // A null payload arrives as nil, the same value an unset global has, so `settings_seen` is what
  // proves the handler was called.
  host.bus.Publish("settings.changed", nullptr);
  host.bus.Publish("workspace.folders_changed", {{"folders", {"/a", "/b"}}});
  host.Run("assert(settings_seen and settings_payload == nil) assert(folders[2] == '/b')");
}

TEST(ApiEventsTest, RaisingSubscriberIsLoggedAndOthersStillRun) {
  LuaHost host;
  LogCapture log;
  host.Run(R"lua(
    order = {}
    drelk.events.on('x', function() order[#order + 1] = 'first' end)
    drelk.events.on('x', function() error('subscriber broke') end)
    drelk.events.on('x', function() order[#order + 1] = 'third' end)
    drelk.events.emit('x', true)
    assert(#order == 2 and order[1] == 'first' and order[2] == 'third')
  )lua");
  // The topic is part of the prefix, and exactly one record means that neither healthy subscriber
  // was reported.
  auto records = log.WithPrefix("lua callback failed [event:x]: ");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, kLogError);
  EXPECT_NE(records[0].text.find("subscriber broke\nstack traceback:"), std::string::npos) << records[0].text;
}

TEST(ApiEventsTest, DeliveryIsReentrant) {
  LuaHost host;
  // Trace of emit 1: 'outer' logs 1 and emits 2, which logs and emits 3. At depth 3 'second'
  // disposes `victim` before its turn, so it never logs, not even in the deliveries begun earlier.
  // Unwinding gives second2 and second1. `late` is added while delivery 1 is still running and is
  // left out of it; it first hears the separate emit of 3.
  host.Run(R"lua(
    log = {}
    -- A subscriber that publishes, subscribes and disposes while the hub delivers.
    local late
    drelk.events.on('outer', function(n)
      log[#log + 1] = 'outer' .. n
      if n < 3 then drelk.events.emit('outer', n + 1) end
      if n == 1 then
        late = drelk.events.on('outer', function(m) log[#log + 1] = 'late' .. m end)
      end
    end)
    local victim
    drelk.events.on('outer', function(n)
      log[#log + 1] = 'second' .. n
      if victim then victim.dispose() victim = nil end
    end)
    victim = drelk.events.on('outer', function(n) log[#log + 1] = 'victim' .. n end)
    drelk.events.emit('outer', 1)
    local text = table.concat(log, ' ')
    assert(text == 'outer1 outer2 outer3 second3 second2 second1', text)
    log = {}
    drelk.events.emit('outer', 3)
    text = table.concat(log, ' ')
    assert(text == 'outer3 second3 late3', text)
    late.dispose()
  )lua");
  // Nested deliveries must leave the Lua stack balanced; a value left behind would show up here.
  EXPECT_EQ(lua_gettop(host.lua.raw()), 0);
}

TEST(ApiEventsTest, SubscriptionsEndWithTheirPlugin) {
  LuaHost host;
  host.RunAs("alpha", "count = 0 sub = drelk.events.on('x', function() count = count + 1 end)");
  // Clearing `sub` removes the script's only reference to the subscription table, so what keeps
  // the handler alive after collection is its owner, "alpha".
  host.Run("sub = nil collectgarbage() collectgarbage() drelk.events.emit('x')");
  host.Run("assert(count == 1, 'dropping the table of an active plug-in keeps the subscription')");
  host.registrar->DisposePlugin("alpha");
  host.Run("drelk.events.emit('x') assert(count == 1)");
}

TEST(ApiEventsTest, UnownedSubscriptionEndsWhenCollected) {
  LuaHost host;
  // No plug-in owns this chunk and the returned table is dropped at once, so the next full
  // collection may end the subscription. The count stays at 1 from the emit made before it.
  host.Run("count = 0 drelk.events.on('x', function() count = count + 1 end) drelk.events.emit('x')");
  host.Run("collectgarbage() collectgarbage() drelk.events.emit('x') assert(count == 1, count)");
}

TEST(ApiEventsTest, WrongArgumentTypesRaise) {
  LuaHost host;
  host.Run(R"lua(
    local ok, message = pcall(drelk.events.on, 'x', 5)
    assert(not ok and message == "bad argument #2 to 'on' (function expected, got number)", message)
    ok, message = pcall(drelk.events.once, 'x')
    assert(not ok and message == "bad argument #2 to 'once' (function expected, got nil)", message)
    assert(not pcall(drelk.events.on, nil, function() end))
    assert(not pcall(drelk.events.emit, {}, 1))
  )lua");
}

}  // namespace
}  // namespace drelk
