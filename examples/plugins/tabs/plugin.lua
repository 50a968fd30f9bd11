-- Tabs: every open document in a tab of the editor area, drawn by the editor itself.
--
-- Documents come in at any time (drelk.editor.open, --open, a file handler, a plug-in), and
-- the ones the recovery file restored are already open before any plug-in activates, so
-- the plug-in walks drelk.editor.list() once and then follows "file.opened". A tab of a
-- document with unsaved changes asks before it closes. Ctrl+S saves the active document,
-- Ctrl+Shift+S every changed one. The program's notifications (a save refused, a window that
-- keeps no drafts, what other plug-ins post) show in the window's bottom right corner and under
-- the bell in the status bar.

local tabs = {}        -- document id -> view handle
local closed_keyless = false  -- the user closed a tab while the keyboard was elsewhere
local asked_focused = false   -- the tab being closed had the keyboard when its close was asked
local asking = nil     -- the id of the dirty document whose tab the user wants to close
local notes = nil      -- the notification client, bound at activation

local function name_of(entry)
  if entry.path ~= "" then return entry.path:match("[^/]+$") end
  return entry.name ~= "" and entry.name or "Untitled"
end

local function show(entry, focus)
  if tabs[entry.id] then return end
  local id = entry.id
  local view = drelk.views.register({
    title = name_of(entry), region = "main", mode = "document", path = entry.path,
    render = function() drelk.editor.render(id) end,
    -- Returning false keeps the tab; the prompt below decides what happens to it.
    before_close = function()
      asked_focused = tabs[id] ~= nil and tabs[id].is_focused()
      for _, doc in ipairs(drelk.editor.list()) do
        if doc.id == id and doc.dirty then
          asking = id
          return false
        end
      end
      return true
    end,
    on_close = function()
      -- A click on the close button leaves the keyboard where it was (a terminal, the tree):
      -- the document that takes the closed one's place comes forward without taking it.
      closed_keyless = not asked_focused
      tabs[id] = nil
      drelk.editor.request_close(id, true)
      closed_keyless = false
    end,
  })
  tabs[id] = view
  if entry.dirty then view.set_dirty(true) end
  -- The newest tab comes forward and its editor takes the keyboard. The host makes the
  -- document of the tab the user selects (or clicks into) the active one, so the tab shown,
  -- Ctrl+S and the caret in the status bar always name the same document.
  if focus then
    view.focus()
    drelk.editor.focus()
  end
end

local function title_of(id)
  for _, doc in ipairs(drelk.editor.list()) do
    if doc.id == id or (id == nil and doc.active) then return name_of(doc) end
  end
  return "the document"
end

local function save(id)
  local ok, err = drelk.editor.save(id)
  -- A file changed on disk is told by the program itself, in a notice that names the file.
  if not ok and err ~= "Save was cancelled" and err ~= "The file changed on disk" then
    notes.show({ message = "Could not save " .. title_of(id), detail = tostring(err), severity = "error" })
  end
  return ok
end

-- Notifications: the current one in the window's bottom right corner, and every one kept (a
-- hidden one too) in the list of the bell in the status bar. Each has its actions and a Dismiss
-- button; errors and those posted to stay (duration 0) are kept until dismissed, the others go
-- from the corner after their time.
local colors = { info = "#61afef", warning = "#e5c07b", error = "#e06c75" }

local function draw_note(note, first)
  ui.push_id(note.id)
  if not first then ui.separator() end
  ui.text_wrapped_colored(colors[note.severity] or colors.info, note.message)
  if note.detail ~= "" then ui.text_wrapped(note.detail) end
  for _, action in ipairs(note.actions) do
    if ui.button(action.label, 0, 0, nil, nil, not action.enabled) then drelk.notifications.act(note.id, action.index) end
    ui.same_line()
  end
  if ui.button("Dismiss", 0, 0) then drelk.notifications.dismiss(note.id) end
  ui.pop_id()
end

local listed_frame = -2   -- the frame the bell's list was last drawn in

local function notifications()
  local shown = drelk.notifications.list()
  -- Not over the bell's list, which holds it too.
  if #shown == 0 or listed_frame >= ui.frame_count() - 1 then return end
  local unit = ui.font_size()
  local lit = ui.push_style_color("WindowBg", "#333842")  -- set apart from the views below
  if ui.begin_overlay("Notifications##tabs", "bottom_right", 28 * unit, 24 * unit, unit, 2.5 * unit) then
    for i, note in ipairs(shown) do draw_note(note, i == 1) end
  end
  ui.end_overlay()
  if lit then ui.pop_style_color() end
end

local function every_notification()
  listed_frame = ui.frame_count()
  local all = drelk.notifications.list(true)
  if #all == 0 then ui.text_disabled("No notifications") end
  for i, note in ipairs(all) do draw_note(note, i == 1) end
