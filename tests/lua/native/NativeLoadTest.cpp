// drelk.native.load through real LuaJIT and the plug-in test host, on the fixture libraries.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "lua/PluginTestHost.h"
#include "script/Sol.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// What these chunks use beyond test::kLuaCheckHelpers.
constexpr const char* kHelpers = R"lua(
echo = { symbol = 'fx_echo_int32', returns = 'int32', args = { 'int32' } }
)lua";

// A plug-in host whose plug-in `name` runs `body` in its activate function.
struct NativePlugins {
  NativePlugins() {
    plugins.host->lua.view()["fx"] = std::string(DRELK_FX_LIBRARY);
    plugins.host->lua.view()["fxdir"] = fs::path(DRELK_FX_LIBRARY).parent_path().string();
    plugins.host->Run(test::kLuaCheckHelpers);
    plugins.host->Run(kHelpers);
  }
  void Add(const std::string& name, const std::string& body) {
    plugins.Write(plugins.BuiltinRoot(), name,
                  "return { manifest = {}, activate = function()\n" + body + "\nend }\n");
  }
  void ActivateAll() {
    plugins.Scan();
    plugins.manager->ActivateAll();
    for (const std::string& name : names) {
      EXPECT_TRUE(plugins.Record(name).active) << name << ": " << plugins.Record(name).error;
    }
  }
  test::PluginHost plugins;
  std::vector<std::string> names;
};

TEST(native_load, ALibraryObjectDuringActivation) {
  NativePlugins t;
  t.names = {"loader"};
  t.Add("loader", R"lua(
    eq(drelk.native.suffix, '.so', 'suffix')
    lib = assert(drelk.native.load(fx, { functions = { echo = echo, add = {
      symbol = 'fx_add', returns = 'double', args = { 'double', 'double' } } } }))
    local names = {}
    for k in pairs(lib) do names[#names + 1] = k end
    table.sort(names)
    eq(table.concat(names, ','), 'add,bind,buffer,callback,dispose,echo,on_close,own,poll,struct', 'fields')
    eq(lib.echo(-67), -67, 'echo')
    eq(lib.add(1.5, 2.25), 3.75, 'add')
    fails('native: argument count mismatch', lib.echo)
    fails('native: integer out of range', lib.echo, 2147483648)
    fails('native: expected a number', lib.echo, '5')
    local bound = assert(lib.bind(echo))
    assert(bound ~= lib.bind(echo), 'each bind makes a function')
    eq(bound(5), 5, 'bound')
    fails('native: expected a table', lib.bind, 'x')
  )lua");
  t.ActivateAll();
  t.plugins.host->Run(R"lua(
    fails('native: load libraries during plugin activation so lifetime is tracked', drelk.native.load, fx,
          { functions = {} })
    eq(lib.echo(3), 3, 'still open')
  )lua");
  t.plugins.manager->DeactivatePlugin(t.plugins.Record("loader"));
  t.plugins.host->Run(R"lua(
    fails('native: library is disposed', lib.echo, 3)
    fails('native: library is disposed', lib.bind, echo)
    fails('native: library is disposed', lib.on_close, function() end)
    lib.dispose()
  )lua");
}

TEST(native_load, ArgumentChecksInOrder) {
  NativePlugins t;
  t.names = {"checks"};
  std::string body = R"lua(
    local cases = {
      {{'libfx.so', { functions = {} }}, 'native: library path must be absolute'},
      {{'./libfx.so', { functions = {} }}, 'native: library path must be absolute'},
      {{5, { functions = {} }}, 'native: expected string: library path'},
      {{fx}, 'native: expected a table'},
      {{fx, { functions = {}, extra = 1 }}, 'native: unknown field: extra'},
      {{fx, { [1] = {} }}, 'native: expected named fields'},
      {{fx, { structs = {} }}, 'native: expected a table'},
      {{fx, { functions = { dispose = echo } }}, 'native: empty or reserved Lua function name'},
      {{fx, { functions = { on_close = echo } }}, 'native: empty or reserved Lua function name'},
      {{fx, { functions = { [''] = echo } }}, 'native: empty or reserved Lua function name'},
      {{fx, { functions = { echo } }}, 'native: expected string: Lua function name'},
      {{fx, { functions = { e = 5 } }}, 'native: expected a table'},
      {{fx, { functions = { e = { symbol = 'fx_nothing', returns = 'int32', args = {} } } }},
       'native: missing export: fx_nothing'},
      {{fx, { functions = {}, structs = { S = {} } }}, 'native: empty structure'},
      {{fxlost, { functions = {} }}, 'dlopen failed'},
      {{fxdir .. '/nosuch.so', { functions = {} }}, 'canonical'},
    }
    for i, case in ipairs(cases) do
      local value, err = drelk.native.load(unpack(case[1]))
      eq(value, nil, 'case ' .. i)
      assert(err == case[2] or (err and err:find(case[2], 1, true)), 'case ' .. i .. ': ' .. tostring(err))
    end
    local many = {}
    for i = 1, 256 do many['f' .. i] = echo end
    local lib = assert(drelk.native.load(fx, { functions = many }))
    eq(lib.f256(9), 9, '256 functions')
    many.f257 = echo
    fails('native: too many function bindings', drelk.native.load, fx, { functions = many })
    local user = assert(drelk.native.load(fxuser, { functions = {
      value = { symbol = 'fx_user_value', returns = 'int32', args = {} } } }))
    eq(user.value(), 68, 'a dependency beside the library')
  )lua";
  t.plugins.host->lua.view()["fxuser"] = std::string(DRELK_FXUSER_LIBRARY);
  t.plugins.host->lua.view()["fxlost"] = std::string(DRELK_FXLOST_LIBRARY);
  t.Add("checks", body);
  t.ActivateAll();
}

