// The plug-in service registry as plug-ins reach it through drelk.services. The checks run in
// Lua: each chunk raises with a description of the first mismatch.
#include "lua/PluginServices.h"

#include <gtest/gtest.h>

#include <string>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"

namespace drelk {
namespace {

using test::LogCapture;
using test::LuaHost;

// Drives the service registry from Lua: providing, using and watching named services, with their
// limits, messages and ownership. The fixture runs this prelude first, so the later chunks can
// call eq, api and provided. As runs a chunk as an activating plug-in, Run with no plug-in
// current, and both share one Lua state, so a global set in one chunk is there in the next.
// Registry calls report faults as nil and a message, which the chunks compare; eq raises on a
// mismatch, at level 2 so the error points to its caller. The final test loads the chunk straight
// from C++.
constexpr const char* kPrelude = R"(
function eq(actual, expected, label)
  if actual ~= expected then
    error((label or 'value') .. ': expected ' .. tostring(expected) .. ', got ' .. tostring(actual), 2)
  end
end
function api(n)
  local t = {}
  for i = 1, n or 1 do t['f' .. i] = function() return i end end
  return t
end
function provided(name, version, functions)
  return drelk.services.provide(name, { version = version or 1, api = functions or api() })
end
)";

// Every test gets a fresh host and Lua state, so services, watchers and globals never carry over
// from one test to another.
class PluginServicesTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, where each chunk would otherwise fail
  // for want of the helpers.
  void SetUp() override { ASSERT_TRUE(host_.Run(kPrelude, "prelude")); }
  // Needed for any chunk that calls provide or on, which are refused unless a plug-in is being
  // activated.
  bool As(const std::string& plugin, const std::string& code) { return host_.RunAs(plugin, code); }
  bool Run(const std::string& code) { return host_.Run(code); }

  LuaHost host_;
};

