#pragma once
// Languages defined by plug-ins from Lua tables: validation key by key with one message for
// the first fault, and the tokenizer callbacks that colour through the shared lexer.
// Main thread (it reads Lua values).
#include <optional>
#include <string>
#include <unordered_set>

#include "ui/codeedit/LanguageDefinition.h"
#include "script/LuaFwd.h"

namespace drelk {

std::optional<ParsedLanguage> ParseLanguageTable(const sol::table& table, std::string& error);
// Words and groups of words into `target`; on failure `target` may hold a part.
bool ParseKeywordList(const sol::object& value, std::unordered_set<std::string>& target, std::string& error);

bool TokenizeCLike(const char* begin, const char* end, const char*& token_begin, const char*& token_end,
                   int32_t& palette_index);
bool TokenizeLua(const char* begin, const char* end, const char*& token_begin, const char*& token_end,
                 int32_t& palette_index);
bool TokenizeJson(const char* begin, const char* end, const char*& token_begin, const char*& token_end,
                  int32_t& palette_index);
bool TokenizeCMake(const char* begin, const char* end, const char*& token_begin, const char*& token_end,
                   int32_t& palette_index);

}  // namespace drelk
