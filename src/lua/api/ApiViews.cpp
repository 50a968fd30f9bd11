// drelk.views and drelk.capture: the checked way plug-ins contribute views (declared in the
// manifest and attached during activation, or registered from code), the document tabs they
// list and close, and the older region functions turned into aliases that warn once. All of
// it is Lua over the private bridge; the host only adds, removes and queries records.
#include <string_view>

#include "lua/api/PanelsFamily.h"

namespace drelk {
namespace {

// Runs as a Lua chunk that returns an installer; calling it with drelk and bridge adds the public
// functions and returns prepare and finalize. Both look up bridge.owner(), so they must run while
// the plug-in is current: prepare before its code calls attach, finalize afterwards to reject
// declarations left without a handle. validate runs before register, which copies the spec, so
// later edits to the plug-in's table don't reach the host. In dispose, dead is set first, which
// makes repeated calls harmless. Closing a document disposes it before on_close runs, and only a
// before_close result of exactly false, not nil, keeps it open.
constexpr std::string_view kViewsModule = R"lua(
local type, next, tostring, error, ipairs, setmetatable = type, next, tostring, error, ipairs, setmetatable
local raw_getmetatable, getinfo = debug.getmetatable, debug.getinfo
local floor, sort = math.floor, table.sort

local TYPES = {
  title = 'string', render = 'function', region = 'string', header = 'string', icon = 'string',
  path = 'string', mode = 'string', closable = 'boolean', on_close = 'function', activity = 'table',
  before_close = 'function', on_tab_context = 'function',
}
local CALLBACKS = { render = true, on_close = true, before_close = true, on_tab_context = true }
local REGIONS = { main = true, sidebar = true, right = true, bottom = true, console = true }
local ACTIVITY_KEYS = { icon = true, order = true, bottom = true }
local SPLITS = { left = true, right = true, up = true, down = true }
local MAIN_ONLY = { 'mode', 'closable', 'on_close', 'before_close', 'on_tab_context' }
local DOCUMENT_ONLY = { 'on_close', 'before_close', 'on_tab_context' }

-- Level 3: the caller of the function that found the fault.
local function fail(path, message)
  error(path .. ': ' .. message, 3)
end

-- Faults found inside the checking helpers travel as a marked table, so that the public
-- function can raise them at its caller's line (or, for the host's hooks, without a place).
local function invalid(path, message)
  error({ fault = path .. ': ' .. message }, 0)
end

local function raise_at(level, ok, problem)
  if ok then return end
  if type(problem) == 'table' and problem.fault then
    if level == 0 then error(problem.fault, 0) end
    error(problem.fault, level + 1)
  end
  error(problem, 0)
end

local function plain(value)
  return type(value) == 'table' and raw_getmetatable(value) == nil
end

local function nonempty(value)
  return type(value) == 'string' and value ~= ''
end

local function copy(value)
  if type(value) ~= 'table' then return value end
  local out = {}
  for k, v in next, value do out[k] = copy(v) end
  return out
end

local function check_keys(spec, path, allowed)
  if not plain(spec) then invalid(path, 'expected a plain table') end
  for key in next, spec do
    if not allowed(key) then invalid(path .. '.' .. tostring(key), 'unknown field') end
  end
end

local function validate(spec, path, declaration)
  check_keys(spec, path, function(key)
    if declaration and key == 'id' then return true end
    return TYPES[key] ~= nil and not (declaration and CALLBACKS[key])
  end)
  for key, value in next, spec do
    local want = TYPES[key]
    if want and type(value) ~= want then invalid(path .. '.' .. key, 'expected ' .. want) end
  end
  if not nonempty(spec.title) then invalid(path .. '.title', 'expected a nonempty string') end
  if declaration then
    if not nonempty(spec.id) then invalid(path .. '.id', 'expected a nonempty string') end
  elseif type(spec.render) ~= 'function' then
    invalid(path .. '.render', 'expected function')
  end
  local region = spec.region or 'main'
  if spec.path ~= nil and not (region == 'main' and spec.mode == 'document') then
    invalid(path .. '.path', 'only available for document views')
  end
  if not REGIONS[region] then invalid(path .. '.region', 'expected main, sidebar, right, bottom or console') end
  local header = spec.header
  if header ~= nil and header ~= 'visible' and header ~= 'hidden' then
    invalid(path .. '.header', 'expected visible or hidden')
  end
  if region == 'console' and header ~= nil then
    invalid(path .. '.header', 'console tabs always show their labels; omit header')
  end
  if region ~= 'main' then
    for _, key in ipairs(MAIN_ONLY) do
      if spec[key] ~= nil then invalid(path .. '.' .. key, "only available for region='main'") end
    end
    if region == 'console' and spec.icon ~= nil then
      invalid(path .. '.icon', 'console tabs show labels only; omit icon')
    end
  else
    if header ~= nil then invalid(path .. '.header', 'only available for edge regions') end
    local mode = spec.mode or 'pinned'
    if mode ~= 'pinned' and mode ~= 'document' then invalid(path .. '.mode', 'expected pinned or document') end
    if mode == 'document' and spec.closable ~= nil then
      invalid(path .. '.closable', 'documents are always closable; omit this field')
    end
    if mode == 'pinned' then
      for _, key in ipairs(DOCUMENT_ONLY) do
        if spec[key] ~= nil then invalid(path .. '.' .. key, "only available for mode='document'") end
      end
    end
  end
  local activity = spec.activity
  if activity ~= nil then
    local apath = path .. '.activity'
    check_keys(activity, apath, function(key) return ACTIVITY_KEYS[key] ~= nil end)
    if not nonempty(activity.icon) then invalid(apath .. '.icon', 'expected a nonempty string') end
    if activity.order ~= nil and type(activity.order) ~= 'number' then invalid(apath .. '.order', 'expected number') end
    if activity.bottom ~= nil and type(activity.bottom) ~= 'boolean' then
      invalid(apath .. '.bottom', 'expected boolean')
    end
  end
end

return function(drelk, bridge)
  local activity, sidebar = drelk.activity, drelk.sidebar
  local documents = {}     -- panel id -> document entry
  local declarations = {}  -- owner -> declared id -> { spec, path, handle }

