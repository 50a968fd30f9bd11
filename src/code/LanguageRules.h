#pragma once
// What the analysis side reads of a language (the syntax worker, the basic analysis and the
// clangd client's lexical pass). Plain data, copied wherever it crosses frames or threads.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>

namespace drelk {

using LexerKind = int32_t;  // "plain" 0, "regex" 1, "c_like" 2, "lua" 3, "json" 4, "cmake" 5

struct LanguageRules {
  LexerKind lexer = 0;
  std::unordered_set<std::string> keywords;
  std::unordered_set<std::string> builtin_types;
  std::unordered_set<std::string> type_declarations;
  std::string line_comment;
  std::string block_comment_start;
  std::string block_comment_stop;
  std::map<std::string, int32_t> qualified_names;  // name to its fixed token kind
};

}  // namespace drelk
