// drelk.windows.invoke through real LuaJIT's FFI, on libc and the fixture library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

constexpr const char* kHelpers = R"lua(
function eq(actual, expected, label)
  if actual ~= expected then
    error((label or '') .. ': expected ' .. tostring(expected) .. ', got ' .. tostring(actual), 2)
  end
end
function fails(message, ...)
  local value, err = drelk.windows.invoke(...)
  if value ~= nil or err ~= message then
    error('expected nil, ' .. message .. '; got ' .. tostring(value) .. ', ' .. tostring(err), 2)
  end
end
)lua";

TEST(native_windows, InvokeChecksAndCalls) {
  test::LuaHost host;
  test::TempDir dir;
  host.Run(kHelpers);
  host.lua.view()["fx"] = std::string(DRELK_FX_LIBRARY);
  host.lua.view()["later"] = (dir / "later.so").string();
  host.lua.view()["pid"] = static_cast<double>(getpid());
  host.Run(R"lua(
    local w = drelk.windows
    eq(w.available, true, 'available')
    eq(w.invoke('libc.so.6', 'getpid', { returns = 'int32', args = {} }), pid, 'getpid')
    eq(w.invoke('libc.so.6', 'strlen', { returns = 'intptr', args = { 'string' }, abi = 'cdecl' }, 'hello'), 5, 'strlen')
    local v = w.invoke('libc.so.6', 'abs', { returns = 'int32', args = { 'int32' } }, -7)
    eq(v, 7, 'abs')
    local bytes = { 1, 2, 3, 4 }
    eq(w.invoke(fx, 'fx_fill_u8', { returns = 'void', args = { 'uint8[]', 'intptr', 'uint8' } }, bytes, 3, 9), true, 'fill')
    eq(table.concat(bytes, ','), '9,9,9,4', 'written back')
    eq(w.invoke(fx, 'fx_exact_edge', { returns = 'intptr', args = { 'int32' } }, 0), 9007199254740991, '2^53 - 1')
    fails('Native integer result exceeds the exact Lua number range.', fx, 'fx_exact_edge',
          { returns = 'intptr', args = { 'int32' } }, 1)
    local cells = { 5, 5, 5 }
    fails('Native integer result exceeds the exact Lua number range.', fx, 'fx_fill_intptr',
          { returns = 'void', args = { 'intptr[]', 'intptr', 'int32' } }, cells, 3, 1)
    eq(cells[1], 0, 'in range written back'); eq(cells[2], 5, 'out of range left'); eq(cells[3], 20, 'in range')
    eq(w.invoke(fx, 'fx_echo_float', { returns = 'float', args = { 'float' } }, 3.4028234663852886e38),
       3.4028234663852886e38, 'FLT_MAX passes')
    eq(w.invoke(fx, 'fx_int', { returns = 'bool', args = { 'int32' } }, 2), true, 'bool result')
    eq(w.invoke(fx, 'fx_add', { returns = 'double', args = { 'double', 'double' } }, 1e300, 1), 1e300, 'double')

    local many = {}
    for i = 1, 4097 do many[i] = 1 end
    local cases = {
      {'Expected a DLL name or path.', './libfx.so', 'f', { returns = 'void', args = {} }},
      {'Expected a DLL name or path.', 'sub/libfx.so', 'f', { returns = 'void', args = {} }},
      {'Expected a DLL name or path.', '', 'f', { returns = 'void', args = {} }},
      {'Expected an exported function name.', fx, '', { returns = 'void', args = {} }},
      {'Expected a function signature.', fx, 'f', 5},
      {'Unknown signature field.', fx, 'f', { returns = 'void', args = {}, name = 'x' }},
      {'Unsupported return type.', fx, 'f', { returns = 'string', args = {} }},
      {'Expected an argument type array.', fx, 'f', { returns = 'void' }},
      {'Unsupported calling convention.', fx, 'f', { returns = 'void', args = {}, abi = 'fastcall' }},
      {'Argument count mismatch (maximum 32).', fx, 'fx_echo_int32', { returns = 'int32', args = { 'int32' } }},
      {'Argument count mismatch (maximum 32).', fx, 'fx_echo_int32', { returns = 'int32', args = { 'int32' } }, 1, 2},
      {'Integer out of range at 1.', fx, 'fx_echo_int32', { returns = 'int32', args = { 'int32' } }, 2.5},
      {'Integer out of range at 1.', fx, 'fx_echo_int32', { returns = 'int32', args = { 'int32' } }, 2147483648},
      {'Expected a finite number at 1.', fx, 'fx_echo_int32', { returns = 'int32', args = { 'int32' } }, 0/0},
      {'Float out of range.', fx, 'fx_echo_float', { returns = 'float', args = { 'float' } }, 1e39},
      {'Expected a buffer of 1–4096 integers.', fx, 'fx_fill_u8', { returns = 'void', args = { 'uint8[]' } }, {}},
      {'Expected a buffer of 1–4096 integers.', fx, 'fx_fill_u8', { returns = 'void', args = { 'uint8[]' } }, many},
      {'Buffer integer out of range.', fx, 'fx_fill_u8', { returns = 'void', args = { 'uint8[]' } }, { 1, 2, 300 }},
      {'Expected a dense buffer.', fx, 'fx_fill_u8', { returns = 'void', args = { 'uint8[]' } }, { 1, 2, 3, x = 1 }},
      {'Expected a dense buffer.', fx, 'fx_fill_u8', { returns = 'void', args = { 'uint8[]' } }, { 1, nil, 3 }},
      {'Unsupported argument type at 1.', fx, 'f', { returns = 'void', args = { 'bool[]' } }, {}},
      {'Unsupported argument type at 1.', fx, 'f', { returns = 'void', args = { 'float[]' } }, {}},
      {'Unsupported argument type at 1.', fx, 'f', { returns = 'void', args = { 'void' } }, 1},
      {'Expected a dense argument type array.', fx, 'f', { returns = 'void', args = { [1] = 'int32', x = 'int32' } }, 1},
      {'Expected a boolean at 1.', fx, 'fx_int', { returns = 'bool', args = { 'bool' } }, 1},
      {'Expected a NUL-free string at 1.', 'libc.so.6', 'strlen', { returns = 'intptr', args = { 'string' } }, 'a\0b'},
      {'Invalid UTF-8 DLL name.', '\255.so', 'f', { returns = 'void', args = {} }},
    }
    for i, c in ipairs(cases) do
      local value, err = drelk.windows.invoke(unpack(c, 2, table.maxn(c)))
      eq(value, nil, 'case ' .. i)
      eq(err, c[1], 'case ' .. i)
    end
    -- An explicit nil is an argument: it passes the count and fails as a number.
    fails('Expected a finite number at 1.', fx, 'fx_echo_int32', { returns = 'int32', args = { 'int32' } }, nil)
    local value, err = w.invoke(fx, 'fx_none', { returns = 'void', args = {} })
    eq(value, nil, 'missing export')
    assert(err:find('^dlsym failed for fx_none: '), err)
    value, err = w.invoke(later, 'fx_load_count', { returns = 'int32', args = {} })
    eq(value, nil, 'missing library')
    assert(err:find('^dlopen failed: '), err)
  )lua");
  // A failed load is not remembered: once the file exists the same call works.
  fs::copy_file(DRELK_FX_LIBRARY, dir / "later.so");
  host.Run("eq(drelk.windows.invoke(later, 'fx_load_count', { returns = 'int32', args = {} }), 1, 'retried')");
}

}  // namespace
}  // namespace drelk