TEST(native_load, CleanupHandlersRunNewestFirstAndFailuresAreLogged) {
  NativePlugins t;
  test::LogCapture log;
  t.names = {"cleaner"};
  t.Add("cleaner", R"lua(
    order = {}
    lib = assert(drelk.native.load(fx, { functions = {} }))
    eq(lib.on_close(function() order[#order + 1] = 'h1' end), true, 'h1')
    assert(lib.on_close(function() order[#order + 1] = 'h2'; error('h2 broke') end))
    assert(lib.on_close(function()
      order[#order + 1] = 'h3'
      late = { lib.on_close(function() end) }
    end))
    local v, e = lib:on_close(function() end)  -- the colon puts the library where the handler goes
    eq(e, 'native: expected cleanup function', 'colon')
    -- At most 128 handlers on one library.
    local crowded = assert(drelk.native.load(fx, { functions = {} }))
    for i = 1, 128 do assert(crowded.on_close(function() end), 'handler ' .. i) end
    fails('native: too many cleanup handlers', crowded.on_close, function() end)
  )lua");
  t.ActivateAll();
  t.plugins.host->Run(R"lua(
    lib.dispose()
    eq(table.concat(order, ','), 'h3,h2,h1', 'order')
    eq(late[1], nil, 'registration during close')
    eq(late[2], 'native: cleanup registration during close', 'registration during close')
    lib.dispose()
    eq(#order, 3, 'a second dispose does nothing')
  )lua");
  const auto lines = log.WithPrefix("native cleanup: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_NE(lines[0].text.find("h2 broke"), std::string::npos);
  EXPECT_NE(lines[0].text.find("stack traceback:"), std::string::npos);
}

TEST(native_load, OneModulePerCanonicalPathForTheRuntimesLife) {
  test::TempDir dir;
  fs::create_directories(dir / "sub");
  fs::create_symlink(DRELK_FX_LIBRARY, dir / "link.so");
  for (int i = 0; i < 129; ++i) fs::copy_file(DRELK_FX_LIBRARY, dir / ("copy" + std::to_string(i) + ".so"));
  {
    NativePlugins t;
    t.plugins.host->lua.view()["dir"] = dir.str();
    t.names = {"one", "two", "three"};
    t.Add("three", R"lua(
      if not phase2 then return end
      fails('native: too many loaded libraries', drelk.native.load, dir .. '/copy128.so', { functions = {} })
      assert(drelk.native.load(dir .. '/copy5.so', { functions = {} }))
      done3 = true
    )lua");
    t.Add("one", "a = assert(drelk.native.load(dir .. '/link.so', { functions = { echo = echo } }))");
    t.Add("two", "b = assert(drelk.native.load(dir .. '/sub/../link.so', { functions = { echo = echo } }))\n"
                 "c = assert(drelk.native.load(fx, { functions = {} }))\n"
                 "for i = 0, 126 do assert(drelk.native.load(dir .. '/copy' .. i .. '.so', { functions = {} })) end\n");
    t.ActivateAll();
    t.plugins.host->Run("assert(a ~= b); eq(a.echo(1), 1); eq(b.echo(2), 2)");
    void* image = dlopen(DRELK_FX_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(*static_cast<int*>(dlsym(image, "fx_loads")), 1);  // loaded once
    dlclose(image);
    t.plugins.manager->DeactivatePlugin(t.plugins.Record("one"));
    t.plugins.manager->DeactivatePlugin(t.plugins.Record("two"));
    image = dlopen(DRELK_FX_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(image, nullptr);  // the runtime keeps what native.load loaded
    if (image) dlclose(image);
    // 128 distinct paths are loaded: the next one fails, one of the 128 loads again.
    t.plugins.host->Run("phase2 = true");
    t.plugins.manager->DeactivatePlugin(t.plugins.Record("three"));
    t.plugins.manager->ActivatePlugin(t.plugins.Record("three"));
    t.plugins.host->Run("eq(done3, true, 'third plug-in')");
    t.plugins.host->Run("a, b, c = nil, nil, nil; collectgarbage(); collectgarbage()");
  }
  // With the Lua state closed the runtime is gone and the library with it.
  EXPECT_EQ(dlopen(DRELK_FX_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

TEST(native_loaders, SessionsOpenLaterAndCloseWithTheLoader) {
  test::TempDir dir;
  const fs::path copy = dir / "copy.so";
  fs::copy_file(DRELK_FX_LIBRARY, copy);
  NativePlugins t;
  t.plugins.host->lua.view()["copy"] = copy.string();
  t.plugins.host->lua.view()["missing"] = (dir / "later.so").string();
  t.names = {"owner"};
  t.Add("owner", R"lua(
    decls = { functions = { count = { symbol = 'fx_load_count', returns = 'int32', args = {} },
                            bump = { symbol = 'fx_bump', returns = 'int32', args = {} } } }
    loader = assert(drelk.native.loader(copy, decls))
    fails('native: library path must be absolute', drelk.native.loader, 'rel.so', 5)
    fails('native: expected a table', drelk.native.load, 'rel.so', 5)
    fails('native: unknown field: x', drelk.native.loader, copy, { x = 1 })
    later = assert(drelk.native.loader(missing, decls))
    empty = assert(drelk.native.loader(copy, {}))
  )lua");
  t.ActivateAll();
  void* image = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(image, nullptr);  // nothing loads before open
  t.plugins.host->Run(R"lua(
    fails('native: create native loaders during plugin activation', drelk.native.loader, copy, decls)
    local v, e = later.open()
    eq(v, nil, 'missing file'); assert(e:find('canonical', 1, true), e)
    fails('native: expected a table', empty.open)
    local a = assert(loader.open())
    local b = assert(loader:open())
    eq(a.count(), 1, 'one image'); eq(b.count(), 1, 'shared image')
    eq(a.bump(), 1, 'globals'); eq(b.bump(), 2, 'globals are shared')
    a.dispose()
    fails('native: library is disposed', a.count)
    eq(b.count(), 1, 'the other session stays open')
    b.dispose()
  )lua");
  EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);  // unloaded with its last session
  t.plugins.host->Run(R"lua(
    -- Declarations are read again at every open.
    decls.functions.count = { symbol = 'fx_bump', returns = 'int32', args = {} }
    local c = assert(loader.open())
    eq(c.count(), 1, 'the replaced declaration, on a fresh image')
    c.dispose()
    local open = {}
    for i = 1, 128 do open[i] = assert(loader.open()) end
    fails('native: too many open native sessions', loader.open)
    open[5].dispose()
    open[5] = assert(loader.open())
    open = nil
    collectgarbage()
    fails('native: too many open native sessions', loader.open)  -- dropped sessions still count
    held = assert(empty ~= nil)
  )lua");
  t.plugins.manager->DeactivatePlugin(t.plugins.Record("owner"));
  t.plugins.host->Run(R"lua(
    fails('native: native loader is disposed', loader.open)
    loader.dispose()
  )lua");
  EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
}  // namespace drelk
