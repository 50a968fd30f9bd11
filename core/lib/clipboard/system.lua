-- The system clipboard for scripts, as plain text: get() gives the text (empty when there
-- is none), set(text) gives whether the text was handed to the clipboard.
local native = require('clipboard.native')

local clipboard = {}

function clipboard.get()
  return native.get_text()
end

function clipboard.set(text)
  if type(text) ~= 'string' then
    error("bad argument #1 to 'set' (string expected, got " .. type(text) .. ")", 2)
  end
  return native.set_text(text)
end

return clipboard
