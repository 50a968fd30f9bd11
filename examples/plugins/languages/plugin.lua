-- Languages: colouring and the basic analysis for C, C++, Lua and JSON.
--
-- The editor knows no language by itself. A definition is registered once per file
-- extension; for C and C++ the `symbols` table tells the basic analysis which words are
-- types (`builtin_types`) and which words start a type (`type_declarations`). Without it
-- the analysis misses most declarations and marks every name it cannot place as unresolved.

local c_keywords = {
  "auto", "break", "case", "const", "continue", "default", "do", "else", "enum", "extern",
  "for", "goto", "if", "inline", "register", "restrict", "return", "sizeof", "static",
  "struct", "switch", "typedef", "union", "volatile", "while", "_Static_assert",
  "NULL", "true", "false",
}

local cpp_keywords = {
  "alignas", "alignof", "catch", "class", "concept", "constexpr", "consteval", "constinit",
  "const_cast", "co_await", "co_return", "co_yield", "decltype", "delete", "dynamic_cast",
  "explicit", "export", "final", "friend", "mutable", "namespace", "new", "noexcept",
  "nullptr", "operator", "override", "private", "protected", "public", "reinterpret_cast",
  "requires", "static_assert", "static_cast", "template", "this", "throw", "try",
  "typeid", "typename", "using", "virtual",
}

-- Words the analysis treats as type names wherever they appear.
local c_types = {
  "void", "char", "short", "int", "long", "float", "double", "signed", "unsigned", "bool", "_Bool",
  "size_t", "ssize_t", "ptrdiff_t", "intptr_t", "uintptr_t", "off_t", "wchar_t", "va_list",
  "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t",
  "FILE",
}

local function merged(...)
  local out = {}
  for _, list in ipairs({ ... }) do
    for _, word in ipairs(list) do out[#out + 1] = word end
  end
  return out
end

local c = {
  name = "C", lexer = "c_like", line_comment = "//", block_comment = { "/*", "*/" },
  keywords = c_keywords,
  symbols = {
    builtin_types = c_types,
    type_declarations = { "struct", "union", "enum", "typedef" },
  },
}

local cpp = {
  name = "C++", lexer = "c_like", line_comment = "//", block_comment = { "/*", "*/" },
  keywords = merged(c_keywords, cpp_keywords),
  symbols = {
    builtin_types = merged(c_types, { "char8_t", "char16_t", "char32_t" }),
    type_declarations = { "struct", "union", "enum", "typedef", "class" },
    qualified_names = {
      ["std::string"] = "type", ["std::vector"] = "type", ["std::map"] = "type",
      ["std::unique_ptr"] = "type", ["std::shared_ptr"] = "type", ["std"] = "namespace",
    },
  },
}

-- `filenames` names files without a telling extension; a name belongs to one registration.
local lua = {
  name = "Lua", filenames = { ".luacheckrc" }, lexer = "lua", line_comment = "--", block_comment = { "--[[", "]]" },
  keywords = { "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto",
               "if", "in", "local", "nil", "not", "or", "repeat", "return", "then", "true",
               "until", "while" },
}

local json_language = { name = "JSON", lexer = "json", keywords = { "true", "false", "null" },
                        filenames = { ".babelrc", ".jshintrc" } }

return {
  manifest = {
    display_name = "Languages", version = "1.0.0", kind = "language",
    description = "C, C headers, C++, Lua and JSON",
  },
  activate = function()
    local function register(extensions, definition)
      for _, extension in ipairs(extensions) do
        if not drelk.editor.register_language(extension, definition) then
          drelk.log.warn("languages: " .. extension .. " was refused (see the log)")
        end
      end
    end
    -- A header could be either language; C headers are the more common ones in C trees.
    register({ "c", "h" }, c)
    register({ "cc", "cpp", "cxx", "hpp", "hh", "hxx" }, cpp)
    register({ "lua" }, lua)
    register({ "json" }, json_language)
  end,
}