  local function register(spec, key, owner)
    local region = spec.region or 'main'
    local document = region == 'main' and spec.mode == 'document'
    local dead = false
    if spec.closable ~= nil then
      bridge.deprecated('views.closable', 'main tabs with built-in close buttons; omit closable')
    end
    local dispose
    local view = copy(spec)
    if document then
      -- The tab host calls this after the user closed the tab.
      view.on_close = function()
        dispose()
        if spec.on_close then spec.on_close() end
      end
    end
    local raw = bridge.register(view, key, owner)
    local id = raw.id
    local item
    local values = { id = id, region = region }

    dispose = function()
      if dead then return end
      dead = true
      documents[id] = nil
      if item then item.dispose() end
      raw.dispose()
    end

    local function query(name)
      return function()
        if dead then return false end
        return raw[name]()
      end
    end
    values.focus = query('focus')
    values.is_visible = query('is_visible')
    values.is_focused = query('is_focused')
    values.is_selected = query('is_selected')
    values.dispose = function() dispose() end

    values.split = function(self, direction)
      if region ~= 'main' then fail('drelk.views.handle.split', 'only available for main views') end
      if direction == nil and type(self) == 'string' then direction = self end
      if direction == nil then direction = 'right' end
      if not SPLITS[direction] then fail('drelk.views.handle.split', 'expected left, right, up or down') end
      if dead then return false end
      return raw.split(direction)
    end
    values.hide = function()
      if document then fail('drelk.views.handle.hide', 'only pinned views can be hidden') end
      if dead then return false end
      return raw.hide()
    end
    values.set_title = function(self, text)
      if text == nil then text = self end
      if not document then fail('drelk.views.handle.set_title', "only available for mode='document'") end
      if not nonempty(text) then fail('drelk.views.handle.set_title', 'expected a nonempty string') end
      if dead then return false end
      documents[id].title = text
      return raw.set_title(text)
    end
    values.set_path = function(self, path)
      if path == nil then path = self end
      if not document then fail('drelk.views.handle.set_path', "only available for mode='document'") end
      if type(path) ~= 'string' then fail('drelk.views.handle.set_path', 'expected string') end
      if dead then return false end
      documents[id].path = path
      return raw.set_path(path)
    end
    values.set_dirty = function(self, flag)
      if flag == nil then flag = self end
      if not document then fail('drelk.views.handle.set_dirty', "only available for mode='document'") end
      if type(flag) ~= 'boolean' then fail('drelk.views.handle.set_dirty', 'expected boolean') end
      if dead then return false end
      return raw.set_dirty(flag)
    end
    values.set_badge = function(self, n)
      if n == nil then n = self end
      if item == nil then fail('drelk.views.handle.set_badge', 'view has no activity item') end
      if type(n) ~= 'number' then fail('drelk.views.handle.set_badge', 'expected number') end
      if not dead then activity.set_badge(item, n) end
    end

