// drelk.windows: one-step calls of a shared object's export by library name, export name and
// a small signature, through LuaJIT's FFI. The host supplies only the export resolver, which
// keeps every library it loaded until the Lua state closes.
#include <dlfcn.h>

#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

#include <lua.hpp>

#include "base/Logger.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaState.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "platform/Utf8.h"

namespace drelk {
namespace {

// Libraries by the name the script gave, byte for byte; closed when the resolver goes.
struct Modules {
  std::unordered_map<std::string, void*> handles;
  ~Modules() {
    for (auto& [name, handle] : handles) dlclose(handle);
  }
};

constexpr const char* kInvokeChunk = R"lua(
local ffi = require('ffi')
return function(resolve, available)
  local EXACT = 9007199254740991
  local FLT_MAX = 3.4028234663852886e38
  local types = {
    void = { c = 'void', ret = true },
    bool = { c = 'int32_t', ret = true, arg = true },
    int8 = { c = 'int8_t', ret = true, arg = true, lo = -128, hi = 127 },
    uint8 = { c = 'uint8_t', ret = true, arg = true, lo = 0, hi = 255 },
    int16 = { c = 'int16_t', ret = true, arg = true, lo = -32768, hi = 32767 },
    uint16 = { c = 'uint16_t', ret = true, arg = true, lo = 0, hi = 65535 },
    int32 = { c = 'int32_t', ret = true, arg = true, lo = -2147483648, hi = 2147483647 },
    uint32 = { c = 'uint32_t', ret = true, arg = true, lo = 0, hi = 4294967295 },
    float = { c = 'float', ret = true, arg = true },
    double = { c = 'double', ret = true, arg = true },
    string = { c = 'const char *', arg = true },
    intptr = { c = 'intptr_t', ret = true, arg = true },
  }
  if ffi.abi('64bit') then
    types.intptr.lo, types.intptr.hi = -EXACT, EXACT
  else
    types.intptr.lo, types.intptr.hi = -2147483648, 2147483647
  end
  local functions = {}

  local function integral(v) return v == math.floor(v) end

