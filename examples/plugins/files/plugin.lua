-- Files: the workspace as a tree in the side bar. A click on a file opens it (or says which
-- viewer plug-in it goes to, for a log, binary or database file); folders open
-- and close. Listings are read with `fs` when a folder is first opened and read again when
-- the workspace or a file in it changes (saved, renamed, deleted, folders changed); what
-- changes outside the program (a shell, a build, a checkout) shows within two seconds, as
-- the folders shown are listed again that often.

local open_folders = {}   -- path -> true while expanded
local listings = {}       -- path -> sorted entries, read on demand
local selected = nil
local drawn = {}          -- rows of the last frame: { path, is_dir, x1, y1, x2, y2 }
local problem = ""        -- why the file clicked last did not open
local notice = nil        -- { path, text }: where the file clicked last went when the editor
                          -- passed it on to a viewer, said beside its row until the next click

-- Files the editor does not open as text itself but passes on, with the topic a viewer
-- plug-in subscribes to (drelk.events): no viewer, and nothing opens.
local viewers = {
  ["log-viewer"] = "a log viewer",
  ["hex-editor"] = "a hex editor",
  ["database-browser"] = "a database browser",
}

local checked = os.time()  -- when the folders shown were last listed again
local pointed = false      -- the pointer rested on a row in the last frame

local function read(path)
  local entries = {}
  for _, entry in ipairs(fs.list(path) or {}) do
    if entry.name ~= ".git" and entry.name ~= ".drelk" then
      entries[#entries + 1] = { name = entry.name, path = fs.join(path, entry.name), is_dir = entry.is_dir }
    end
  end
  -- Folders first, then files, each by name.
  table.sort(entries, function(a, b)
    if a.is_dir ~= b.is_dir then return a.is_dir end
    return a.name:lower() < b.name:lower()
  end)
  return entries
end

local function listing(path)
  local entries = listings[path]
  if entries then return entries end
  entries = read(path)
  listings[path] = entries
  return entries
end

local function same(a, b)
  if #a ~= #b then return false end
  for i, entry in ipairs(a) do
    if entry.name ~= b[i].name or entry.is_dir ~= b[i].is_dir then return false end
  end
  return true
end

-- Lists the folders read so far again, and draws the tree again only when one changed. Not
-- while the pointer rests on a row: the rows would move under a click about to come.
local function recheck()
  local now = os.time()
  if now - checked < 2 or pointed then return end
  checked = now
  local changed = false
  for path, entries in pairs(listings) do
    local fresh = read(path)
    if not same(entries, fresh) then
      listings[path] = fresh
      changed = true
    end
  end
  if changed then drelk.request_frame() end
end

local function refresh()
  listings = {}
  drelk.request_frame()
end

local function note(entry)
  local x1, y1, x2, y2 = ui.item_rect()
  drawn[#drawn + 1] = { path = entry.path, is_dir = entry.is_dir, x1 = x1, y1 = y1, x2 = x2, y2 = y2 }
  if ui.is_item_hovered() then pointed = true end
end

local function draw_folder(path)
  for _, entry in ipairs(listing(path)) do
    ui.push_id(entry.path)
    if entry.is_dir then
      local open = ui.tree_node_icon(entry.name, "folder", ui.content_width(), open_folders[entry.path] == true)
      note(entry)
      if ui.is_item_clicked(0) then open_folders[entry.path] = not open_folders[entry.path] or nil end
      if open then
        draw_folder(entry.path)
        ui.tree_pop()
      end
    else
      if ui.selectable_icon(entry.name, "file", selected == entry.path) then
        selected = entry.path
        local result = drelk.files.open(entry.path)
        problem, notice = "", nil
        if result.ok and result.kind == "viewer" and viewers[result.handler] then
          notice = { path = entry.path,
                     text = entry.name .. " opens in " .. viewers[result.handler] .. ", which a plug-in provides" }
        elseif not result.ok then
          -- Most often the file went away outside the program: say so and list the folder again.
          problem = entry.name .. ": " .. result.error
          refresh()
        end
      end
      note(entry)
      -- At the pointer, where the click was (the tree may be longer than the view), while the
      -- pointer stays on the row; it leaves the rows where they are and no click is lost to it.
      if notice and notice.path == entry.path and ui.is_item_hovered() then ui.tooltip(notice.text) end
    end
    ui.pop_id()
  end
end

return {
  manifest = { display_name = "Files", version = "1.0.0", description = "The workspace as a tree" },
  activate = function()
    local view = drelk.views.register({
      title = "Files", region = "sidebar", icon = "folder",
      activity = { icon = "folder", order = 1 },
      render = function()
        drawn, pointed = {}, false
        if problem ~= "" then ui.text_wrapped_colored("#e06c75", problem) end
        for _, root in ipairs(drelk.workspace_folders()) do
          ui.text_disabled(fs.base(root))
          draw_folder(root)
        end
      end,
    })
    view.focus()
    for _, topic in ipairs({ "file.saved", "file.renamed", "file.deleted", "workspace.folders_changed" }) do
      drelk.events.on(topic, refresh)
    end
    drelk.events.on("drelk.tick", recheck)
    drelk.events.on("file.activated", function(file)
      for _, doc in ipairs(drelk.editor.list()) do
        if doc.id == file.id and doc.path ~= "" then selected = doc.path end
      end
    end)
    -- For other plug-ins (drelk.use("files")): read the tree again, and the rows drawn in the
    -- last frame with their screen rectangles, to decorate them or drop onto them.
    return { refresh = refresh, rows = function() return drawn end }
  end,
}