    if document then
      documents[id] = {
        id = id, title = spec.title, path = spec.path or '', icon = spec.icon or '', focus = values.focus,
        close = function()
          if dead then return false end
          if spec.before_close and spec.before_close() == false then return false end
          dispose()
          if spec.on_close then spec.on_close() end
          return true
        end,
        active = function() return not dead and raw.is_focused() end,
        selected = function() return not dead and raw.is_selected() end,
      }
    end

    if spec.activity then
      local entry = spec.activity
      item = activity.add_item({
        icon = entry.icon, title = spec.title, order = entry.order, bottom = entry.bottom,
        on_activate = function()
          -- A click on the entry of the side bar's current view closes the side bar.
          if not dead and region == 'sidebar' and raw.is_visible() and raw.is_selected() then
            sidebar.hide()
          else
            values.focus()
          end
        end,
      })
    end

    bridge.track(dispose, owner)
    return setmetatable({}, {
      __index = values,
      __newindex = function(_, key) fail('drelk.views.handle.' .. tostring(key), 'read-only field') end,
      __metatable = false,
    })
  end

  local views = {}

  function views.register(spec)
    raise_at(2, pcall(validate, spec, 'drelk.views.register', false))
    local owner = bridge.owner()
    -- Outside activation: the nearest frame on the stack whose file lies in an active
    -- plug-in's folder (calls may come through pcall or a shared module).
    local level = 2
    while owner == '' do
      local info = getinfo(level, 'S')
      if info == nil then break end
      owner = bridge.owner(info.source)
      level = level + 1
    end
    return register(spec, '', owner)
  end

  function views.attach(id, render)
    if type(id) ~= 'string' then fail('drelk.views.attach.id', 'expected string') end
    if type(render) ~= 'function' then fail('drelk.views.attach.render', 'expected function') end
    local owner = bridge.owner()
    local declared = declarations[owner]
    local entry = declared and declared[id]
    if entry == nil then fail('drelk.views.attach.id', 'unknown declaration ' .. id) end
    if entry.handle ~= nil then fail('drelk.views.attach.id', 'already attached: ' .. id) end
    local spec = copy(entry.spec)
    spec.id = nil
    spec.render = render
    entry.handle = register(spec, id, owner)
    return entry.handle
  end

  function views.documents()
    local rows = {}
    for id, doc in next, documents do
      rows[#rows + 1] = {
        id = id, title = doc.title, path = doc.path, icon = doc.icon,
        active = doc.active(), selected = doc.selected(),
      }
    end
    sort(rows, function(a, b) return a.id < b.id end)
    return rows
  end

  function views.focus_document(id)
    if type(id) ~= 'string' then fail('drelk.views.focus_document.id', 'expected string') end
    local doc = documents[id]
    if doc == nil then return false end
    return doc.focus()
  end

  function views.close_document(id)
    if type(id) ~= 'string' then fail('drelk.views.close_document.id', 'expected string') end
    local doc = documents[id]
    if doc == nil then return false end
    return doc.close()
  end

