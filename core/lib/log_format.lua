-- The text of one drelk.log record: the arguments separated by single blanks, strings as
-- they are, any other value as readable Lua-like text (tables to a few levels, keys sorted,
-- cycles marked), the whole cut to a bounded size on a character boundary.
local log_format = {}

local MAX_DEPTH = 4
local MAX_ITEMS = 64
local MAX_BYTES = 65536

local type, tostring, pairs, ipairs, pcall, select = type, tostring, pairs, ipairs, pcall, select
local getmetatable, rawlen = getmetatable, rawlen or function(t) return #t end
local concat, sort = table.concat, table.sort
local format, byte = string.format, string.byte

local escapes = { ['\\'] = '\\\\', ['"'] = '\\"', ['\n'] = '\\n', ['\r'] = '\\r', ['\t'] = '\\t' }

local function quote(text)
  return '"' .. text:gsub('[%c\\"]', function(c)
    return escapes[c] or format('\\%03d', byte(c))
  end) .. '"'
end

local function is_identifier(key)
  return type(key) == 'string' and key:match('^[%a_][%w_]*$') ~= nil
end

local type_rank = { number = 1, string = 2, boolean = 3 }

local function key_before(a, b)
  local ta, tb = type(a), type(b)
  if ta ~= tb then
    return (type_rank[ta] or 4) < (type_rank[tb] or 4)
  end
  if ta == 'number' or ta == 'string' then
    return a < b
  end
  return tostring(a) < tostring(b)
end

local render

local function render_table(value, depth, seen, out)
  local mt = getmetatable(value)
  if type(mt) == 'table' and mt.__tostring then
    local ok, text = pcall(tostring, value)
    out[#out + 1] = ok and tostring(text) or '<table>'
    return
  end
  if seen[value] then
    out[#out + 1] = '<cycle>'
    return
  end
  if depth >= MAX_DEPTH then
    out[#out + 1] = '{...}'
    return
  end
  seen[value] = true
  local length = rawlen(value)
  local keys = {}
  for key in pairs(value) do
    if not (type(key) == 'number' and key >= 1 and key <= length and key % 1 == 0) then
      keys[#keys + 1] = key
    end
  end
  sort(keys, key_before)
  out[#out + 1] = '{'
  local entries, truncated = 0, false
  local function separate()
    if entries == MAX_ITEMS then
      truncated = true
      return false
    end
    if entries > 0 then out[#out + 1] = ', ' end
    entries = entries + 1
    return true
  end
  for i = 1, length do
    if not separate() then break end
    render(value[i], depth + 1, seen, out)
  end
  for _, key in ipairs(keys) do
    if truncated or not separate() then break end
    if is_identifier(key) then
      out[#out + 1] = key
    else
      out[#out + 1] = '['
      render(key, depth + 1, seen, out)
      out[#out + 1] = ']'
    end
    out[#out + 1] = ' = '
    render(value[key], depth + 1, seen, out)
  end
  if truncated then out[#out + 1] = ', ...' end
  out[#out + 1] = '}'
  seen[value] = nil
end

render = function(value, depth, seen, out)
  local kind = type(value)
  if kind == 'string' then
    out[#out + 1] = quote(value)
  elseif kind == 'table' then
    render_table(value, depth, seen, out)
  elseif kind == 'number' or kind == 'boolean' or kind == 'nil' then
    out[#out + 1] = tostring(value)
  else
    out[#out + 1] = '<' .. kind .. '>'
  end
end

-- Cuts to MAX_BYTES without splitting a UTF-8 sequence.
local function bounded(text)
  if #text <= MAX_BYTES then return text end
  local cut = MAX_BYTES
  while cut > 0 do
    local b = byte(text, cut + 1)
    if b == nil or b < 0x80 or b >= 0xC0 then break end
    cut = cut - 1
  end
  return text:sub(1, cut) .. ' ...(truncated)'
end

function log_format.message(...)
  local count = select('#', ...)
  local parts = {}
  for i = 1, count do
    local value = select(i, ...)
    if type(value) == 'string' then
      parts[i] = value
    else
      local out = {}
      render(value, 0, {}, out)
      parts[i] = concat(out)
    end
  end
  return bounded(concat(parts, ' '))
end

return log_format