// Calls that register something need an owning plug-in; calls that only look something up work
// from anywhere.
TEST_F(PluginServicesTest, ProvideAndWatchNeedActivationUseDoesNot) {
  EXPECT_TRUE(Run(R"(
    local handle, message = provided('clock')
    eq(handle, nil) eq(message, 'Services must be provided during plugin activation.')
    handle, message = drelk.services.on('clock', function() end)
    eq(handle, nil) eq(message, 'Service watchers must be registered during plugin activation.')
    local proxy, problem = drelk.services.use('clock')
    eq(proxy, nil) eq(problem, 'Service unavailable: clock')
    eq(drelk.services.available('clock'), false)
    eq(#drelk.services.list(), 0))"));
  ASSERT_TRUE(As("alpha", R"(
    handle, message = provided('clock', 3, { now = function() return 42 end, zone = function() return 'utc' end })
    eq(type(handle.dispose), 'function') eq(message, nil))"));
  // A Lua table keeps no order of its keys, so the fixed 'now,zone' depends on the listing putting
  // the function names in order itself.
  EXPECT_TRUE(Run(R"(
    local ok, version = drelk.services.available('clock')
    eq(ok, true) eq(version, 3)
    local proxy = assert(drelk.services.use('clock'))
    eq(proxy.now(), 42) eq(proxy.zone(), 'utc')
    local list = drelk.services.list()
    eq(#list, 1) eq(list[1].name, 'clock') eq(list[1].version, 3) eq(list[1].owner, 'alpha')
    eq(table.concat(list[1].functions, ','), 'now,zone'))"));
}

TEST_F(PluginServicesTest, NamesAndVersions) {
  // The 64 bytes cover the whole name, dots included. Each part must start with a letter or
  // underscore, so 'a.1' and 'a.-b' fail, and 'a..b' has an empty part. A bad name makes use
  // return a message, while available just says false. Versions run from 1 to 1000000 and are not
  // converted: the string '1' is refused like 1.5, NaN (0/0) and infinity.
  EXPECT_TRUE(As("alpha", R"(
    local valid = { 'a', ('a'):rep(64), 'my-plugin.data_v2', '_x._y', 'A1.b-2' }
    local invalid = { ('a'):rep(65), 'a..b', '.a', 'a.', '1a', 'a b', 'a.-b', '', 'a.1', 5 }
    local names = 'Service names are dot-separated identifiers of at most 64 bytes.'
    for i, name in ipairs(valid) do
      assert(provided(name), 'valid ' .. i)
      eq(drelk.services.available(name), true, 'available ' .. i)
    end
    for i, name in ipairs(invalid) do
      local handle, message = provided(name)
      eq(message, names, 'invalid ' .. i)
      local proxy, problem = drelk.services.use(name)
      eq(problem, 'Invalid service name.', 'use ' .. i)
      eq(drelk.services.available(name), false, 'available ' .. i)
    end
    assert(provided('v.one', 1)) assert(provided('v.max', 1000000))
    for i, version in ipairs({ 0, 1.5, 1000001, '1', -1, 0/0, math.huge }) do
      local handle, message = provided('v.bad' .. i, version)
      eq(message, 'Service version must be a positive integer.', 'version ' .. i)
    end)"));
}

TEST_F(PluginServicesTest, DeclarationFaults) {
  // The helper drops the first result and returns the message alone. In { print } the function
  // sits under the key 1, which is not a name, so it is refused like 'bad-name'. Both ends of the
  // 1-256 range are tried: 0 and 257 functions fail, 256 pass.
  EXPECT_TRUE(As("alpha", R"(
    local p = drelk.services.provide
    local function message(...) local _, m = p(...) return m end
    eq(message('s', 'x'), 'Service declaration must be a table.')
    eq(message('s', { version = 1, api = api(), extra = 1 }), 'Unknown service field: extra')
    eq(message('s', { api = api() }), 'Service version must be a positive integer.')
    eq(message('s', { version = 1 }), 'Service api must be a table of functions.')
    eq(message('s', { version = 1, api = { f = {} } }), 'Service api entries must be named functions.')
    eq(message('s', { version = 1, api = { ['bad-name'] = print } }), 'Service api entries must be named functions.')
    eq(message('s', { version = 1, api = { print } }), 'Service api entries must be named functions.')
    eq(message('s', { version = 1, api = {} }), 'Service api must contain 1-256 functions.')
    eq(message('s', { version = 1, api = api(257) }), 'Service api must contain 1-256 functions.')
    assert(p('s', { version = 1, api = api(256) })))"));
}

TEST_F(PluginServicesTest, OneProviderPerNameAndTheLimits) {
  // The handle is left in a global on purpose, so that the next plug-in can dispose of it.
  ASSERT_TRUE(As("alpha", "first = assert(provided('shared.name'))"));
  // A second provider is refused and told who holds the name. Disposing frees the name at once,
  // and works here although beta is not the plug-in that provided it.
  EXPECT_TRUE(As("beta", R"(
    local handle, message = provided('shared.name')
    eq(message, 'Service shared.name is already provided by alpha')
    first.dispose()
    assert(provided('shared.name'), 'free again'))"));
  // The service limit is shared by all plug-ins. Beta already holds shared.name, so s2 to s256 add
  // 255 and reach 256, and s257 is refused. Watchers are counted per name instead, and may be
  // registered for a service nobody provides yet.
  EXPECT_TRUE(As("gamma", R"(
    for i = 2, 256 do assert(provided('s' .. i)) end
    local handle, message = provided('s257')
    eq(message, 'Plugin service limit reached.')
    for i = 1, 256 do assert(drelk.services.on('watched', function() end)) end
    handle, message = drelk.services.on('watched', function() end)
    eq(message, 'Service watcher limit reached.')
    assert(drelk.services.on('other', function() end), 'the limit is per name'))"));
}

TEST_F(PluginServicesTest, OptionsAndVersionChecks) {
  ASSERT_TRUE(As("alpha", "assert(provided('clock', 3))"));
  // A requested version must match exactly: 3 does not satisfy 2. Leaving the version out, even
  // with an empty options table, accepts whatever is provided. Unknown option keys are refused, so
  // a misspelt one cannot be silently ignored.
  EXPECT_TRUE(As("beta", R"(
    local use = drelk.services.use
    local _, m = use('clock', { version = 2 })
    eq(m, 'Service clock is version 3, expected 2')
    _, m = use('clock', 'v3') eq(m, 'Service options must be a table.')
    _, m = use('clock', { major = 3 }) eq(m, 'Unknown service option: major')
    _, m = use('clock', { version = 0 }) eq(m, 'Service version must be a positive integer.')
    assert(use('clock', { version = 3 })) assert(use('clock', {}))
    _, m = drelk.services.on('clock', function() end, { version = 1.5 })
    eq(m, 'Service version must be a positive integer.')
    _, m = drelk.services.on('clock', 'not a function')
    eq(m, 'A service watcher function is required.')
    _, m = drelk.services.on('bad name', function() end)
    eq(m, 'Invalid service name.'))"));
}

TEST_F(PluginServicesTest, ProxyForwardsResultsAndErrors) {
  // The three functions return a nil in the middle, pass their arguments through, and raise. Level
  // 0 keeps the position out of the error text, so the message can be compared exactly.
  ASSERT_TRUE(As("alpha", R"(
    handle = assert(provided('calc', 1, {
      triple = function() return 1, nil, 3 end,
      echo = function(...) return ... end,
      fail = function() error('division by zero', 0) end,
    })))"));
  // select('#') counts trailing nils, which a plain comparison would miss. An error in the
  // provider comes back to the caller as nil and a message. The proxy is a global because later
  // chunks try it again.
  EXPECT_TRUE(Run(R"(
    proxy = assert(drelk.services.use('calc'))
    eq(select('#', proxy.triple()), 3, 'trailing results kept')
    local a, b, c = proxy.triple()
    eq(a, 1) eq(b, nil) eq(c, 3)
    eq(select('#', proxy.echo(nil, nil)), 2)
    local r, m = proxy.fail()
    eq(r, nil) eq(m, 'Service calc.fail failed: division by zero'))"));
  // Disposing the plug-in withdraws its services without going through the handle.
  host_.registrar->DisposePlugin("alpha");
  // Calling a dead proxy gives a message and does not raise. Disposing the leftover handle
  // afterwards must not raise either.
  EXPECT_TRUE(Run(R"(
    local r, m = proxy.triple()
    eq(r, nil) eq(m, 'Service unavailable: calc')
    handle.dispose())"));
  // Provided again, an old proxy stays dead; a new one works.
  ASSERT_TRUE(As("alpha", "assert(provided('calc', 2, { one = function() return 1 end }))"));
  EXPECT_TRUE(Run(R"(
    local r, m = proxy.triple() eq(m, 'Service unavailable: calc')
    eq(assert(drelk.services.use('calc')).one(), 1))"));
}

TEST_F(PluginServicesTest, WatchersFollowTheProvider) {
  ASSERT_TRUE(As("alpha", "provider = assert(provided('clock', 3, { now = function() return 7 end }))"));
  // The first delivery happens inside on, so events is already filled when eq reads it. A watcher
  // that asks for version 2 while 3 is provided gets no proxy but the mismatch message.
  ASSERT_TRUE(As("beta", R"(
    events = {}
    local function record(tag) return function(proxy, message)
      events[#events + 1] = tag .. ':' .. (proxy and tostring(proxy.now()) or message)
    end end
    assert(drelk.services.on('clock', record('any')))
    assert(drelk.services.on('clock', record('v2'), { version = 2 }))
    eq(table.concat(events, '|'), 'any:7|v2:Service clock is version 3, expected 2', 'delivered before on returns'))"));
  // The watcher functions look events up as a global on each call, so they write to the new table.
  // Both hear of the loss, even the one that never received a proxy.
  EXPECT_TRUE(Run(R"(
    events = {}
    provider.dispose()
    eq(table.concat(events, '|'), 'any:Service unavailable: clock|v2:Service unavailable: clock'))"));
  // Version 2 satisfies both watchers, so this time each gets a working proxy.
  ASSERT_TRUE(As("alpha", "events = {} assert(provided('clock', 2, { now = function() return 9 end }))"));
  EXPECT_TRUE(Run("eq(table.concat(events, '|'), 'any:9|v2:9')"));
  // The watcher's plug-in going away ends its watches.
  host_.registrar->DisposePlugin("beta");
  // The watching plug-in goes first. In the other order both watchers would still hear of the
  // loss, and events would hold four entries instead of two.
  host_.registrar->DisposePlugin("alpha");
  EXPECT_TRUE(Run("eq(#events, 2, 'no delivery to disposed watchers')"));
}

TEST_F(PluginServicesTest, FailingWatcherIsLoggedAndTheOthersStillRun) {
  LogCapture log;
  // Nothing provides clock yet, so each watcher is first called without a proxy. The proxy checks
  // keep those calls from raising or counting, and leave exactly one of each for the provide
  // below.
  ASSERT_TRUE(As("beta", R"(
    calls = 0
    assert(drelk.services.on('clock', function(proxy) if proxy then error('watcher broke', 0) end end))
    assert(drelk.services.on('clock', function(proxy) calls = calls + 1 end)))"));
  ASSERT_TRUE(As("alpha", "assert(provided('clock'))"));
  EXPECT_TRUE(Run("eq(calls, 1)"));
  // The warning names the plug-in that owns the watcher, not alpha, whose provide call set it off.
  EXPECT_TRUE(log.Has(kLogWarn, "service watcher (beta): watcher broke"));
  EXPECT_EQ(log.WithPrefix("service watcher (").size(), 1u);
}

TEST_F(PluginServicesTest, WatchersRunAsTheirPlugin) {
  // The proxy check skips the first call, made before any provider exists, so the tool is
  // registered only once alpha provides the service.
  ASSERT_TRUE(As("beta", R"(
    assert(drelk.services.on('clock', function(proxy)
      if proxy then
        -- A registration from inside the watcher is accepted and owned by the watcher.
        late_tool = assert(drelk.tools.register({ name = 'from_watcher', description = 'd', permission = 'read',
          parameters = { type = 'object', properties = {}, additionalProperties = false },
          callback = function(_, done) done({}) end }))
      end
    end)))"));
  // The watcher runs inside provided, with beta current for that time. Alpha has to be restored
  // before the call returns, or the second tool would be credited to beta.
  ASSERT_TRUE(As("alpha", R"(
    assert(provided('clock'))
    -- The provider is current again after the watcher ran.
    assert(drelk.tools.register({ name = 'from_provider', description = 'd', permission = 'read',
      parameters = { type = 'object', properties = {}, additionalProperties = false },
      callback = function(_, done) done({}) end })))"));
  EXPECT_TRUE(Run(R"(
    eq(drelk.tools.get('from_watcher').owner, 'beta')
    eq(drelk.tools.get('from_provider').owner, 'alpha'))"));
  // Once the chunks are done no plug-in may stay current, or later registrations would be accepted
  // in its name.
  EXPECT_TRUE(host_.registrar->current_plugin().empty());
}

TEST_F(PluginServicesTest, WatchersAddedOrRemovedDuringANotification) {
  // The early return matters: the first watcher is called as soon as it is registered, while
  // second is still nil, and would raise on second.dispose. By the time alpha provides the
  // service, second holds its handle.
  ASSERT_TRUE(As("beta", R"(
    order = {}
    second = nil
    assert(drelk.services.on('clock', function(proxy)
      if not proxy then return end
      order[#order + 1] = 'first'
      second.dispose()  -- not reached yet: skipped
      assert(drelk.services.on('clock', function(p) if p then order[#order + 1] = 'added' end end))
    end))
    second = assert(drelk.services.on('clock', function(proxy) if proxy then order[#order + 1] = 'second' end end)))"));
  // The first watcher notes 'first', disposes of second before its turn, and registers a new
  // watcher that is called at once and notes 'added'.
  ASSERT_TRUE(As("alpha", "assert(provided('clock'))"));
  // The watcher added meanwhile got its own delivery when it registered, not a second one.
  EXPECT_TRUE(Run("eq(table.concat(order, ','), 'first,added')"));
}

TEST(PluginServicesChunkTest, LoadsWithItsRunner) {
  LuaHost host({}, false);
  lua_State* L = host.lua.raw();
  // LoadPluginServices takes its runner function from the top of the stack. No service call
  // follows, so one that returns nothing is enough.
  lua_pushcfunction(L, [](lua_State*) -> int { return 0; });
  PluginServicesChunkResults results;
  std::string error;
  ASSERT_TRUE(LoadPluginServices(L, results, error)) << error;
  EXPECT_EQ(results.publicTable.type(), LUA_TTABLE);
  EXPECT_EQ(results.provide.type(), LUA_TFUNCTION);
  EXPECT_EQ(results.use.type(), LUA_TFUNCTION);
  EXPECT_EQ(results.watch.type(), LUA_TFUNCTION);
  // The loader must consume the runner and leave nothing behind; the results stay usable without
  // their values being on the stack.
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_FALSE(PluginServicesChunk().empty());
}

}  // namespace
}  // namespace drelk
