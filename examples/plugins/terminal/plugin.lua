-- Terminal: a shell in a panel at the bottom of the window, in the workspace folder.
-- Ctrl+` shows or hides the panel. The session starts with the plug-in and a new one starts
-- when the shell exits and the panel is shown again. Sessions outlive a reload of the
-- plug-ins: the reloaded plug-in takes up the shell it had.

local client, session, view, refused

local function shell()
  return os.getenv("SHELL") or "/bin/sh"
end

local function ensure_session()
  local status = session and client.status(session)
  if status and status.state == "running" then return session end
  local started, err = client.create({ executable = shell(), cwd = drelk.workspace() })
  if not started then
    -- Told once: the panel asks again every frame.
    if refused ~= err then drelk.log.warn("terminal: " .. tostring(err)) end
    refused = err
    return nil
  end
  refused = nil
  session = started
  return session
end

-- The shell still running from before a reload, if any; the newest when there are several.
local function running_session()
  local found
  for _, h in ipairs(client.list()) do
    local status = client.status(h)
    if status and status.state == "running" and (not found or h.id > found.id) then found = h end
  end
  return found
end

return {
  manifest = { display_name = "Terminal", version = "1.0.0", description = "A shell in the bottom panel" },
  activate = function()
    client = assert(drelk.terminal.bind())
    session = running_session()
    ensure_session()
    view = drelk.views.register({
      title = "Terminal", region = "bottom", icon = "terminal",
      render = function()
        local previous = session
        local current = ensure_session()
        -- The shell ended while the panel had the keyboard (`exit`): its successor takes it.
        if current and previous and current.id ~= previous.id and ui.window_focused() then
          client.focus(current)
        end
        if current then
          ui.terminal(current, ui.content_width(), ui.content_height())
        else
          ui.text_disabled("The shell could not start; see the log.")
        end
      end,
    })
    view.focus()
    drelk.commands.register({
      id = "terminal.toggle", title = "Terminal: Show or Hide", shortcut = "Ctrl+`",
      callback = function()
        if view.is_visible() then drelk.bottom.hide() else view.focus(); client.focus(ensure_session()) end
      end,
    })
    -- For other plug-ins (drelk.use("terminal")): run a command line in the panel's shell.
    return {
      run = function(line)
        local current = ensure_session()
        if not current then return false end
        view.focus()
        return client.write(current, line .. "\n")
      end,
    }
  end,
}
