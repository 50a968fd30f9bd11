/*
 * Lets plug-ins offer named, versioned sets of functions to each other through a registry written
 * in Lua. The registry is a chunk kept as text; LoadPluginServices runs it with `run_as`, which it
 * calls with a watcher's owner, function and arguments, and hands back its results as references.
 * `provide` stores one entry per name and tells that name's watchers, `use` returns a proxy for
 * the entry, and `watch` delivers a present provider at once and changes as they happen. Providers
 * and watchers live in locals of the chunk, so separate runs share nothing.
 */
#include "lua/PluginServices.h"

#include <lua.hpp>

#include "script/LuaState.h"

namespace drelk {
namespace {

// Library functions are captured at load time so that a plug-in replacing a global cannot
// change how services are checked; declarations and options are walked with next and read
// raw, so no plug-in metamethod runs inside the registry.
constexpr std::string_view kChunk = R"lua(
local run_as = ...
local next, type, pcall, tostring, rawget = next, type, pcall, tostring, rawget
local floor, min = math.floor, math.min
local find, sub, byte, sort, remove = string.find, string.sub, string.byte, table.sort, table.remove

local LIMIT = 256

local providers = {}
local watchers = {}
local provider_count = 0

local function byte_less(a, b)
  for i = 1, min(#a, #b) do
    local x, y = byte(a, i), byte(b, i)
    if x ~= y then return x < y end
  end
  return #a < #b
end

-- Dot-separated segments, each a letter or "_" followed by letters, digits, "_" or "-".
local function valid_name(name)
  if type(name) ~= 'string' or #name < 1 or #name > 64 then return false end
  local start = 1
  while true do
    local stop = find(name, '.', start, true)
    if not find(sub(name, start, stop and stop - 1 or #name), '^[A-Za-z_][A-Za-z0-9_%-]*$') then return false end
    if not stop then return true end
    start = stop + 1
  end
end

local function valid_version(v)
  return type(v) == 'number' and v == v and floor(v) == v and v >= 1 and v <= 1000000
end

-- The wanted version (or nil), or false and the message.
local function read_options(options)
  if options == nil then return nil end
  if type(options) ~= 'table' then return false, 'Service options must be a table.' end
  for key in next, options do
    if key ~= 'version' then return false, 'Unknown service option: ' .. tostring(key) end
  end
  local version = rawget(options, 'version')
  if version ~= nil and not valid_version(version) then
    return false, 'Service version must be a positive integer.'
  end
  return version
end

local function version_message(name, have, want)
  return 'Service ' .. name .. ' is version ' .. tostring(have) .. ', expected ' .. tostring(want)
end

local function make_proxy(entry)
  local name = entry.name
  local proxy = {}
  for fname, fn in next, entry.api do
    local function finish(ok, ...)
      if not ok then return nil, 'Service ' .. name .. '.' .. fname .. ' failed: ' .. tostring((...)) end
      return ...
    end
    proxy[fname] = function(...)
      if providers[name] ~= entry then return nil, 'Service unavailable: ' .. name end
      return finish(pcall(fn, ...))
    end
  end
  return proxy
end

local function deliver(watch, entry)
  if not watch.alive then return end
  if entry == nil then
    run_as(watch.owner, watch.fn, nil, 'Service unavailable: ' .. watch.name)
  elseif watch.version ~= nil and watch.version ~= entry.version then
    run_as(watch.owner, watch.fn, nil, version_message(watch.name, entry.version, watch.version))
  else
    run_as(watch.owner, watch.fn, make_proxy(entry))
  end
end

-- Watchers may add or remove watchers while they run: deliver to a copy of the list.
local function notify(name, entry)
  local list = watchers[name]
  if not list then return end
  local copy = {}
  for i = 1, #list do copy[i] = list[i] end
  for i = 1, #copy do deliver(copy[i], entry) end
end

local function provide(owner, name, declaration)
  if not valid_name(name) then
    return nil, 'Service names are dot-separated identifiers of at most 64 bytes.'
  end
  if type(declaration) ~= 'table' then return nil, 'Service declaration must be a table.' end
  for key in next, declaration do
    if key ~= 'version' and key ~= 'api' then return nil, 'Unknown service field: ' .. tostring(key) end
  end
  local version = rawget(declaration, 'version')
  if not valid_version(version) then return nil, 'Service version must be a positive integer.' end
  local declared = rawget(declaration, 'api')
  if type(declared) ~= 'table' then return nil, 'Service api must be a table of functions.' end
  local api, count = {}, 0
  for fname, fn in next, declared do
    if type(fname) ~= 'string' or not find(fname, '^[A-Za-z_][A-Za-z0-9_]*$') or type(fn) ~= 'function' then
      return nil, 'Service api entries must be named functions.'
    end
    api[fname] = fn
    count = count + 1
  end
  if count < 1 or count > LIMIT then
    return nil, 'Service api must contain 1-' .. LIMIT .. ' functions.'
  end
  local existing = providers[name]
  if existing then return nil, 'Service ' .. name .. ' is already provided by ' .. existing.owner end
  if provider_count >= LIMIT then return nil, 'Plugin service limit reached.' end
  local entry = { name = name, owner = owner, version = version, api = api }
  providers[name] = entry
  provider_count = provider_count + 1
  notify(name, entry)
  return function()
    if providers[name] ~= entry then return end
    providers[name] = nil
    provider_count = provider_count - 1
    notify(name, nil)
  end
end

local function use(name, options)
  if not valid_name(name) then return nil, 'Invalid service name.' end
  local version, problem = read_options(options)
  if version == false then return nil, problem end
  local entry = providers[name]
  if not entry then return nil, 'Service unavailable: ' .. name end
  if version ~= nil and version ~= entry.version then
    return nil, version_message(name, entry.version, version)
  end
  return make_proxy(entry)
end

local function watch(owner, name, fn, options)
  if not valid_name(name) then return nil, 'Invalid service name.' end
  if type(fn) ~= 'function' then return nil, 'A service watcher function is required.' end
  local version, problem = read_options(options)
  if version == false then return nil, problem end
  local list = watchers[name]
  if not list then
    list = {}
    watchers[name] = list
  end
  if #list >= LIMIT then return nil, 'Service watcher limit reached.' end
  local entry = { owner = owner, name = name, fn = fn, version = version, alive = true }
  list[#list + 1] = entry
  if providers[name] then deliver(entry, providers[name]) end
  return function()
    if not entry.alive then return end
    entry.alive = false
    for i = #list, 1, -1 do
      if list[i] == entry then
        remove(list, i)
        break
      end
    end
    if #list == 0 and watchers[name] == list then watchers[name] = nil end
  end
end

local function available(name)
  local entry = valid_name(name) and providers[name]
  if entry then return true, entry.version end
  return false
end

local function list()
  local names = {}
  for name in next, providers do names[#names + 1] = name end
  sort(names, byte_less)
  local result = {}
  for i = 1, #names do
    local entry = providers[names[i]]
    local functions = {}
    for fname in next, entry.api do functions[#functions + 1] = fname end
    sort(functions, byte_less)
    result[i] = { name = entry.name, version = entry.version, owner = entry.owner, functions = functions }
  end
  return result
end

return { available = available, list = list }, provide, use, watch
)lua";

}  // namespace

// The view points at a string literal, so it stays valid for the whole run. In the chunk, a proxy
// function compares its entry with the current one on each call: once its provider is gone it
// answers nil and a message, even if another plug-in has since taken the name, and the caller has
// to ask `use` again. An error raised by a service function also comes back as nil and text
// instead of being raised.
std::string_view PluginServicesChunk() { return kChunk; }

// Expects `run_as` on top of the stack and removes it on success and failure alike. The references
// are set only on success, `error` only on failure. The chunk copies the library functions it
// needs into locals as it runs, so the call has to come before plug-in code can replace those
// globals. A further call builds a second, empty registry that knows nothing of services given to
// the first.
bool LoadPluginServices(lua_State* L, PluginServicesChunkResults& results, std::string& error) {
  // lua_pcall expects its caller to have made room for the results. Beyond `run_as` the steps
  // below need three more slots at the peak, when four results have replaced the chunk and its
  // argument.
  if (!lua_checkstack(L, 6)) {
    error = "stack overflow (not enough Lua stack space for the service registry)";
    lua_pop(L, 1);
    return false;
  }
  // The height without `run_as`, to which the later exits return. With 5 values on entry, base is
  // 4, `run_as` sits at 5, the chunk is loaded at 6, and the four results end up at 5 to 8.
  const int base = lua_gettop(L) - 1;  // run_as sits on top
  // The leading `=` makes Lua show the rest of the name as it stands, so messages begin like
  // `plugin-services:12:`. A failed load leaves its message above `run_as`, and the settop removes
  // both.
  if (luaL_loadbuffer(L, kChunk.data(), kChunk.size(), "=plugin-services") != 0) {
    error = LuaErrorText(L, -1);
    lua_settop(L, base);
    return false;
  }
  // lua_pcall wants the function below its argument, but loading put the chunk above `run_as`; the
  // insert swaps the two.
  lua_insert(L, base + 1);  // chunk, run_as
  // One argument in and four values out, matching the chunk's final return. Lua pads a shorter
  // return with nil and cuts a longer one without an error, so a change there needs this count and
  // the offsets below changed with it.
  if (lua_pcall(L, 1, 4, 0) != 0) {
    error = LuaErrorText(L, -1);
    lua_settop(L, base);
    return false;
  }
  // The offsets follow the order of the chunk's return. The public table holds just `available`
  // and `list`; `provide` and `watch` come as separate references because they take the owner as
  // first argument, which the caller has to supply.
  results.publicTable = LuaRef::FromStack(L, base + 1);
  results.provide = LuaRef::FromStack(L, base + 2);
  results.use = LuaRef::FromStack(L, base + 3);
  results.watch = LuaRef::FromStack(L, base + 4);
  // Cleared only after the references are taken: until then the stack is what keeps these values
  // from being collected.
  lua_settop(L, base);
  return true;
}

}  // namespace drelk
