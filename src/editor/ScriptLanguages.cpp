/*
 * Turns a plug-in's Lua table into a ParsedLanguage in two passes. ParseLanguageTable first sends
 * each pair through ParsePair to the parser for its key, which fills the definition, the rules or
 * the file names. Once every key is read, it copies the shared words and comment markers into the
 * rules and sets up colouring for the chosen lexer. Every parser returns false with `error` set at
 * its first fault, and the half-filled result is then dropped. The Tokenize callbacks run the
 * shared lexer for one token per call and keep no state between calls.
 */
#include "editor/ScriptLanguages.h"

#include <array>
#include <cctype>
#include <regex>
#include <utility>
#include <vector>

#include "code/Lexer.h"
#include "code/TokenClasses.h"
#include "script/Sol.h"

namespace drelk {
namespace {

// Limits for what a plug-in may put under `symbols` and `filenames`. The word and qualified name
// counts hold per set, and kMaxWordBytes also bounds qualified names and file names.
constexpr std::size_t kMaxSymbolWords = 4096;
constexpr std::size_t kMaxWordBytes = 256;
constexpr std::size_t kMaxQualifiedNames = 4096;
constexpr std::size_t kMaxFileNames = 128;

using Pairs = std::vector<std::pair<sol::object, sol::object>>;

// The pairs in the runtime's traversal order, copied out first so that validation may stop
// at any pair without leaving the iteration half done on the Lua stack.
Pairs TablePairs(const sol::table& table) {
  Pairs pairs;
  for (const auto& [key, value] : table) pairs.emplace_back(key, value);
  return pairs;
}

// Tests the Lua type itself, so a number is refused here even though Lua would convert it to a
// string.
bool IsString(const sol::object& value) { return value.get_type() == sol::type::string; }
bool IsTable(const sol::object& value) { return value.get_type() == sol::type::table; }

// Maps the lexer's token kinds to palette slots; a kind without a case of its own takes slot 5,
// which themes colour as "operator". The numbers must agree with the slots ApplySemanticPalette
// fills.
int32_t TokenizerPalette(int32_t kind) {
  switch (kind) {
    case kTokenIdentifier:
      return 7;
    case kTokenNumber:
      return 2;
    case kTokenString:
      return 3;
    case kTokenComment:
      return 10;
    case kTokenFunction:
      return 22;
    case kTokenVariable:
      return 23;
    default:
      return 5;
  }
}

// Finds the next token in [begin, end) and its palette slot. False means only white space was
// left, and the three outputs are then untouched.
bool TokenizeWith(int32_t mode, const char* begin, const char* end, const char*& token_begin, const char*& token_end,
                  int32_t& palette_index) {
  const char* p = begin;
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (p >= end) return false;
  // The lexer gets a view that starts at the token, so span.end counts from `p` and not from
  // `begin`. For "  foo(" `p` stands at 2, span.end is 3, and token_end is begin + 5.
  const TokenSpan span = LexToken(std::string_view(p, static_cast<std::size_t>(end - p)), 0, mode);
  token_begin = p;
  token_end = p + span.end;
  palette_index = TokenizerPalette(span.kind);
  return true;
}

// Appends one TokenRule per array element. Reading by index rather than by traversal keeps the
// rules in the order the plug-in wrote them.
bool ParseTokens(const sol::object& value, std::vector<TokenRule>& rules, std::string& error) {
  if (!IsTable(value)) {
    error = "tokens must be an array";
    return false;
  }
  const sol::table tokens = value.as<sol::table>();
  const std::size_t count = tokens.size();
  for (std::size_t i = 1; i <= count; ++i) {
    const std::string prefix = "tokens[" + std::to_string(i) + "]";
    const sol::object element = tokens[i];
    if (!IsTable(element)) {
      error = prefix + " must be a table";
      return false;
    }
    // Keys are checked before the values are read, so a misspelt key is reported as unknown and
    // not as a missing palette or regex. Testing the type first keeps as<std::string>() away from
    // keys that are not strings.
    for (const auto& [key, unused] : TablePairs(element.as<sol::table>())) {
      (void)unused;
      if (!IsString(key) || (key.as<std::string>() != "palette" && key.as<std::string>() != "regex")) {
        error = prefix + ": unknown key";
        return false;
      }
    }
    const sol::table rule = element.as<sol::table>();
    const sol::object palette = rule["palette"];
    const sol::object regex = rule["regex"];
    if (!IsString(palette) || !IsString(regex)) {
      error = prefix + ": palette and regex must be strings";
      return false;
    }
    const std::string paletteName = palette.as<std::string>();
    const std::optional<int32_t> index = LookupTokenClass(paletteName);
    if (!index) {
      error = "unknown palette id: " + paletteName;
      return false;
    }
    const std::string source = regex.as<std::string>();
    if (source.empty()) {
      error = prefix + " has empty regex";
      return false;
    }
    // Declared outside the try block so that a valid pattern which matches nothing gets its own
    // message, apart from the one for a pattern that does not compile.
    bool matchesEmpty = false;
    try {
      const std::regex compiled(source, std::regex::ECMAScript);
      // Searching an empty string shows whether the pattern can succeed without taking a
      // character: "x*" matches and is refused, "x+" does not and passes. The compiled regex
      // serves this check alone; the rule stores the source text.
      matchesEmpty = std::regex_search(std::string(), compiled);
    } catch (const std::regex_error&) {
      error = prefix + ".regex is invalid";
      return false;
    }
    if (matchesEmpty) {
      error = prefix + ".regex must consume text";
      return false;
    }
    rules.push_back({source, *index});
  }
  return true;
}

// Reuses the keyword parser, so a symbol set may be grouped in the same way, and puts
// "symbols.<key>: " before its message. The size limits are tested on the finished set, where
// duplicates have already collapsed into one word.
bool ParseWordSet(const std::string& key, const sol::object& value, std::unordered_set<std::string>& target,
                  std::string& error) {
  std::string listError;
  if (!ParseKeywordList(value, target, listError)) {
    error = "symbols." + key + ": " + listError;
    return false;
  }
  if (target.size() > kMaxSymbolWords) {
    error = "symbols." + key + ": too many entries";
    return false;
  }
  for (const std::string& word : target) {
    if (word.empty() || word.size() > kMaxWordBytes) {
      error = "symbols." + key + ": invalid word";
      return false;
    }
  }
  return true;
}

// Reads name = role pairs such as ["std::string"] = "type". A name is one identifier or several
// joined by "::", so a leading or trailing "::" fails the match.
bool ParseQualifiedNames(const sol::object& value, std::map<std::string, int32_t>& target, std::string& error) {
  static const std::array<std::pair<std::string_view, int32_t>, 5> kRoles = {
      {{"type", kTokenType}, {"function", kTokenFunction}, {"variable", kTokenVariable},
       {"namespace", kTokenNamespace}, {"enum_constant", kTokenEnumConstant}}};
  static const std::regex kName("[A-Za-z_][A-Za-z_0-9]*(::[A-Za-z_][A-Za-z_0-9]*)*", std::regex::ECMAScript);
  if (!IsTable(value)) {
    error = "symbols.qualified_names must be a table";
    return false;
  }
  for (const auto& [key, role] : TablePairs(value.as<sol::table>())) {
    if (!IsString(key) || !IsString(role)) {
      error = "symbols.qualified_names expects name = role strings";
      return false;
    }
    const std::string name = key.as<std::string>();
    const std::string roleName = role.as<std::string>();
    // Stays -1 when no role matches, which the check below takes as an unknown role.
    int32_t kind = -1;
    for (const auto& [known, roleKind] : kRoles) {
      if (known == roleName) kind = roleKind;
    }
    // The count is tested before the insertion, so 4096 names fit and the next one fails.
    if (kind < 0 || name.empty() || name.size() > kMaxWordBytes || !std::regex_match(name, kName) ||
        target.size() >= kMaxQualifiedNames) {
      error = "symbols.qualified_names: invalid name/role or too many entries";
      return false;
    }
    target[name] = kind;
  }
  return true;
}

// Unlike the top-level keys, these fill only the rules, not the LanguageDefinition.
bool ParseSymbols(const sol::object& value, LanguageRules& rules, std::string& error) {
  if (!IsTable(value)) {
    error = "symbols must be a table";
    return false;
  }
  for (const auto& [key, entry] : TablePairs(value.as<sol::table>())) {
    if (!IsString(key)) {
      error = "symbols: invalid key";
      return false;
    }
    const std::string name = key.as<std::string>();
    if (name == "builtin_types") {
      if (!ParseWordSet(name, entry, rules.builtin_types, error)) return false;
    } else if (name == "type_declarations") {
      if (!ParseWordSet(name, entry, rules.type_declarations, error)) return false;
    } else if (name == "qualified_names") {
      if (!ParseQualifiedNames(entry, rules.qualified_names, error)) return false;
    } else {
      error = "symbols: unknown key " + name;
      return false;
    }
  }
  return true;
}

// Accepts a plain file name and refuses paths, wildcards and the two directory names: "makefile"
// passes, "src/makefile" and "*.mk" do not. The zero byte is listed because a Lua string may
// contain one.
bool IsLiteralBaseName(const std::string& name) {
  if (name.empty() || name.size() > kMaxWordBytes || name == "." || name == "..") return false;
  for (const char c : name) {
    switch (c) {
      case '/':
      case '\\':
      case '*':
      case '?':
      case ':':
      case '[':
      case ']':
      case '\r':
      case '\n':
      case '\0':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool ParseFileNames(const sol::object& value, std::vector<std::string>& names, std::string& error) {
  if (!IsTable(value)) {
    error = "filenames must be an array";
    return false;
  }
  const sol::table table = value.as<sol::table>();
  const std::size_t length = table.size();
  if (length > kMaxFileNames) {
    error = "too many filenames";
    return false;
  }
  // Walking all the pairs rather than the indices 1 to length lets a stray key such as `extra =
  // "x"` fail instead of being passed over.
  for (const auto& [key, entry] : TablePairs(table)) {
    bool indexed = false;
    if (key.get_type() == sol::type::number) {
      const double number = key.as<double>();
      // The range tests come first so that the cast to int64_t only sees a number between 1 and
      // length; NaN fails them too. The last comparison then refuses fractions such as 1.5.
      indexed = number >= 1 && number <= static_cast<double>(length) && number == static_cast<double>(static_cast<int64_t>(number));
    }
    if (!indexed || !IsString(entry)) {
      error = "filenames must be an array of strings";
      return false;
    }
    std::string name = entry.as<std::string>();
    if (!IsLiteralBaseName(name)) {
      error = "filenames must be literal basenames";
      return false;
    }
    // Names are stored in lower case, so "Makefile" becomes "makefile", and whoever compares
    // against them has to fold the other side as well. The unsigned char cast is needed because
    // tolower is undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(std::move(name));
  }
  return true;
}

bool ParseLexer(const sol::object& value, LanguageRules& rules, std::string& error) {
  // The position in this array is cast to LexerKind, so the order must follow that enum: "lua" at
  // index 3 becomes the kind with value 3.
  static const std::array<std::string_view, 6> kLexers = {"plain", "regex", "c_like", "lua", "json", "cmake"};
  if (!IsString(value)) {
    error = "lexer must be a string enum";
    return false;
  }
  const std::string name = value.as<std::string>();
  for (std::size_t i = 0; i < kLexers.size(); ++i) {
    if (kLexers[i] == name) {
      rules.lexer = static_cast<LexerKind>(i);
      return true;
    }
  }
  error = "unknown lexer: " + name;
  return false;
}

bool ReadString(const sol::object& value, std::string& target, const char* message, std::string& error) {
  if (!IsString(value)) {
    error = message;
    return false;
  }
  target = value.as<std::string>();
  return true;
}

bool ReadBool(const sol::object& value, bool& target, const char* message, std::string& error) {
  if (value.get_type() != sol::type::boolean) {
    error = message;
    return false;
  }
  target = value.as<bool>();
  return true;
}

// Dispatches one top-level pair. Keys arrive in no fixed order, so nothing here may depend on
// another key having been read; such work belongs after the loop in ParseLanguageTable.
bool ParsePair(const std::string& key, const sol::object& value, ParsedLanguage& out, std::string& error) {
  LanguageDefinition& def = out.definition;
  if (key == "name") return ReadString(value, def.name, "name must be a string", error);
  if (key == "keywords") return ParseKeywordList(value, def.keywords, error);
  if (key == "line_comment") return ReadString(value, def.line_comment, "line_comment must be a string", error);
  if (key == "block_comment") {
    if (IsTable(value)) {
      const sol::table pair = value.as<sol::table>();
      const sol::object start = pair[1];
      const sol::object stop = pair[2];
      if (IsString(start) && IsString(stop)) {
        def.block_comment_start = start.as<std::string>();
        def.block_comment_stop = stop.as<std::string>();
        return true;
      }
    }
    error = "block_comment must be {start, stop}";
    return false;
  }
  if (key == "case_sensitive") return ReadBool(value, def.case_sensitive, "case_sensitive must be boolean", error);
  if (key == "auto_indent") return ReadBool(value, def.auto_indent, "auto_indent must be boolean", error);
  if (key == "tokens") return ParseTokens(value, def.token_rules, error);
  if (key == "lexer") return ParseLexer(value, out.rules, error);
  if (key == "symbols") return ParseSymbols(value, out.rules, error);
  if (key == "filenames") return ParseFileNames(value, out.file_names, error);
  error = "unknown language key: " + key;
  return false;
}

}  // namespace

// Accepts words and one level of groups: {"if", {"int", "char"}} yields three words, while a table
// inside a group fails. Keys are ignored, so groups may be named, and repeated words collapse in
// the set.
bool ParseKeywordList(const sol::object& value, std::unordered_set<std::string>& target, std::string& error) {
  if (!IsTable(value)) {
    error = "keywords must be a table";
    return false;
  }
  for (const auto& [key, entry] : TablePairs(value.as<sol::table>())) {
    (void)key;
    if (IsString(entry)) {
      target.insert(entry.as<std::string>());
    } else if (IsTable(entry)) {
      for (const auto& [groupKey, word] : TablePairs(entry.as<sol::table>())) {
        (void)groupKey;
        if (!IsString(word)) {
          error = "keywords groups must contain strings";
          return false;
        }
        target.insert(word.as<std::string>());
      }
    } else {
      error = "keywords must contain strings or arrays of strings";
      return false;
    }
  }
  return true;
}

std::optional<ParsedLanguage> ParseLanguageTable(const sol::table& table, std::string& error) {
  ParsedLanguage out;
  // Defaults go in before the keys are read, so that a `lexer` key can replace the regex lexer.
  out.definition.preprocessor_char = 0;
  out.rules.lexer = kLexerRegex;
  for (const auto& [key, value] : TablePairs(table)) {
    if (!IsString(key)) {
      error = "language definition keys must be strings";
      return std::nullopt;
    }
    if (!ParsePair(key.as<std::string>(), value, out, error)) return std::nullopt;
  }
  LanguageDefinition& def = out.definition;
  if (!def.block_comment_start.empty() && def.block_comment_stop.empty()) {
    error = "block_comment stop cannot be empty";
    return std::nullopt;
  }
  // Copied only now, because the values are final once all keys are read. The definition and the
  // rules must carry the same words and markers.
  out.rules.keywords = def.keywords;
  out.rules.line_comment = def.line_comment;
  out.rules.block_comment_start = def.block_comment_start;
  out.rules.block_comment_stop = def.block_comment_stop;
  switch (out.rules.lexer) {
    case kLexerRegex:
      // Goes in after the plug-in's own rules and gives plain identifiers slot 7, the one
      // TokenizerPalette uses for them.
      def.token_rules.push_back({"[a-zA-Z_][a-zA-Z0-9_]*", 7});
      break;
    case kLexerCLike:
      def.tokenizer = &TokenizeCLike;
      def.preprocessor_char = '#';
      break;
    case kLexerLua:
      def.tokenizer = &TokenizeLua;
      break;
    case kLexerJson:
      def.tokenizer = &TokenizeJson;
      break;
    case kLexerCMake:
      def.tokenizer = &TokenizeCMake;
      break;
    // The "plain" lexer lands here and gets neither a callback nor the identifier rule.
    default:
      break;
  }
  return out;
}

// The four callbacks differ only in the lexer mode they fix, since the callback signature has no
// parameter for it.
bool TokenizeCLike(const char* begin, const char* end, const char*& token_begin, const char*& token_end,
                   int32_t& palette_index) {
  return TokenizeWith(kLexerCLike, begin, end, token_begin, token_end, palette_index);
}
bool TokenizeLua(const char* begin, const char* end, const char*& token_begin, const char*& token_end,
                 int32_t& palette_index) {
  return TokenizeWith(kLexerLua, begin, end, token_begin, token_end, palette_index);
}
bool TokenizeJson(const char* begin, const char* end, const char*& token_begin, const char*& token_end,
                  int32_t& palette_index) {
  return TokenizeWith(kLexerJson, begin, end, token_begin, token_end, palette_index);
}
bool TokenizeCMake(const char* begin, const char* end, const char*& token_begin, const char*& token_end,
                   int32_t& palette_index) {
  return TokenizeWith(kLexerCMake, begin, end, token_begin, token_end, palette_index);
}

}  // namespace drelk
