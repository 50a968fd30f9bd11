// Bound functions called through real LuaJIT on the fixture library: value conversion both
// ways, pointer handles and their adoption, string results and their release.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <lua.hpp>

#include "lua/PluginTestHost.h"
#include "script/Sol.h"
#include "lua/native/NativeCall.h"

namespace drelk {
namespace {

// What these chunks use beyond test::kLuaCheckHelpers.
constexpr const char* kHelpers = R"lua(
function fn(symbol, returns, args, extra)
  local d = { symbol = symbol, returns = returns, args = args }
  for k, v in pairs(extra or {}) do d[k] = v end
  return d
end
)lua";

// Runs `body` in the activation of one plug-in that loads the fixture as `lib` (and again as
// `other`, a second library object of the same file).
struct CallHost {
  explicit CallHost(const std::string& body) {
    plugins.host->lua.view()["fx"] = std::string(DRELK_FX_LIBRARY);
    plugins.host->Run(test::kLuaCheckHelpers);
    plugins.host->Run(kHelpers);
    plugins.Write(plugins.BuiltinRoot(), "caller", "return { manifest = {}, activate = function()\n" + body + "\nend }\n");
    plugins.Scan();
    plugins.manager->ActivateAll();
    EXPECT_TRUE(plugins.Record("caller").active) << plugins.Record("caller").error;
  }
  int Counter(const char* name) {
    void* image = dlopen(DRELK_FX_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    const int value = image ? *static_cast<int*>(dlsym(image, name)) : -1;
    if (image) dlclose(image);
    return value;
  }
  test::PluginHost plugins;
};

TEST(native_call, ScalarConversionsBothWays) {
  CallHost host(R"lua(
    local lib = assert(drelk.native.load(fx, { functions = {
      i8 = fn('fx_echo_int8', 'int8', { 'int8' }),
      u8asi8 = fn('fx_echo_uint8', 'int8', { 'uint8' }),
      u8 = fn('fx_echo_uint8', 'uint8', { 'uint8' }),
      i32 = fn('fx_echo_int32', 'int32', { 'int32' }),
      u32 = fn('fx_echo_int32', 'uint32', { 'uint32' }),
      i64 = fn('fx_echo_int64', 'int64', { 'int64' }),
      u64 = fn('fx_echo_uint64', 'uint64', { 'uint64' }),
      size = fn('fx_echo_uint64', 'size_t', { 'size_t' }),
      f = fn('fx_echo_float', 'float', { 'float' }),
      b = fn('fx_int', 'bool', { 'int32' }),
      void = fn('fx_echo_int32', 'void', { 'int32' }),
    } }))
    local cases = {
      {lib.i8, 127, 127}, {lib.i8, 128, nil, 'integer out of range'}, {lib.i8, 1.5, nil, 'integer out of range'},
      {lib.i8, '5', nil, 'expected a number'}, {lib.i8, 0/0, nil, 'expected a finite number'},
      {lib.i8, math.huge, nil, 'expected a finite number'},
      {lib.u8asi8, 255, -1}, {lib.u8, 255, 255},
      {lib.u32, 4294967295, 4294967295}, {lib.u32, -1, nil, 'integer out of range'},
      {lib.i64, '9223372036854775807', '9223372036854775807'},
      {lib.i64, '-9223372036854775808', '-9223372036854775808'},
      {lib.i64, '9223372036854775808', nil, '64-bit integer out of range'},
      {lib.i64, 9007199254740991, '9007199254740991'},
      {lib.i64, 9007199254740992, nil, "use a decimal string for 64-bit integers outside Lua's exact range"},
      {lib.i64, 2.5, nil, "use a decimal string for 64-bit integers outside Lua's exact range"},
      {lib.i64, '007', '7'}, {lib.i64, -5, '-5'},
      {lib.i64, '+5', nil, '64-bit integer out of range'}, {lib.i64, ' 5', nil, '64-bit integer out of range'},
      {lib.i64, '5x', nil, '64-bit integer out of range'}, {lib.i64, '', nil, 'invalid 64-bit integer'},
      {lib.i64, string.rep('1', 21), nil, 'invalid 64-bit integer'},
      {lib.i64, true, nil, 'expected an exact decimal integer string'},
      {lib.u64, '18446744073709551615', '18446744073709551615'},
      {lib.u64, '18446744073709551616', nil, '64-bit integer out of range'},
      {lib.u64, '-1', nil, '64-bit integer out of range'}, {lib.size, -1, nil, '64-bit integer out of range'},
      {lib.size, 0, '0'},
      {lib.f, 0.1, 0.10000000149011612}, {lib.f, 3.5e38, nil, 'float out of range'}, {lib.f, 1e-50, 0},
      {lib.b, 1, true}, {lib.b, 0, false}, {lib.b, 256, false},
      {lib.void, 3, true},
    }
    for i, c in ipairs(cases) do
      local value, err = c[1](c[2])
      eq(value, c[3], 'case ' .. i)
      eq(err, c[4] and ('native: ' .. c[4]) or nil, 'case ' .. i)
    end
    fails('native: argument count mismatch', lib.i32, 1, 2)
    fails('native: argument count mismatch', lib.i32)

    -- 32 arguments of eight types: more than 6 integer and 8 floating ones, so some go on
    -- the stack.
    local kinds = { 'int8', 'uint16', 'int32', 'int64', 'float', 'double', 'uint8', 'size_t' }
    local types, args, expected = {}, {}, 0
    for k = 1, 32 do
      local kind = kinds[(k - 1) % 8 + 1]
      types[k] = kind
      local value = (kind == 'float' or kind == 'double') and (k + 0.5) or (k * 3)
      if kind == 'int8' then value = -k end
      args[k] = value
      expected = expected + k * value
    end
    local sum = assert(lib.bind(fn('fx_sum32', 'double', types)))
    eq(sum(unpack(args, 1, 32)), expected, 'fx_sum32')
  )lua");
}

TEST(native_call, PointerHandlesAndAdoption) {
  CallHost host(R"lua(
    local decls = {
      alloc = fn('fx_alloc', 'pointer', {}, { release = 'fx_free' }),
      borrowed = fn('fx_alloc', 'pointer', {}),
      static = fn('fx_static', 'pointer', {}),
      read = fn('fx_read_int', 'int32', { 'pointer' }),
      read_nullable = fn('fx_read_int', 'int32', { 'pointer' }, { nullable = { true } }),
      read_typed = fn('fx_read_int', 'int32', { 'int32*' }, { nullable = { true } }),
    }
    lib = assert(drelk.native.load(fx, { functions = decls }))
    other = assert(drelk.native.load(fx, { functions = decls }))
    local p = assert(lib.alloc())
    eq(type(p), 'userdata', 'a handle')
    eq(lib.read(p), 7, 'read through the handle')
    fails('native: null pointer requires an explicit nullable declaration', lib.read, nil)
    eq(lib.read_nullable(nil), -1, 'null passed')
    fails('native: opaque pointer type/owner mismatch', lib.read_typed, p)
    fails('native: opaque pointer type/owner mismatch', other.read, p)
    for _, bad in ipairs({ 4096, 'x', true, {}, print }) do
      fails('native: expected an opaque native handle, never an address or cdata', lib.read, bad)
    end
    fails('native: expected an opaque native handle, never an address or cdata', lib.read,
          require('ffi').new('int[1]'))
    eq(p:dispose(), true, 'dispose')
    eq(p:dispose(), true, 'a second dispose')
    fails('native: pointer is disposed', lib.read, p)
    fails('native: expected a pointer handle', p.dispose)
    -- One record per live address: a second handle shares it.
    local s1, s2 = assert(lib.static()), assert(lib.static())
    eq(lib.read(s2), 42, 'static')
    eq(s1:dispose(), true, 'a borrowed pointer releases nothing')
    fails('native: pointer is disposed', lib.read, s2)
    b = assert(lib.borrowed())
    assert(lib.own(b, { symbol = 'fx_free' }), 'own')
    assert(lib.own(b, { symbol = 'fx_free' }), 'the same export again')
    fails('native: conflicting ownership for returned pointer', lib.own, b, { symbol = 'fx_free_other' })
    fails('native: expected string: release symbol', lib.own, b, { abi = 'cdecl' })
    fails('native: missing export: fx_none', lib.own, b, { symbol = 'fx_none', abi = 'fastcall' })
    fails('native: abi must be cdecl or stdcall', lib.own, b, { symbol = 'fx_free', abi = 'fastcall' })
    fails('native: unknown field: name', lib.own, b, { name = 'x' })
    fails('native: expected a pointer handle', lib.own, 5, { symbol = 'fx_free' })
    fails('native: invalid pointer owner or disposed pointer', other.own, b, { symbol = 'fx_free' })
    fails('native: invalid pointer owner or disposed pointer', lib.own, s1, { symbol = 'fx_free' })
    kept = assert(lib.alloc())
    assert(not pcall(drelk_native_pointer.new), 'no constructor')
    assert(not pcall(function() return drelk_native_pointer() end), 'not callable')
  )lua");
  EXPECT_EQ(host.Counter("fx_frees"), 1);
  // The library's close releases the live owned pointers, newest first.
  host.plugins.manager->DeactivatePlugin(host.plugins.Record("caller"));
  host.plugins.host->Run("fails('native: library is disposed', kept.dispose, kept)");
  EXPECT_EQ(host.Counter("fx_frees"), 3);

}

TEST(native_call, StringsAndTheirRelease) {
  CallHost host(R"lua(
    local lib = assert(drelk.native.load(fx, { functions = {
      text = fn('fx_text', 'string', { 'int32' }),
      short = fn('fx_text', 'string', { 'int32' }, { max_length = 4 }),
      copy = fn('fx_copy', 'string', { 'string' }, { release = 'fx_free_counted' }),
      short_copy = fn('fx_copy', 'string', { 'string' }, { release = 'fx_free_counted', max_length = 4 }),
    } }))
    eq(lib.text(0), 'abc', 'abc')
    eq(lib.text(2), '', 'empty')
    local v, e = lib.text(3)
    eq(v, nil, 'null'); eq(e, nil, 'null')
    eq(lib.short(0), 'abc', 'within max_length')
    fails('native: native string exceeds declared max_length', lib.short, 1)
    eq(lib.copy('hello'), 'hello', 'copy')
    eq(lib.short_copy('abc'), 'abc', 'short copy')
    fails('native: native string exceeds declared max_length', lib.short_copy, 'abcd')
    fails('native: invalid string: argument', lib.copy, 'a\0b')
    fails('native: expected string: argument', lib.copy, 5)
  )lua");
  EXPECT_EQ(host.Counter("fx_string_frees"), 3);  // once per returned string, also when cut
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

TEST(native_buffers, ElementsStructuresBytesAndBudgets) {
  CallHost host(R"lua(
    local lib = assert(drelk.native.load(fx, {
      structs = { Point = { { name = 'x', type = 'int32' }, { name = 'v', type = 'float', count = 3 } } },
      functions = {
        sum = fn('fx_point_sum', 'double', { 'Point*' }),
        fill = fn('fx_point_fill', 'void', { 'Point*' }),
        fill_u8 = fn('fx_fill_u8', 'void', { 'pointer', 'size_t', 'uint8' }, { lengths = { [1] = 2 }, nullable = { true } }),
        fill_i32 = fn('fx_fill_u8', 'void', { 'int32*', 'size_t', 'uint8' }),
        offset = fn('fx_offset', 'pointer', { 'pointer', 'int64' }),
        offset_owned = fn('fx_offset', 'pointer', { 'pointer', 'int64' }, { release = 'fx_free' }),
        text_owned = fn('fx_as_text', 'string', { 'pointer' }, { release = 'fx_free_counted' }),
        borrowed = fn('fx_alloc', 'pointer', {}),
      } }))
    local other = assert(drelk.native.load(fx, { functions = {} }))
    local bytes = assert(lib.buffer('uint8', 16))
    eq(bytes:read(16), string.rep('\0', 16), 'zeroed')
    eq(bytes:read(0), '', 'read 0'); eq(bytes:read(0, 16), '', 'read at the end')
    fails('native: out of range: read length', bytes.read, bytes, 1, 16)
    fails('native: write exceeds buffer capacity', bytes.write, bytes, 'abc', 14)
    eq(bytes:write('ab', 14), true, 'write at the end'); eq(bytes:write('', 16), true, 'empty write')
    fails('native: expected bytes', bytes.write, bytes, 5)
    fails('native: expected a buffer handle', bytes.read, 5)
    eq(lib.fill_u8(bytes, 10, 7), true, 'fill')
    eq(bytes:read(11), string.rep('\7', 10) .. '\0', 'filled')
    fails('native: length exceeds buffer capacity (elements)', lib.fill_u8, bytes, 17, 1)
    eq(lib.fill_u8(nil, 0, 1), true, 'nil with 0')
    fails('native: null buffer with nonzero length', lib.fill_u8, nil, 5, 1)
    fails('native: buffer length out of range', lib.fill_u8, bytes, 67108865, 1)
    local p = assert(lib.borrowed())
    fails('native: length-checked argument requires a managed buffer', lib.fill_u8, p, 1, 1)
    assert(lib.own(p, { symbol = 'fx_free' }))
    assert(p:dispose())

    local ints = assert(lib.buffer('int32', 4))
    eq(ints:set(4, -1), true, 'set'); eq(ints:get(4), -1, 'get')
    fails('native: out of range: buffer index', ints.get, ints, 5)
    fails('native: out of range: buffer index', ints.get, ints, 0)
    fails('native: read requires a byte buffer', ints.read, ints, 4)
    fails('native: integer out of range', ints.set, ints, 1, 2147483648)
    fails('native: buffer type does not match int32*', lib.fill_i32, bytes, 1, 1)
    eq(lib.fill_i32(ints, 1, 1), true, 'typed pointer with its buffer')
    fails('native: buffer belongs to another library', lib.fill_i32, assert(other.buffer('int32', 1)), 1, 1)
    eq(assert(lib.buffer('uint64', 1)):get(1), '0', 'uint64 element')
    local ptrs = assert(lib.buffer('pointer', 2))
    eq(ptrs:get(1), nil, 'null pointer element')
    local q = assert(lib.borrowed())
    assert(ptrs:set(2, q))
    eq(lib.offset(ptrs:get(2), 0) ~= nil, true, 'the element is the same address')
    fails('native: expected an opaque native handle, never an address or cdata', ptrs.set, ptrs, 1, 5)
    assert(lib.own(q, { symbol = 'fx_free' }))
    assert(q:dispose())
    eq(ptrs:get(2), nil, 'a released address leaves pointer buffers')

    -- Addresses inside a buffer: borrowed is fine, owning or releasing them is refused.
    local inside = assert(lib.offset(bytes, 4))
    fails('native: cannot adopt bridge-managed buffer memory', lib.offset_owned, bytes, 4)
    fails('native: cannot release bridge-managed buffer memory', lib.text_owned, bytes)
    fails('native: cannot adopt bridge-managed buffer memory', lib.own, inside, { symbol = 'fx_free' })

    local point = assert(lib.struct('Point'))
    assert(point:set('x', 2)); assert(point:set('v', 0.5, 1)); assert(point:set('v', 1.5, 2)); assert(point:set('v', 2, 3))
    eq(lib.sum(point), 6, 'filled by Lua, summed by C')
    local filled = assert(lib.struct('Point'))
    assert(lib.fill(filled))
    eq(filled:get('x'), 5, 'x'); eq(filled:get('v', 3), 3.5, 'v[3]')
    fails('native: out of range: field index', filled.get, filled, 'v', 4)
    fails('native: unknown structure field: w', filled.get, filled, 'w')
    fails('native: expected string: field', filled.get, filled, 1)
    fails('native: use individual structure buffers', assert(lib.buffer('Point', 2)).get, assert(lib.buffer('Point', 2)), 'x')
    fails('native: unknown structure', lib.struct, 'Nope')
    fails('native: buffer type does not match Point*', lib.sum, bytes)

    local flags = assert(lib.buffer('bool', 2))
    assert(flags:write(''))
    eq(flags:get(1), false, 'bit 0 of 2'); eq(flags:get(2), true, 'bit 0 of 3')
    assert(flags:set(1, true)); eq(flags:read(1), '', 'a stored bool is one byte')

    for _, bad in ipairs({ 'void', 'string', 'callback' }) do
      fails('native: buffers require numeric, pointer or structure elements', lib.buffer, bad, 1)
    end
    fails('native: unsupported type: int32*', lib.buffer, 'int32*', 1)
    fails('native: expected integer: buffer count', lib.buffer, 'uint8')
    fails('native: expected integer: buffer count', lib:buffer('uint8', 16) == nil and lib.buffer, lib, 'uint8')
    local budget = assert(drelk.native.load(fx, { functions = {} }))
    fails('native: buffer size out of range', budget.buffer, 'double', 8388609)
    assert(budget.buffer('double', 8388608), 'exactly 64 MiB')
    fails('native: library buffer budget exceeded (64 MiB)', budget.buffer, 'uint8', 1)
    budget.dispose()
    local fresh = assert(drelk.native.load(fx, { functions = {} }))
    for i = 1, 4096 do assert(fresh.buffer('uint8', 1)) end
    fails('native: too many buffers', fresh.buffer, 'uint8', 1)
    fresh.dispose()
    lib.dispose()
    fails('native: buffer is disposed', bytes.read, bytes, 1)
    fails('native: buffer is disposed', ints.get, ints, 1)
    fails('native: buffer is disposed', ints.set, ints, 1, 1)
    fails('native: buffer is disposed', bytes.write, bytes, 'a')
    fails('native: library is disposed', lib.buffer, 'uint8', 1)
    fails('native: unknown structure', lib.struct, 'Nope')
  )lua");
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// Only scalar codes become Lua values directly; a pointer or a string code reaching the
// scalar conversion is refused by name.
TEST(native_call, ScalarConversionRefusesOtherCodes) {
  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  for (const char code : {'p', 'A', 'z', '\0'}) {
    const native::NativeValue value;
    try {
      native::PushNativeValue(L, code, value);
      ADD_FAILURE() << "converted code " << static_cast<int>(code);
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), "unsupported value conversion") << static_cast<int>(code);
    }
  }
  lua_close(L);
}

}  // namespace
}  // namespace drelk
