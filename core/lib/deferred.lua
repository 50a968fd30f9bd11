-- Stand-ins for plug-ins whose activation waits for a later frame.
--
-- The host calls register(name, activation) while the waiting plug-in is the current one,
-- so everything registered here belongs to it and is removed when the real plug-in
-- activates (or is switched off). The manifest's `activation` table may name:
--
--   commands = { { id = "x.open", title = "Open X", shortcut = "Ctrl+Alt+X" }, ... }
--     each becomes a command that asks for the plug-in's activation and, once it is
--     active, runs the real command of the same id;
--   events = { "topic", ... }
--     the first publication of any of them asks for the plug-in's activation.
--
-- Until it is active, drelk.use(name) answers nil for the plug-in, like for any inactive one.
-- A table that cannot be registered raises, which fails the plug-in with that message.

local M = {}

-- Explicit requests outrank the background order (manifest priorities are 0 to 50).
M.on_demand_priority = 100

local function request(name, after)
  local ok, message = drelk.plugins.request_activation(name, M.on_demand_priority, after)
  if not ok then
    drelk.log.warn("deferred " .. name .. ": " .. tostring(message))
  end
end

local function array(value, place)
  if value == nil then return {} end
  if type(value) ~= "table" then
    error(place .. " must be an array", 0)
  end
  local count = #value
  for key in pairs(value) do
    if type(key) ~= "number" or key < 1 or key > count or key % 1 ~= 0 then
      error(place .. " must be an array", 0)
    end
  end
  return value
end

local function register_command(name, spec, index)
  local place = "activation.commands[" .. index .. "]"
  if type(spec) ~= "table" then error(place .. " must be a table", 0) end
  local id = spec.id
  if type(id) ~= "string" or id == "" then error(place .. ".id must be a nonempty string", 0) end
  if spec.title ~= nil and type(spec.title) ~= "string" then error(place .. ".title must be a string", 0) end
  if spec.shortcut ~= nil and type(spec.shortcut) ~= "string" then
    error(place .. ".shortcut must be a string", 0)
  end
  local handle = drelk.commands.register({
    id = id,
    title = spec.title or id,
    shortcut = spec.shortcut,
    callback = function()
      request(name, function() drelk.commands.execute(id) end)
    end,
  })
  if handle == nil then error(place .. ": command " .. id .. " could not be registered", 0) end
end

local function register_event(name, topic, index)
  if type(topic) ~= "string" or topic == "" then
    error("activation.events[" .. index .. "] must be a nonempty string", 0)
  end
  drelk.events.once(topic, function() request(name) end)
end

function M.register(name, activation)
  if type(name) ~= "string" or name == "" then error("deferred: a plugin name is required", 0) end
  if type(activation) ~= "table" then error("activation must be a table", 0) end
  local commands = array(activation.commands, "activation.commands")
  local events = array(activation.events, "activation.events")
  for index, spec in ipairs(commands) do register_command(name, spec, index) end
  for index, topic in ipairs(events) do register_event(name, topic, index) end
end

return M
