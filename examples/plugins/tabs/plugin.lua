-- Tabs: every open document in a tab of the editor area, drawn by the editor itself.
--
-- Documents come in at any time (drelk.editor.open, --open, a file handler, a plug-in), and
-- the ones the recovery file restored are already open before any plug-in activates, so
-- the plug-in walks drelk.editor.list() once and then follows "file.opened". A tab of a
-- document with unsaved changes asks before it closes. Ctrl+S saves the active document,
-- Ctrl+Shift+S every changed one.

local tabs = {}        -- document id -> view handle
local asking = nil     -- the id of the dirty document whose tab the user wants to close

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
      for _, doc in ipairs(drelk.editor.list()) do
        if doc.id == id and doc.dirty then
          asking = id
          return false
        end
      end
      return true
    end,
    on_close = function()
      tabs[id] = nil
      drelk.editor.request_close(id, true)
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

local function save(id)
  local ok, err = drelk.editor.save(id)
  if not ok and err ~= "Save was cancelled" then drelk.log.warn("tabs: " .. tostring(err)) end
  return ok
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

    -- The caret of the active document in the status bar. (The host draws overlays with the
    -- status bar's items, so this item also keeps the prompt above drawn.)
    local caret = drelk.statusbar.add_item({ text = "No document", title = "Line and column of the caret", side = "right" })
    local shown = nil
    drelk.events.on("drelk.tick", function()
      local here = drelk.editor.location()
      local text = here and string.format("Ln %d, Col %d", here.line + 1, here.column + 1) or "No document"
      if caret and text ~= shown then
        shown = text
        caret:update(text, "Line and column of the caret")
      end
    end)
  end,
}
