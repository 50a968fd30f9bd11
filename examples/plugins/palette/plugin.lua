-- Palette: Ctrl+Shift+P lists every command (drelk.commands.list()) in a dialog with a
-- filter. Typing narrows the list, Enter runs the first entry, a click runs any entry,
-- Escape closes the dialog.

local shown = false       -- the dialog is up
local focus = false       -- the filter takes the keyboard on the next frame
local filter = { text = "" }
local queued = nil        -- a command to run on the next tick, after the dialog closed

local function matches()
  local needle = filter.text:lower()
  local out = {}
  for _, command in ipairs(drelk.commands.list()) do
    local title = command.title ~= "" and command.title or command.id
    if needle == "" or title:lower():find(needle, 1, true) or command.id:lower():find(needle, 1, true) then
      out[#out + 1] = { id = command.id, title = title }
    end
  end
  table.sort(out, function(a, b) return a.title:lower() < b.title:lower() end)
  return out
end

local function close()
  shown = false
  ui.close_current_popup()
end

local function render()
  if not shown then return end
  ui.open_popup("Command Palette##palette")
  if not ui.begin_popup_modal("Command Palette##palette") then return end
  if focus then
    ui.focus_next_item()
    focus = false
  end
  local entered = ui.input_text("##filter", filter, 520)
  local list = matches()
  ui.begin_child("##commands", 520, 320)
  for index, command in ipairs(list) do
    ui.push_id(command.id)
    if ui.selectable(command.title, index == 1) then queued = command.id end
    ui.same_line()
    ui.text_disabled(command.id)
    ui.pop_id()
  end
  if #list == 0 then ui.text_disabled("No command matches.") end
  ui.end_child()
  if entered and list[1] then queued = list[1].id end
  if queued or ui.key_pressed("Escape") then close() end
  ui.end_popup()
end

return {
  manifest = { display_name = "Command palette", version = "1.0.0", description = "Run any command by name" },
  activate = function()
    drelk.commands.register({
      id = "palette.show", title = "Show All Commands", shortcut = "Ctrl+Shift+P",
      callback = function()
        shown, focus, filter.text = true, true, ""
        drelk.request_frame()
      end,
    })
    drelk.overlays.add(render)
    -- The shortcut in the status bar. The host draws overlays with the status bar's items, so
    -- an overlay needs at least one item there to be drawn.
    drelk.statusbar.add_item({ icon = "search", text = "Commands", side = "right",
                               title = "Show All Commands (Ctrl+Shift+P)" })
    -- Commands run outside the dialog's drawing, so one that opens its own dialog can.
    drelk.events.on("drelk.tick", function()
      if not queued then return end
      local id = queued
      queued = nil
      if not drelk.commands.execute(id) then drelk.log.warn("palette: " .. id .. " did not run") end
    end)
  end,
}
