-- Git: the changes of the workspace's repository in the side bar, with a button per file to
-- stage it and a message field to commit what is staged. Requests run on the host's Git
-- worker; their results are collected on each tick. What changes outside the program (git in
-- the terminal, a build) shows too: while the view is drawn, the status is read again every
-- five seconds. A refused request is also posted as a notification, for a side bar not shown.

local git                 -- the client, bound at activation
local root                -- the repository folder (the first workspace folder)
local entries = {}        -- { staged, unstaged, path } from the last status
local branch = ""
local pending = {}        -- job id -> function(result)
local message = { text = "" }
local problem = ""
local asked = os.time()   -- when the status was last asked for
local kept = nil          -- the failure of the last stage or commit, shown until the next action
local notes               -- the notification client, bound at activation

local function refused(text)
  notes.show({ message = text, severity = "error" })
  return text
end

local function run(args, done)
  local job, err = git.start({ args = args, cwd = root })
  if not job then
    problem = refused("Git: " .. tostring(err))
    return false
  end
  pending[job.id] = done
  return true
end

local function parse(output)
  entries, branch = {}, ""
  for line in output:gmatch("[^\n]+") do
    if line:sub(1, 3) == "## " then
      branch = line:sub(4)
    elseif #line > 3 then
      local x, y = line:sub(1, 1), line:sub(2, 2)
      entries[#entries + 1] = { staged = x ~= " " and x ~= "?", unstaged = y ~= " ", code = line:sub(1, 2),
                                path = line:sub(4) }
    end
  end
end

-- `failure` is what the request before it reported (a stage or a commit that failed): the
-- fresh list comes with it, so the message stays in view until the next action.
local function refresh(failure)
  asked, kept = os.time(), failure
  return run({ "status" }, function(result)
    if result.repository_missing then
      entries, branch, problem = {}, "", "No Git repository in " .. root
    elseif result.error ~= "" then
      problem = result.error
    else
      problem = failure or ""
      parse(result.output)
    end
  end)
end

local function stage(path)
  return run({ "add", "--", path }, function(result)
    refresh(result.error ~= "" and refused("Staging " .. path .. " failed: " .. result.error) or nil)
  end)
end

local function commit(text)
  if text == "" then
    problem = "Write a commit message first."
    return false
  end
  return run({ "commit", "-m", text }, function(result)
    if result.error == "" then message.text = "" end
    refresh(result.error ~= "" and refused("Commit failed: " .. result.error) or nil)
  end)
end

local function render()
  -- Not while a request runs; the failure of a stage or commit stays in view, while one of
  -- an earlier status goes once a status succeeds.
  if next(pending) == nil and os.time() - asked >= 5 then refresh(kept) end
  ui.text(branch ~= "" and branch or "(no branch)")
  ui.same_line()
  if ui.small_button("Refresh") then refresh() end
  if problem ~= "" then ui.text_wrapped_colored("#e06c75", problem) end
  ui.separator()
  for _, entry in ipairs(entries) do
    ui.push_id(entry.path)
    if entry.unstaged then
      if ui.small_button("+") then stage(entry.path) end
      ui.same_line()
    end
    ui.text((entry.staged and "staged  " or "        ") .. entry.code .. " " .. entry.path)
    ui.pop_id()
  end
  ui.separator()
  ui.text_disabled("Commit message")
  ui.input_text("##message", message, ui.content_width())
  if ui.button("Commit", 0, 0) then commit(message.text) end
end

return {
  manifest = { display_name = "Git", version = "1.0.0", description = "Stage and commit the workspace's changes" },
  activate = function()
    git = assert(drelk.git.bind())
    notes = assert(drelk.notifications.bind())
    root = drelk.workspace()
    drelk.views.register({ title = "Git", region = "sidebar", icon = "source-control",
                           activity = { icon = "source-control", order = 3 }, render = render })
    drelk.events.on("drelk.tick", function()
      for _, event in ipairs(git.poll()) do
        local done = pending[event.id]
        pending[event.id] = nil
        if done then done(event) end
      end
    end)
    drelk.events.on("file.saved", function() refresh() end)
    refresh()
    -- What the buttons do, for other plug-ins (drelk.use("git")).
    return { refresh = function() return refresh() end, stage = stage, commit = commit,
             entries = function() return entries end, problem = function() return problem end }
  end,
}
