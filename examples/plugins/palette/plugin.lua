-- Palette: Ctrl+Shift+P lists every command (drelk.commands.list()) in a dialog with a
-- filter. Typing narrows the list, Enter runs the first entry, a click runs any entry,
-- Escape closes the dialog. A click on "Commands" in the status bar opens the same list
-- above it. Below it, the navigation keys of the editor.

local shown = false       -- the dialog is up
local focus = false       -- the filter takes the keyboard on the next frame
local filter = { text = "" }
local queued = nil        -- a command to run on the next tick, after the dialog closed
local frames = 0          -- frames drawn, counted by the dialog's overlay
local flyout_frame = -2   -- the frame the status bar's list was last drawn in
local flyout_filter = { text = "" }

local function matches(text)
  local needle = text:lower()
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

-- The filter and the commands it leaves, in a child of the given size: the command chosen
-- (a click on it, or Enter for the first), or nil.
local function draw_list(field, width, height)
  local entered = ui.input_text("##filter", field, width)
  local list = matches(field.text)
  local chosen = nil
  ui.begin_child("##commands", width, height)
  for index, command in ipairs(list) do
    ui.push_id(command.id)
    if ui.selectable(command.title, index == 1) then chosen = command.id end
    ui.same_line()
    ui.text_disabled(command.id)
    ui.pop_id()
  end
  if #list == 0 then ui.text_disabled("No command matches.") end
  ui.end_child()
  if entered and list[1] then chosen = list[1].id end
  return chosen
end

local function render()
  frames = frames + 1
  if not shown then return end
  ui.open_popup("Command Palette##palette")
  if not ui.begin_popup_modal("Command Palette##palette") then return end
  if focus then
    ui.focus_next_item()
    focus = false
  end
  queued = draw_list(filter, 520, 320) or queued
  if queued or ui.key_pressed("Escape") then close() end
  ui.end_popup()
end

-- The status bar's list, drawn every frame while it is open; not drawn the frame before, it
-- was just opened and starts empty with the keyboard.
local function flyout()
  if flyout_frame < frames - 1 then
    flyout_filter.text = ""
    ui.focus_next_item()
  end
  flyout_frame = frames
  local chosen = draw_list(flyout_filter, 420, 240)
  if chosen then
    queued = chosen
    ui.close_current_popup()
  end
end

-- Navigation: F12 goes to the definition of the symbol at the caret (or says in a notification
-- why it cannot), Ctrl+G to a line of the active document, Ctrl+F finds text in it (Enter: next
-- match, Shift+Enter: previous) and Ctrl+Shift+F in every workspace file (a click on a match
-- opens it, and so does Enter again for the first one). The three prompts share one small
-- dialog; each is also a command, so the palette lists them.
local prompt = { kind = nil, focus = false, field = { text = "" }, status = "", result = nil, query = "" }
local opening = nil        -- { id, index } of a workspace match to open on the next tick

local titles = { find = "Find in File", workspace = "Find in Workspace", line = "Go to Line" }

local function ask(kind)
  if kind ~= "workspace" and not drelk.editor.location() then
    drelk.log.info(titles[kind] .. ": no document is open")
    return
  end
  prompt.kind, prompt.focus, prompt.status, prompt.result = kind, true, "", nil
  prompt.field.text = ""
  drelk.request_frame()
end

local function close_prompt()
  prompt.kind = nil
  ui.close_current_popup()
end

-- Enter in the field: what it does depends on the prompt.
local function submit(backwards)
  local text = prompt.field.text
  if text == "" then return end
  prompt.focus = true  -- Enter leaves the field; it takes the keys again for the next Enter
  if prompt.kind == "find" then
    local found = drelk.editor.search(text, backwards and -1 or 1, false)
    prompt.status = found.total == 0 and "No match" or string.format("%d of %d", found.current, found.total)
  elseif prompt.kind == "line" then
    local here, number = drelk.editor.location(), tonumber(text)
    if here and number and number >= 1 then
      drelk.editor.reveal_location({ buffer = here.buffer, path = here.path, line = math.floor(number) - 1, column = 0 })
      close_prompt()
    else
      prompt.status = "Type a line number"
    end
  elseif prompt.result and prompt.result.query == text and prompt.result.matches[1] then
    opening = { id = prompt.result.id, index = 1 }  -- Enter again opens the first match
  else
    drelk.editor.search_workspace(text, false)
    prompt.result, prompt.query, prompt.status = nil, text, "Searching..."
  end
