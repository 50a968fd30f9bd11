-- The plug-ins' views as the screenshot harness sees them.
--
--   shots()            names of the plug-ins that have a view in any region, in the order
--                      of their first view
--   shot_render(name)  a function drawing that plug-in's views one after another, in the
--                      order they were added; an error of a view's render function is raised
--                      to the caller; nil when the plug-in has no view
--
-- The host keeps the record out of the plug-ins' `drelk` table.

local M = {}

local function host()
  local shots = debug.getregistry()['drelk.view-shots']
  if shots == nil then error('view: the workbench views are not installed', 3) end
  return shots
end

function M.shots()
  return host().shots()
end

function M.shot_render(name)
  if type(name) ~= 'string' then error('view.shot_render: expected a plug-in name', 2) end
  local renders = host().renders(name)
  if #renders == 0 then return nil end
  return function()
    for i = 1, #renders do renders[i]() end
  end
end

return M