  local function declare(contributes)
    local owner = bridge.owner()
    if contributes == nil then return end
    check_keys(contributes, 'contributes', function(key) return key == 'views' end)
    local list = contributes.views
    if list == nil then return end
    if not plain(list) then invalid('contributes.views', 'expected an array') end
    local n, count = #list, 0
    for key in next, list do
      if type(key) ~= 'number' or key ~= floor(key) or key < 1 or key > n then
        invalid('contributes.views', 'expected a contiguous array')
      end
      count = count + 1
    end
    if count ~= n then invalid('contributes.views', 'expected a contiguous array') end
    local map = {}
    for i = 1, n do
      local path = 'contributes.views[' .. i .. ']'
      local spec = list[i]
      validate(spec, path, true)
      if map[spec.id] ~= nil then invalid(path .. '.id', 'duplicate id: ' .. spec.id) end
      map[spec.id] = { spec = copy(spec), path = path }
    end
    declarations[owner] = map
    bridge.track(function() declarations[owner] = nil end, owner)
  end

  -- Its faults become the plug-in's activation error, as they are.
  local function prepare(contributes)
    raise_at(0, pcall(declare, contributes))
  end

  local function finalize()
    local declared = declarations[bridge.owner()]
    if declared == nil then return end
    for id, entry in next, declared do
      if entry.handle == nil then error(entry.path .. '.id: view was not attached: ' .. id, 0) end
    end
  end

  drelk.views = views

  local native_bind = drelk.panels.bind
  drelk.capture = {
    bind = function()
      local client, problem = native_bind()
      if client == nil then return nil, problem end
      local native_read = client.read
      client.read = function(a, b, c, d)
        local name, args, callback = a, b, c
        if a == client then name, args, callback = b, c, d end
        if type(name) ~= 'string' then fail('drelk.capture.read.name', 'expected string') end
        if type(args) ~= 'table' then fail('drelk.capture.read.args', 'expected table') end
        if type(callback) ~= 'function' then fail('drelk.capture.read.callback', 'expected function') end
        return native_read(name, args, callback)
      end
      return client
    end,
  }

  -- Every target is taken before any alias replaces one, so an alias never calls another.
  local aliases = {
    { drelk.sidebar, 'add_view', 'sidebar.add_view', 'drelk.views.register' },
    { drelk.right, 'add_view', 'right.add_view', 'drelk.views.register' },
    { drelk.bottom, 'add_view', 'bottom.add_view', 'drelk.views.register' },
    { drelk.sidebar, 'set_active', 'sidebar.set_active', 'view:focus()' },
    { drelk.right, 'set_active', 'right.set_active', 'view:focus()' },
    { drelk.bottom, 'set_active', 'bottom.set_active', 'view:focus()' },
    { drelk.editor, 'open_view', 'editor.open_view', 'drelk.views.register' },
    { drelk.panels, 'add_view', 'panels.add_view', 'drelk.views.register' },
    { drelk.panels, 'bind', 'panels.bind', 'drelk.capture.bind' },
  }
  for _, alias in ipairs(aliases) do alias[5] = alias[1][alias[2]] end
  for _, alias in ipairs(aliases) do
    local target, name, replacement = alias[5], alias[3], alias[4]
    if target ~= nil then
      -- A tail call: the checks of the target still point at the plug-in's line.
      alias[1][alias[2]] = function(...)
        bridge.deprecated(name, replacement)
        return target(...)
      end
    end
  end

  return prepare, finalize
end
)lua";

}  // namespace

// The view points at a string literal, so it stays valid for the whole process and needs no copy.
// The installer in the text indexes drelk.sidebar, right, bottom, editor and panels at once, so
// those tables must exist before it is called. A missing function inside one of them is tolerated:
// its target is nil and no alias is made. Installing twice on the same drelk would wrap the
// aliases again and start with empty documents and declarations tables.
std::string_view ViewsModuleText() { return kViewsModule; }

}  // namespace drelk
