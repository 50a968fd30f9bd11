#pragma once
// The records that describe a syntax language: the widget's `LanguageDefinition` (what it
// colours by) and the analysis side's `LanguageRules` (what the syntax worker and the basic
// analysis read). Plain data, copied wherever it is kept across frames or threads.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "code/LanguageRules.h"

namespace drelk {

// What the widget knows about a known or preprocessor identifier (no script fills these).
struct IdentifierInfo {
  std::string declaration;
};

// A tokenizer tried before the token rules: from [begin, end) of one line, the first token
// and its palette index; false when there is none.
using LanguageTokenizer = bool (*)(const char* begin, const char* end, const char*& token_begin,
                                   const char*& token_end, int32_t& palette_index);

struct TokenRule {
  std::string regex;  // ECMAScript source; the widget compiles it when it installs the language
  int32_t palette = 0;
  bool operator==(const TokenRule&) const = default;
};

struct LanguageDefinition {
  std::string name;
  std::unordered_set<std::string> keywords;
  std::unordered_map<std::string, IdentifierInfo> known_identifiers;
  std::unordered_map<std::string, IdentifierInfo> preprocessor_identifiers;
  std::string block_comment_start;
  std::string block_comment_stop;
  std::string line_comment;
  char preprocessor_char = '#';  // 0: no preprocessor lines
  bool auto_indent = true;
  LanguageTokenizer tokenizer = nullptr;
  std::vector<TokenRule> token_rules;
  bool case_sensitive = true;
};

// The definition a widget shows when no language matches.
inline LanguageDefinition PlainTextLanguage() {
  LanguageDefinition plain;
  plain.name = "Plain Text";
  plain.preprocessor_char = 0;
  return plain;
}

struct ParsedLanguage {
  LanguageDefinition definition;
  LanguageRules rules;
  std::vector<std::string> file_names;  // lowercased, in table order
};

}  // namespace drelk