end

-- The prompt for a dirty tab, drawn over the workbench while one is pending.
local function prompt()
  if not asking then return end
  ui.open_popup("Unsaved changes##tabs")
  if ui.begin_popup_modal("Unsaved changes##tabs") then
    local id = asking
    local title = tabs[id] and "this document" or id
    for _, doc in ipairs(drelk.editor.list()) do
      if doc.id == id then title = name_of(doc) end
    end
    ui.text("Save the changes to " .. title .. "?")
    ui.spacing()
    local close = false
    if ui.button("Save", 0, 0) then close = save(id) end
    ui.same_line()
    if ui.button("Discard", 0, 0) then close = true end
    ui.same_line()
    if ui.button("Cancel", 0, 0) or ui.key_pressed("Escape") then
      asking = nil
      ui.close_current_popup()
    end
    if close then
      asking = nil
      ui.close_current_popup()
      if tabs[id] then tabs[id].dispose() end
      tabs[id] = nil
      drelk.editor.request_close(id, true)
    end
    ui.end_popup()
  end
end

return {
  manifest = { display_name = "Tabs", version = "1.0.0", description = "Open documents in editor tabs" },
  activate = function()
    notes = assert(drelk.notifications.bind())
    -- Restored and already open documents first (also after drelk.plugins.reload()), the
    -- active one in front with the keyboard once every plug-in has started: a plug-in that
    -- starts later and shows a view of its own must not leave another tab in front.
    for _, entry in ipairs(drelk.editor.list()) do show(entry, false) end
    drelk.events.once("drelk.tick", function()
      for _, entry in ipairs(drelk.editor.list()) do
        if entry.active and tabs[entry.id] then
          tabs[entry.id].focus()
          drelk.editor.focus()
        end
      end
    end)

    drelk.events.on("file.opened", function(file)
      -- The list has the name an untitled document goes by ("Untitled-2"), as its prompt says.
      local entry = { id = file.id, path = file.path, name = "", dirty = false }
      for _, doc in ipairs(drelk.editor.list()) do
        if doc.id == file.id then entry = doc end
      end
      show(entry, file.focus ~= "preserve")
    end)
    -- A document made active elsewhere (opened again from the tree, a jump to a definition, or
    -- the one that takes the place of a closed active document) brings its tab forward and
    -- takes the keyboard; a tab the user selected already is forward.
    drelk.events.on("file.activated", function(file)
      local view = tabs[file.id]
      if closed_keyless then return end
      if view and not view.is_focused() then
        view.focus()
        drelk.editor.focus()
      end
    end)
    drelk.events.on("file.closed", function(file)
      if tabs[file.id] then tabs[file.id].dispose() end
      tabs[file.id] = nil
    end)
    drelk.events.on("editor.dirty_changed", function(change)
      if tabs[change.id] then tabs[change.id].set_dirty(change.dirty) end
    end)
    drelk.events.on("file.saved", function(file)
      local view = tabs[file.id]
      if view and file.path ~= "" then
        view.set_title(file.path:match("[^/]+$"))
        view.set_path(file.path)
      end
    end)

    drelk.commands.register({ id = "tabs.save", title = "Save", shortcut = "Ctrl+S",
                              callback = function() save() end })
    drelk.commands.register({ id = "tabs.save_all", title = "Save All", shortcut = "Ctrl+Shift+S",
                              callback = function() drelk.editor.save_all() end })
    drelk.commands.register({ id = "tabs.new", title = "New File", shortcut = "Ctrl+N",
                              callback = function() drelk.editor.new() end })
    drelk.overlays.add(prompt)
    drelk.overlays.add(notifications)

    -- The caret of the active document in the status bar. (The host draws overlays with the
    -- status bar's items, so this item also keeps the prompt above drawn.) Beside it the bell
    -- with the number of notifications kept, while there are any.
    local caret = drelk.statusbar.add_item({ text = "No document", title = "Line and column of the caret", side = "right" })
    local bell = drelk.statusbar.add_item({ icon = "bell", text = "0", title = "Notifications", side = "right",
                                            flyout = every_notification, flyout_width = "28" })
    local shown, counted = nil, nil
    drelk.events.on("drelk.tick", function()
      local here = drelk.editor.location()
      local text = here and string.format("Ln %d, Col %d", here.line + 1, here.column + 1) or "No document"
      if caret and text ~= shown then
        shown = text
        caret:update(text, "Line and column of the caret")
      end
      local count = drelk.notifications.count()
      if bell and count ~= counted then
        counted = count
        bell:update(tostring(count), count == 1 and "1 notification" or count .. " notifications")
        if count > 0 then bell:show() else bell:hide() end
      end
    end)
  end,
}