  local function invoke(library, name, signature, ...)
    if type(library) ~= 'string' or #library == 0 or #library > 32767 or library:find('\0', 1, true)
        or (library:find('/', 1, true) and library:sub(1, 1) ~= '/') then
      -- A bare name goes to the system search, which never looks in the current folder; a
      -- relative path would resolve there, so only absolute paths may hold a '/'.
      return nil, 'Expected a DLL name or path.'
    end
    if type(name) ~= 'string' or #name == 0 or name:find('\0', 1, true) then
      return nil, 'Expected an exported function name.'
    end
    if type(signature) ~= 'table' then return nil, 'Expected a function signature.' end
    for key in pairs(signature) do
      if key ~= 'returns' and key ~= 'args' and key ~= 'abi' then return nil, 'Unknown signature field.' end
    end
    local returns = type(signature.returns) == 'string' and types[signature.returns]
    if not returns or not returns.ret then return nil, 'Unsupported return type.' end
    local args = signature.args
    if type(args) ~= 'table' then return nil, 'Expected an argument type array.' end
    local abi = signature.abi
    if abi == nil then abi = 'stdcall' end
    if abi ~= 'stdcall' and abi ~= 'cdecl' then return nil, 'Unsupported calling convention.' end
    local n = #args
    if n > 32 or select('#', ...) ~= n then return nil, 'Argument count mismatch (maximum 32).' end
    for key in pairs(args) do
      if type(key) ~= 'number' or not integral(key) or key < 1 or key > n then
        return nil, 'Expected a dense argument type array.'
      end
    end
    local values, ctypes, arrays = { ... }, {}, {}
    for i = 1, n do
      local t, v = args[i], values[i]
      local element = type(t) == 'string' and t:match('^(.+)%[%]$')
      local info = type(t) == 'string' and types[element or t]
      if not info or t == 'void' or (element and not info.lo) or (not element and not info.arg) then
        return nil, 'Unsupported argument type at ' .. i .. '.'
      end
      if element then
        if type(v) ~= 'table' or #v < 1 or #v > 4096 then return nil, 'Expected a buffer of 1–4096 integers.' end
        local length = #v
        for key in pairs(v) do
          if type(key) ~= 'number' or not integral(key) or key < 1 or key > length then
            return nil, 'Expected a dense buffer.'
          end
        end
        for k = 1, length do
          local x = v[k]
          if type(x) ~= 'number' or x ~= x or not integral(x) or x < info.lo or x > info.hi then
            return nil, 'Buffer integer out of range.'
          end
        end
        local native = ffi.new(info.c .. '[?]', length)
        for k = 1, length do native[k - 1] = v[k] end
        arrays[#arrays + 1] = { table = v, native = native, length = length, element = element }
        values[i] = native
        ctypes[i] = info.c .. ' *'
      else
        if t == 'string' then
          if type(v) ~= 'string' or v:find('\0', 1, true) then return nil, 'Expected a NUL-free string at ' .. i .. '.' end
        elseif t == 'bool' then
          if type(v) ~= 'boolean' then return nil, 'Expected a boolean at ' .. i .. '.' end
          values[i] = v and 1 or 0
        else
          if type(v) ~= 'number' or v ~= v or v == math.huge or v == -math.huge then
            return nil, 'Expected a finite number at ' .. i .. '.'
          end
          if info.lo and (not integral(v) or v < info.lo or v > info.hi) then
            return nil, 'Integer out of range at ' .. i .. '.'
          end
          if t == 'float' and math.abs(v) > FLT_MAX then return nil, 'Float out of range.' end
        end
        ctypes[i] = info.c
      end
    end
    local declaration = returns.c .. ' (__' .. abi .. ' *)(' .. (n > 0 and table.concat(ctypes, ',') or 'void') .. ')'
    local key = library .. '\0' .. name .. '\0' .. declaration
    local f = functions[key]
    if not f then
      local address, message = resolve(library, name)
      if address == nil or ffi.cast('void *', address) == nil then return nil, message end
      f = ffi.cast(declaration, address)
      functions[key] = f
    end
    local result = f(unpack(values, 1, n))
    local inexact = false
    for _, a in ipairs(arrays) do
      for k = 1, a.length do
        local x = a.native[k - 1]
        if a.element == 'intptr' and (x > EXACT or x < -EXACT) then
          inexact = true
        else
          a.table[k] = tonumber(x)
        end
      end
    end
    if inexact then return nil, 'Native integer result exceeds the exact Lua number range.' end
    local r = signature.returns
    if r == 'void' then return true end
    if r == 'bool' then return result ~= 0 end
    if r == 'intptr' then
      if result > types.intptr.hi or result < types.intptr.lo then
        return nil, 'Native integer result exceeds the exact Lua number range.'
      end
    end
    return tonumber(result)
  end

  local family = { available = available }
  family.invoke = function(...)
    local ok, value, message = pcall(invoke, ...)
    if not ok then return nil, tostring(value) end
    return value, message
  end
  return family
end
)lua";

}  // namespace

void InstallWindows(ApiRegistrar& registrar, sol::table& drelk) {
  sol::state_view lua = registrar.lua().view();
  lua_State* L = lua.lua_state();
  auto modules = std::make_shared<Modules>();
  using Resolver = std::function<std::tuple<void*, std::string>(const std::string&, const std::string&)>;
  Resolver resolve = [modules](const std::string& library, const std::string& name) -> std::tuple<void*, std::string> {
    void* handle = nullptr;
    auto found = modules->handles.find(library);
    if (found != modules->handles.end()) {
      handle = found->second;
    } else {
      if (library.empty() || !platform::IsValidUtf8(library)) return {nullptr, "Invalid UTF-8 DLL name."};
      handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* error = dlerror();
        return {nullptr, std::string("dlopen failed: ") + (error ? error : "unknown error")};
      }
      modules->handles.emplace(library, handle);
    }
    dlerror();
    void* address = dlsym(handle, name.c_str());
    if (address == nullptr) {
      const char* error = dlerror();
      return {nullptr, "dlsym failed for " + name + ": " + (error ? error : "undefined symbol")};
    }
    return {address, std::string()};
  };

  sol::object family;
  std::string failure;
  const int top = lua_gettop(L);
  if (luaL_loadbuffer(L, kInvokeChunk, std::char_traits<char>::length(kInvokeChunk), "windows.invoke") != 0 ||
      ProtectedCallWithTraceback(L, 0, 1) != 0) {
    failure = LuaErrorText(L, -1);
  } else {
    sol::stack::push(L, resolve);
    lua_pushboolean(L, 1);
    if (ProtectedCallWithTraceback(L, 2, 1) != 0 || lua_type(L, -1) != LUA_TTABLE) {
      failure = lua_type(L, -1) == LUA_TTABLE ? std::string() : LuaErrorText(L, -1);
      if (failure.empty()) failure = "Unknown exception";
    } else {
      family = sol::stack::get<sol::object>(L, -1);
    }
  }
  lua_settop(L, top);
  if (!failure.empty()) {
    LogError("Windows API installation failed: " + failure);
    sol::table unavailable = lua.create_table();
    unavailable["available"] = false;
    family = unavailable;
  }
  drelk["windows"] = family;
}

}  // namespace drelk
