// drelk.lmdb through real LuaJIT, on real environments in temporary folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "lua/PluginTestHost.h"
#include "script/Sol.h"

namespace drelk {
namespace {

// The folder is declared before the host, so the host, with whatever environments Lua still has
// open in it, is destroyed first and the folder is removed afterwards.
struct LmdbHost {
  LmdbHost() {
    host.Run(test::kLuaCheckHelpers);
    host.lua.view()["dir"] = dir.str();
  }
  test::TempDir dir;
  test::LuaHost host;
};

TEST(ApiLmdbTest, OpenGetPutDeleteAndClosedHandles) {
  LmdbHost t;
  // A missing key gives two nils, which is how a caller tells it from an error, where the second
  // result is a message. Keys and values are byte strings: zero bytes survive, and an empty value
  // differs from a missing one. The handle's functions take no self, so a colon call shifts the
  // arguments. Only the key with the zero byte is left when stats counts one entry. On a closed
  // handle get(5) reports the handle and not the key, and a second dispose is harmless.
  t.host.Run(R"lua(
    fails('LMDB: directory must be a string', drelk.lmdb.open, 5)
    fails('LMDB: directory must be a string', drelk.lmdb.open, {})
    fails('LMDB: directory must be a string', drelk.lmdb.open)
    fails('LMDB: invalid directory', drelk.lmdb.open, '')
    local h = assert(drelk.lmdb.open(dir .. '/s'))
    local n = select('#', h.get('never'))
    eq(n, 2, 'results of a missing get')
    eq(h.get('never'), nil, 'missing key')
    eq(select(2, h.get('never')), nil, 'no message')
    eq(h.put('empty', ''), true, 'put')
    eq(h.get('empty'), '', 'empty value')
    eq(h.put('z\0z', 'a\0b'), true, 'put bytes')
    eq(h.get('z\0z'), 'a\0b', 'bytes kept')
    fails('LMDB: value must be a string', h.put, 'k', 5)
    fails('LMDB: key must be a string', h.get, 5)
    fails('LMDB: key must be a string', h.get)
    fails('LMDB: key must contain 1..511 bytes', h.get, '')
    local v, e = h:get('x')  -- a colon call passes the handle as the key
    eq(v, nil, 'colon call')
    eq(e, 'LMDB: key must be a string', 'colon call')
    eq(h.delete('empty'), true, 'delete')
    eq(h.delete('empty'), true, 'delete of a missing key')
    eq(h.get('empty'), nil, 'deleted')
    eq(h.sync(), true, 'sync')
    local stats = h.stats()
    eq(stats.entries, 1, 'entries')
    eq(stats.map_bytes, 268435456, 'map bytes')
    eq(stats.max_key_bytes, 511, 'max key')
    assert(stats.used_bytes > 0)
    h.dispose()
    fails('LMDB: handle is closed', h.get, 'k')
    fails('LMDB: handle is closed', h.get, 5)  -- the closed test comes first here
    fails('LMDB: handle is closed', h.put, 'k', 'v')
    fails('LMDB: handle is closed', h.stats)
    fails('LMDB: handle is closed', h.sync)
    h.dispose()
  )lua");
}

TEST(ApiLmdbTest, BatchArgumentTable) {
  LmdbHost t;
  // The cases also fix the order of checks. The 1001 strings fail on their count before any is
  // looked at as an operation. The 40 MiB value breaks both size limits and gets the batch
  // message, while 5 MiB fits a batch and fails the limit for one value; put has no batch, so both
  // sizes get that message there. The two cases with the key early place a bad operation after a
  // good one, and the later get proves that the good one was not stored either.
  t.host.Run(R"lua(
    local h = assert(drelk.lmdb.open(dir .. '/s'))
    local many = {}
    for i = 1, 1001 do many[i] = 'not even a table' end
    local big = string.rep('v', 40 * 1024 * 1024)
    local five = string.rep('v', 5 * 1024 * 1024)
    local cases = {
      {'x', 'LMDB: batch must be an array'},
      {many, 'LMDB: batch exceeds 1000 operations'},
      {{[1] = {op = 'delete', key = 'a'}, [3] = {op = 'delete', key = 'b'}}, 'LMDB: batch must be a dense array'},
      {{{op = 'delete', key = 'a'}, x = 1}, 'LMDB: batch must be a dense array'},
      {{[1.5] = {}}, 'LMDB: batch must be a dense array'},
      {{5}, 'LMDB: operation must be a table'},
      {{{op = 'put', key = 'k', val = 'v'}}, 'LMDB: unknown operation field: val'},
      {{{'put'}}, 'LMDB: operation field must be a string'},
      {{{op = 'PUT', key = 'k', value = 'v'}}, 'LMDB: op must be put or delete'},
      {{{op = 'delete', key = 'k', value = 'v'}}, 'LMDB: delete cannot specify value'},
      {{{op = 1, key = 'k'}}, 'LMDB: op must be a string'},
      {{{op = 'put', key = 1, value = 'v'}}, 'LMDB: key must be a string'},
      {{{op = 'put', key = 'k'}}, 'LMDB: value must be a string'},
      {{{op = 'put', key = 'k', value = big}}, 'LMDB: batch exceeds 32 MiB'},
      {{{op = 'put', key = 'k', value = five}}, 'LMDB: value exceeds 4 MiB API limit'},
      {{{op = 'put', key = '', value = 'v'}}, 'LMDB: key must contain 1..511 bytes'},
      {{{op = 'put', key = 'early', value = 'v'}, {op = 'put', key = 'late'}}, 'LMDB: value must be a string'},
      {{{op = 'put', key = 'early', value = 'v'}, {op = 'put', key = string.rep('k', 512), value = 'v'}},
       'LMDB: key must contain 1..511 bytes'},
    }
    for i, case in ipairs(cases) do
      local ok, err = h.batch(case[1])
      eq(ok, nil, 'case ' .. i)
      eq(err, case[2], 'case ' .. i)
    end
    eq(h.get('early'), nil, 'a failed batch writes nothing')
    fails('LMDB: value exceeds 4 MiB API limit', h.put, 'k', big)
    fails('LMDB: value exceeds 4 MiB API limit', h.put, 'k', five)
    eq(h.batch({}), true, 'empty batch')
    eq(h.batch({{op = 'put', key = 'a', value = '1'}, {op = 'put', key = 'b', value = '2'},
                {op = 'delete', key = 'a'}}), true, 'batch')
    eq(h.get('a'), nil, 'a deleted')
    eq(h.get('b'), '2', 'b stored')
    -- Argument tests come before the closed-handle test.
    h.dispose()
    fails('LMDB: batch must be an array', h.batch, 'x')
    fails('LMDB: handle is closed', h.batch, {})
  )lua");
}

TEST(ApiLmdbTest, ScanOptionsAndPaging) {
  LmdbHost t;
  // next is the last key of a page, and after continues behind it, so no key is seen twice. 250
  // keys in pages of 7 make 35 full pages and one of 5, which has no next and ends the loop after
  // 36. The prefix keeps the key other out of the count, and the zero-padded numbers make byte
  // order agree with numeric order. A prefix of 512 bytes is longer than a key can be and is
  // refused.
  t.host.Run(R"lua(
    local h = assert(drelk.lmdb.open(dir .. '/s'))
    local ops = {}
    for i = 1, 250 do ops[i] = {op = 'put', key = string.format('k%03d', i), value = tostring(i)} end
    ops[#ops + 1] = {op = 'put', key = 'other', value = 'x'}
    assert(h.batch(ops))
    local page = assert(h.scan())
    eq(#page.entries, 100, 'default limit')
    eq(page.entries[1].key, 'k001', 'first key')
    eq(page.entries[1].value, '1', 'first value')
    eq(page.next, 'k100', 'next')
    local cases = {
      {{limit = 0}, 'LMDB: limit must be an integer 1..1000'},
      {{limit = 1001}, 'LMDB: limit must be an integer 1..1000'},
      {{limit = 2.5}, 'LMDB: limit must be an integer 1..1000'},
      {{limit = '5'}, 'LMDB: limit must be an integer 1..1000'},
      {{first = 'k'}, 'LMDB: unknown scan option: first'},
      {{'k'}, 'LMDB: scan option must be a string'},
      {'k', 'LMDB: scan options must be a table'},
      {{prefix = 5}, 'LMDB: prefix must be a string'},
      {{after = 5}, 'LMDB: after must be a string'},
      {{prefix = 'k', after = 'x'}, 'LMDB: continuation key must match prefix'},
      {{prefix = string.rep('k', 512)}, 'LMDB: invalid prefix or scan limit (1..1000)'},
    }
    for i, case in ipairs(cases) do
      local ok, err = h.scan(case[1])
      eq(ok, nil, 'case ' .. i)
      eq(err, case[2], 'case ' .. i)
    end
    local seen, after, pages = {}, nil, 0
    repeat
      local p = assert(h.scan({prefix = 'k', after = after, limit = 7}))
      for _, e in ipairs(p.entries) do seen[#seen + 1] = e.key end
      after = p.next
      pages = pages + 1
    until after == nil
    eq(#seen, 250, 'every key')
    eq(pages, 36, 'pages')
    for i = 1, 250 do eq(seen[i], string.format('k%03d', i), 'order') end
  )lua");
}

// Handles opened during a plug-in's activation close with its deactivation; handles of
// two plug-ins on one folder share one store.
TEST(ApiLmdbTest, HandlesBelongToTheActivatingPlugin) {
  test::PluginHost plugins;
  test::TempDir dir;
  plugins.host->lua.view()["dir"] = dir.str();
  plugins.host->Run(test::kLuaCheckHelpers);
  // Both plug-ins open the same folder during activation, each leaving its handle in a shared
  // global table. Whichever runs first creates the table, so the order of activation does not
  // matter.
  for (const char* name : {"one", "two"}) {
    plugins.Write(plugins.BuiltinRoot(), name, std::string("return { manifest = {}, activate = function()\n") +
                                                   "  handles = handles or {}\n"
                                                   "  handles['" + name + "'] = assert(drelk.lmdb.open(dir .. '/shared'))\n"
                                                   "end }\n");
  }
  // The scan has to come first, as it finds the plug-ins that ActivateAll then starts.
  plugins.Scan();
  plugins.manager->ActivateAll();
  // A value written through one handle is read through the other, which shows a common store. The
  // third handle is opened by a plain chunk and so belongs to no plug-in.
  plugins.host->Run(R"lua(
    eq(handles.one.put('k', 'from one'), true, 'put')
    eq(handles.two.get('k'), 'from one', 'shared store')
    loose = assert(drelk.lmdb.open(dir .. '/shared'))  -- outside any activation
  )lua");
  // Deactivation must close this plug-in's handle without closing the store under the other
  // handles.
  plugins.manager->DeactivatePlugin(plugins.Record("one"));
  plugins.host->Run(R"lua(
    fails('LMDB: handle is closed', handles.one.get, 'k')
    eq(handles.two.get('k'), 'from one', 'the other plug-in keeps its handle')
  )lua");
  // With both plug-ins gone the loose handle still reads the value, so the store lives as long as
  // a handle uses it. No deactivation will close that one, which is why the chunk disposes of it
  // by hand.
  plugins.manager->DeactivatePlugin(plugins.Record("two"));
  plugins.host->Run(R"lua(
    fails('LMDB: handle is closed', handles.two.get, 'k')
    eq(loose.get('k'), 'from one', 'a handle of no plug-in stays open')
    loose.dispose()
  )lua");
}

}  // namespace
}  // namespace drelk