end

local function render_workspace_matches()
  if prompt.status == "Searching..." then
    local result = drelk.editor.workspace_search_result()
    if result then
      prompt.result = result
      result.query = prompt.query
      -- `files` counts the files searched, not the files the matches are in.
      local found = #result.matches == 1 and "1 match" or string.format("%d matches", #result.matches)
      prompt.status = result.error ~= "" and result.error
        or string.format("%s, %d files searched%s", found, result.files, result.limited and " (limited)" or "")
    end
    drelk.request_frame()
  end
  if not prompt.result then return end
  ui.begin_child("##matches", 620, 300)
  for index, match in ipairs(prompt.result.matches) do
    local where = match.path:sub(#drelk.workspace() + 2) .. ":" .. match.line
    if ui.selectable(where .. "  " .. match.text .. "##" .. index, false) then
      opening = { id = prompt.result.id, index = index }
    end
  end
  ui.end_child()
end

local function render_prompt()
  if not prompt.kind then return end
  local title = titles[prompt.kind] .. "##navigation"
  ui.open_popup(title)
  if not ui.begin_popup_modal(title) then return end
  if prompt.focus then
    ui.focus_next_item()
    prompt.focus = false
  end
  if ui.input_text("##query", prompt.field, 620) then submit(ui.key_pressed("Shift+Enter")) end
  if prompt.status ~= "" then ui.text_disabled(prompt.status) end
  if prompt.kind == "workspace" then render_workspace_matches() end
  if opening or ui.key_pressed("Escape") then close_prompt() end
  ui.end_popup()
end

-- The language services' status texts while a go-to is under way or when nothing is to say.
local quiet = { [""] = true, ["Basic analysis"] = true, ["Waiting for symbol analysis..."] = true,
                ["clangd: ready"] = true, ["clangd: analyzing"] = true, ["clangd: requesting definition"] = true }

local function register_navigation()
  -- A definition not found is said on screen (the tabs example draws notifications), not
  -- only in the log. A go-to sent off to clangd, or waiting for the analysis, answers later:
  -- until it jumps, a new status text in the next seconds is its failure.
  local notes = assert(drelk.notifications.bind())
  local sent = nil  -- { status, until } of a go-to still under way
  local function failed(why)
    drelk.log.info("Go to Definition: " .. why)
    notes.show({ message = "Go to Definition: " .. why, severity = "warning", duration = 8 })
  end
  drelk.commands.register({
    id = "navigation.definition", title = "Go to Definition", shortcut = "F12",
    callback = function()
      local function place()
        local here = drelk.editor.location()
        return here and string.format("%s:%d:%d", here.path, here.line, here.column) or ""
      end
      local before = place()
      local ok, err = drelk.editor.goto_definition()
      if not ok then return failed(err) end
      if place() == before then sent = { status = drelk.editor.analysis_status(), ["until"] = os.time() + 15 } end
    end,
  })
  drelk.events.on("editor.navigated", function() sent = nil end)
  drelk.events.on("drelk.tick", function()
    if not sent then return end
    local status = drelk.editor.analysis_status()
    if os.time() > sent["until"] then
      sent = nil
    elseif status ~= sent.status and not quiet[status] then
      sent = nil
      failed(status)
    end
  end)
  drelk.commands.register({ id = "navigation.find", title = titles.find, shortcut = "Ctrl+F",
                            callback = function() ask("find") end })
  drelk.commands.register({ id = "navigation.find_workspace", title = titles.workspace, shortcut = "Ctrl+Shift+F",
                            callback = function() ask("workspace") end })
  drelk.commands.register({ id = "navigation.line", title = titles.line, shortcut = "Ctrl+G",
                            callback = function() ask("line") end })
  drelk.overlays.add(render_prompt)
  drelk.events.on("drelk.tick", function()
    if not opening then return end
    local match = opening
    opening = nil
    drelk.editor.open_workspace_match(match.id, match.index)
  end)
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
                               title = "Show All Commands (Ctrl+Shift+P)", flyout = flyout,
                               flyout_width = "26" })
    -- Commands run outside the dialog's drawing, so one that opens its own dialog can.
    drelk.events.on("drelk.tick", function()
      if not queued then return end
      local id = queued
      queued = nil
      if not drelk.commands.execute(id) then drelk.log.warn("palette: " .. id .. " did not run") end
    end)
    register_navigation()
  end,
}
