/*
 * Keeps the tools that plug-ins declare in a registry written in Lua, and loads that registry into
 * a Lua state. A declaration goes through `add`, which checks a deep copy and stores it by name;
 * `list` and `get` hand out fresh copies of the metadata. `call` runs `validate` on the arguments,
 * then starts the tool's callback with copied arguments and passes at most one result to the
 * completion callback. Removing a tool stops its unfinished calls through the entry's `pending`
 * table. These functions share `entries` and `serial` as locals of the chunk, not as globals.
 */
#include "lua/ToolsRegistry.h"

#include <lua.hpp>

#include "script/LuaState.h"

namespace drelk {
namespace {

// Everything the chunk uses is captured at load time, so a plug-in that replaces a global
// (pairs, string.find, ...) cannot change how tools are checked. Tables are walked with
// next and read raw after they were deep-copied, so no plug-in metamethod runs inside the
// registry; arguments are read raw as well.
constexpr std::string_view kChunk = R"lua(
local next, type, pcall, tostring, rawget = next, type, pcall, tostring, rawget
local floor, min, huge = math.floor, math.min, math.huge
local find, byte, sort = string.find, string.byte, table.sort

local LIMIT = 128
local MAX_DEPTH = 8
local MODEL_MESSAGE = 'Invocation model must contain1–512 bytes without control characters.'

local entries = {}
local serial = 0

local DECLARATION_KEYS = { name = true, description = true, parameters = true, permission = true,
  callback = true, validate = true, consumers = true }
local PERMISSIONS = { read = true, edit = true, delete = true, create = true, save = true,
  network = true, telemetry = true }
local CONSUMERS = { ai = true, control = true, plugins = true }
local INVOCATION_KEYS = { consumer = true, model = true }
local COMMON_KEYS = { type = true, description = true, enum = true }
local TYPE_KEYS = {
  object = { properties = true, required = true, additionalProperties = true },
  array = { items = true },
  string = { minLength = true, maxLength = true },
  number = { minimum = true, maximum = true },
  integer = { minimum = true, maximum = true },
  boolean = {},
}

local function is_finite(v) return type(v) == 'number' and v == v and v ~= huge and v ~= -huge end
local function is_whole(v) return is_finite(v) and floor(v) == v end

-- Every key a whole number from 1 to the length.
local function is_dense(t)
  local n = #t
  for k in next, t do
    if not is_whole(k) or k < 1 or k > n then return false end
  end
  return true
end

-- Byte order, whatever the collation locale says.
local function byte_less(a, b)
  for i = 1, min(#a, #b) do
    local x, y = byte(a, i), byte(b, i)
    if x ~= y then return x < y end
  end
  return #a < #b
end

-- Tables copied recursively (one copy per table, so cycles survive), other values shared.
local function deep_copy(value, seen)
  if type(value) ~= 'table' then return value end
  seen = seen or {}
  local copy = seen[value]
  if copy then return copy end
  copy = {}
  seen[value] = copy
  for k, v in next, value do copy[k] = deep_copy(v, seen) end
  return copy
end

local function error_text(e)
  if e == nil then return 'Unknown exception' end
  return tostring(e)
end

local function failure(code, message)
  return { ok = false, error = { code = code, message = message } }
end

local function valid_bounds(lo, hi, whole)
  local accept = whole and function(v) return is_whole(v) and v >= 0 end or is_finite
  if lo ~= nil and not accept(lo) then return false end
  if hi ~= nil and not accept(hi) then return false end
  return lo == nil or hi == nil or lo <= hi
end

local function valid_schema(s, level)
  if type(s) ~= 'table' or level > MAX_DEPTH then return false end
  local t = s.type
  local keys = type(t) == 'string' and TYPE_KEYS[t]
  if not keys then return false end
  for k in next, s do
    if not COMMON_KEYS[k] and not keys[k] then return false end
  end
  if s.description ~= nil and type(s.description) ~= 'string' then return false end
  local enum = s.enum
  if enum ~= nil then
    if type(enum) ~= 'table' or #enum == 0 or not is_dense(enum) then return false end
    for i = 1, #enum do
      local item = enum[i]
      local kind = type(item)
      if kind ~= 'string' and kind ~= 'boolean' and not is_finite(item) then return false end
    end
  end
  if t == 'object' then
    local properties = s.properties
    if type(properties) ~= 'table' then return false end
    for k, v in next, properties do
      if type(k) ~= 'string' or not valid_schema(v, level + 1) then return false end
    end
    local required = s.required
    if required ~= nil then
      if type(required) ~= 'table' or not is_dense(required) then return false end
      for i = 1, #required do
        local key = required[i]
        if type(key) ~= 'string' or properties[key] == nil then return false end
      end
    end
    local extra = s.additionalProperties
    if extra ~= false and not valid_schema(extra, level + 1) then return false end
  elseif t == 'array' then
    if not valid_schema(s.items, level + 1) then return false end
  elseif t == 'string' then
    if not valid_bounds(s.minLength, s.maxLength, true) then return false end
  elseif t == 'number' or t == 'integer' then
    if not valid_bounds(s.minimum, s.maximum, false) then return false end
  end
  return true
end

-- The first violation of `value` against `schema`, as "<path>: <problem>", or nil.
local function check(schema, value, path)
  local t = schema.type
  if t == 'object' then
    if type(value) ~= 'table' then return path .. ': expected object' end
    local required = schema.required
    if required then
      for i = 1, #required do
        if rawget(value, required[i]) == nil then return path .. ': missing ' .. required[i] end
      end
    end
    local properties, extra = schema.properties, schema.additionalProperties
    for k, v in next, value do
      local sub = properties[k]
      if sub == nil then
        if extra == false then return path .. ': unknown field ' .. tostring(k) end
        sub = extra
      end
      local problem = check(sub, v, path .. '.' .. tostring(k))
      if problem then return problem end
    end
  elseif t == 'array' then
    if type(value) ~= 'table' then return path .. ': expected array' end
    if not is_dense(value) then return path .. ': expected dense array' end
    for i = 1, #value do
      local problem = check(schema.items, rawget(value, i), path .. '[' .. i .. ']')
      if problem then return problem end
    end
  elseif t == 'integer' or t == 'number' then
    if not is_finite(value) or (t == 'integer' and floor(value) ~= value) then
      return path .. ': expected ' .. t
    end
    if (schema.minimum ~= nil and value < schema.minimum) or (schema.maximum ~= nil and value > schema.maximum) then
      return path .. ': out of range'
    end
  elseif t == 'string' then
    if type(value) ~= 'string' then return path .. ': expected string' end
    if (schema.minLength ~= nil and #value < schema.minLength) or
       (schema.maxLength ~= nil and #value > schema.maxLength) then
      return path .. ': invalid length'
    end
  elseif type(value) ~= 'boolean' then
    return path .. ': expected boolean'
  end
  local enum = schema.enum
  if enum ~= nil then
    for i = 1, #enum do
      if enum[i] == value then return nil end
    end
    return path .. ': unsupported value'
  end
  return nil
end

local function has_consumer(entry, consumer)
  local consumers = entry.consumers
  for i = 1, #consumers do
    if consumers[i] == consumer then return true end
  end
  return false
end

local function metadata(entry)
  return {
    name = entry.name, description = entry.description, parameters = deep_copy(entry.parameters),
    permission = entry.permission, consumers = deep_copy(entry.consumers), owner = entry.owner,
    generation = entry.generation,
  }
end

local function count_entries()
  local count = 0
  for _ in next, entries do count = count + 1 end
  return count
end

local function add(owner, declaration)
  if type(declaration) ~= 'table' then return nil, 'Tool declaration must be a table.' end
  for key in next, declaration do
    if not DECLARATION_KEYS[key] then return nil, 'Unknown tool field: ' .. tostring(key) end
  end
  local entry = deep_copy(declaration)
  local name = entry.name
  if type(name) ~= 'string' or #name > 64 or not find(name, '^[A-Za-z_][A-Za-z0-9_]*$') or
     entries[name] ~= nil then
    return nil, 'Invalid or duplicate tool name.'
  end
  local description = entry.description
  if type(description) ~= 'string' or #description < 1 or #description > 8192 or
     type(entry.callback) ~= 'function' then
    return nil, 'Tool description and callback are required.'
  end
  if entry.validate ~= nil and type(entry.validate) ~= 'function' then
    return nil, 'Tool validator must be a function.'
  end
  if type(entry.permission) ~= 'string' or not PERMISSIONS[entry.permission] then
    return nil, 'Unknown tool permission.'
  end
  if not valid_schema(entry.parameters, 0) or entry.parameters.type ~= 'object' then
    return nil, 'Invalid tool parameter schema.'
  end
  local consumers = entry.consumers
  if consumers == nil then consumers = { 'ai' } end
  if type(consumers) ~= 'table' or #consumers == 0 or not is_dense(consumers) then
    return nil, 'Explicit consumers are required.'
  end
  for i = 1, #consumers do
    local consumer = consumers[i]
    if type(consumer) ~= 'string' or not CONSUMERS[consumer] then return nil, 'Unknown interface consumer.' end
  end
  if count_entries() >= LIMIT then return nil, 'Plugin interface limit reached.' end
  serial = serial + 1
  entry.consumers = deep_copy(consumers)
  entry.owner = owner
  entry.generation = serial
  entry.pending = {}
  entries[name] = entry
  return function()
    if entries[name] ~= entry then return end
    entries[name] = nil
    local stops = {}
    for _, stop in next, entry.pending do stops[#stops + 1] = stop end
    for i = 1, #stops do stops[i]() end
  end
end

local function list(consumer)
  local names = {}
  for name, entry in next, entries do
    if not consumer or has_consumer(entry, consumer) then names[#names + 1] = name end
  end
  sort(names, byte_less)
  local result = {}
  for i = 1, #names do result[i] = metadata(entries[names[i]]) end
  return result
end

local function get(name)
  local entry = name ~= nil and entries[name]
  if not entry then return nil end
  return metadata(entry)
end

local function validate(name, args, generation)
  local entry = name ~= nil and entries[name]
  if not entry or (generation and generation ~= entry.generation) then
    return nil, 'Interface unavailable or replaced.'
  end
  local problem = check(entry.parameters, args, entry.name)
  if problem then return nil, problem end
  if entry.validate then
    local ok, rejection = pcall(entry.validate, args)
    if not ok then return nil, 'Interface validation failed.' end
    if rejection ~= nil and rejection ~= false then return nil, tostring(rejection) end
  end
  return true
end

local function valid_model(model)
  return type(model) == 'string' and #model <= 512 and find(model, '[^ ]') ~= nil and
         find(model, '[%z\1-\31\127]') == nil
end

local function call(name, args, complete, progress, generation, invocation)
  if type(complete) ~= 'function' then return nil, 'A completion callback is required.' end
  local ok, problem = validate(name, args, generation)
  if not ok then return nil, problem end
  local entry = entries[name]
  if entry == nil then return nil, 'Interface unavailable or replaced.' end  -- removed by its validator
  if invocation ~= nil then
    if type(invocation) ~= 'table' then return nil, 'Invocation metadata must be a table.' end
    for key in next, invocation do
      if not INVOCATION_KEYS[key] then return nil, 'Unknown invocation metadata field: ' .. tostring(key) end
    end
    local consumer = rawget(invocation, 'consumer')
    if type(consumer) ~= 'string' or not CONSUMERS[consumer] then
      return nil, 'Invocation metadata requires a known consumer.'
    end
    if not has_consumer(entry, consumer) then return nil, 'Interface is not exported to this consumer.' end
    local model = rawget(invocation, 'model')
    if model ~= nil and not valid_model(model) then return nil, MODEL_MESSAGE end
  end
  local invocation_copy = deep_copy(invocation or {})
  local pending = entry.pending
  local finished = false
  local tool_cancel = nil
  local done
  done = function(result)
    if finished then return end
    finished = true
    pending[done] = nil
    if type(result) ~= 'table' then result = failure('invalid_result', 'Invalid plugin result.') end
    pcall(complete, result)
  end
  pending[done] = function()
    done(failure('unavailable', 'Providing plugin was unloaded.'))
    if tool_cancel then pcall(tool_cancel) end
  end
  local function report(...)
    if not finished and type(progress) == 'function' then pcall(progress, ...) end
  end
  local called, returned = pcall(entry.callback, deep_copy(args), done, report, invocation_copy)
  if not called then
    done(failure('plugin_error', error_text(returned)))
  elseif type(returned) == 'function' then
    tool_cancel = returned
  end
  return function()
    if finished then return end
    finished = true
    pending[done] = nil
    if tool_cancel then pcall(tool_cancel) end
  end
end

return { list = list, get = get, validate = validate, call = call }, add
)lua";

}  // namespace

// The view points at a constant with static storage, so it stays valid for the whole run. In the
// chunk, `valid_schema` gives the root level 0 and accepts levels up to 8: nine nested schemas
// pass, a tenth fails. This limit also ends the walk on a schema that contains itself, since
// `deep_copy` preserves cycles. An object schema has to state `additionalProperties` as false or
// as a schema; if it is left out, the recursive call receives nil and rejects the whole
// declaration.
std::string_view PluginToolsChunk() { return kChunk; }

// On failure both references keep their former values and `error` holds the text; on either
// outcome the stack ends at the height it had on entry. Each successful load creates a registry of
// its own, with empty `entries` and a serial that starts again at 0. Tools added through an
// earlier load are unknown to the new one, and generation numbers from the two must not be mixed,
// because the first tool of each gets generation 1.
bool LoadPluginTools(lua_State* L, LuaRef& publicTable, LuaRef& add, std::string& error) {
  // Room is reserved before anything is pushed, so this failure has nothing to take off the stack.
  if (!lua_checkstack(L, 4)) {
    error = "stack overflow (not enough Lua stack space for the tools registry)";
    return false;
  }
  // The caller may have values of its own on the stack. With three of them the base is 3, the two
  // results land at 4 and 5, and resetting to 3 removes just those.
  const int base = lua_gettop(L);
  // The chunk runs only if it compiled, and a failure of either step leaves one error value on
  // top, so one branch serves both. The leading "=" makes Lua show the chunk name as it stands in
  // error messages. The two results requested match the chunk's final return: the public table,
  // then `add`.
  if (luaL_loadbuffer(L, kChunk.data(), kChunk.size(), "=plugin-tools") != 0 || lua_pcall(L, 0, 2, 0) != 0) {
    // Read before the stack is reset, which would drop the error value.
    error = LuaErrorText(L, -1);
    lua_settop(L, base);
    return false;
  }
  // `add` is the last value returned, hence on top. It takes the owner and the declaration, and
  // answers a remover, or nil and a message; the 129th simultaneous tool is refused. The remover
  // compares the entry itself, not just the name: if a tool is removed and its name is added
  // again, the first remover finds another entry and does nothing. It collects the stops in a list
  // before running them, because each stop clears its own key in `pending` and runs plug-in code.
  add = LuaRef::FromStack(L, -1);
  // In `call`, `done` enters `pending` before the callback runs, since a tool may finish at once.
  // The `finished` flag lets the first of result, cancel and removal win. A caller holding
  // generation 1 is refused once the name belongs to generation 2; without a generation, the
  // current tool is accepted. Problems carry a path: for tool `copy` with a `count` maximum of 5,
  // the argument 7 gives "copy.count: out of range". A tool's own validator accepts by returning
  // nil or false; another value, even true, becomes the rejection text.
  publicTable = LuaRef::FromStack(L, -2);
  // Comes after both references are taken, because it removes the table and the function from the
  // stack.
  lua_settop(L, base);
  return true;
}

}  // namespace drelk
