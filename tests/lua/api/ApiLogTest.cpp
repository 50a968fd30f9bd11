// drelk.log and the delivered module log_format behind it.
#include <gtest/gtest.h>

#include "lua/LuaTestHost.h"

namespace drelk {
namespace {

using test::LogCapture;
using test::LuaHost;

TEST(ApiLogTest, LevelsReachTheHostLog) {
  LuaHost host;
  LogCapture log;
  host.Run(R"lua(
    drelk.log.trace('t')
    drelk.log.debug('d')
    drelk.log.info('i', 2, true, nil)
    drelk.log.warn('w')
    drelk.log.error('e')
  )lua");
  // Trace and debug are expected at the host's info level, so the bracketed prefix is what tells
  // them apart there.
  EXPECT_TRUE(log.Has(kLogInfo, "[trace] t"));
  EXPECT_TRUE(log.Has(kLogInfo, "[debug] d"));
  // The trailing nil must show, so the message is built from the number of arguments passed and
  // does not end at the first nil.
  EXPECT_TRUE(log.Has(kLogInfo, "i 2 true nil"));
  EXPECT_TRUE(log.Has(kLogWarn, "w"));
  EXPECT_TRUE(log.Has(kLogError, "e"));
}

TEST(ApiLogTest, MessageFormat) {
  LuaHost host;
  // Strings passed directly come out bare, while strings inside tables are quoted. Array entries
  // come first and the other keys in a fixed order, so `a` precedes `b` however the table was
  // written. Six nested tables print five levels and `...` for the sixth. `<cycle>` marks a table
  // met inside itself; one that is merely shared prints in full both times. Of 70 entries, 64 are
  // printed.
  host.Run(R"lua(
    local f = require('log_format').message
    local function check(expected, ...)
      local got = f(...)
      assert(got == expected, ('expected %q, got %q'):format(expected, got))
    end
    check('')
    check('nil', nil)
    check('a b', 'a', 'b')
    check('x nil y', 'x', nil, 'y')
    check('1.5 -3 true', 1.5, -3, true)
    check('{}', {})
    check('{1, 2, "three"}', { 1, 2, 'three' })
    check('{a = 1, b = {c = "line\\nbreak"}}', { b = { c = 'line\nbreak' }, a = 1 })
    check('{1, [10] = true, key = "v", ["not id"] = 0}', { 1, key = 'v', [10] = true, ['not id'] = 0 })
    check('{{{{{...}}}}}', { { { { { { 'deep' } } } } } })
    check('<function>', print)
    check('custom', setmetatable({}, { __tostring = function() return 'custom' end }))
    local t = { name = 'loop' }
    t.self = t
    check('{name = "loop", self = <cycle>}', t)
    local shared = { 1 }
    check('{a = {1}, b = {1}}', { a = shared, b = shared })
    local many = {}
    for i = 1, 70 do many[i] = i end
    local text = f(many)
    assert(text:find(', 64, ...}$'), text)
  )lua");
}

TEST(ApiLogTest, LongMessagesAreCutOnACharacterBoundary) {
  LuaHost host;
  // In UTF-8 `é` takes two bytes, here bytes 65536 and 65537. The expected text keeps 65535 bytes,
  // so the character goes whole and no stray first byte is left.
  host.Run(R"lua(
    local f = require('log_format').message
    local text = f(string.rep('a', 65535) .. 'é' .. 'tail')
    assert(text == string.rep('a', 65535) .. ' ...(truncated)', #text)
  )lua");
}

TEST(ApiLogTest, FailedFormatterRaisesInTheCaller) {
  test::TempDir program;
  std::filesystem::create_directories(program / "core/lib");
  test::WriteFile(program / "core/lib/log_format.lua", "return { message = function() error('formatter broke', 0) end }");
  // The bus and the interpreter are declared before the registrar that is given their addresses,
  // so they are destroyed after it.
  EventBus bus;
  LuaState lua(program.str());
  RegistrarServices services;
  services.lua = &lua;
  services.events = &bus;
  ApiRegistrar registrar(std::move(services));
  registrar.Install();
  std::string error;
  EXPECT_TRUE(lua.RunChunk("local ok, e = pcall(drelk.log.info, 'x') assert(not ok and e:find('formatter broke'))",
                           "check", &error))
      << error;
}

}  // namespace
}  // namespace drelk
