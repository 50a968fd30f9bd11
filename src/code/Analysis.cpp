// Entry points: the lexical path for JSON and CMake, the Parser for C-like and Lua texts,
// and the light include scan.
#include "code/Analysis.h"

#include <algorithm>
#include <cctype>

#include "code/Parser.h"

namespace drelk {
namespace {

// isspace is defined only for EOF and unsigned char values, so a byte above 0x7F must not arrive
// as a negative int.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Splits the text into tokens and fills in nothing else but flags. When a cap is hit or the caller
// cancels, the tokens found so far are dropped, so a result flagged limited or cancelled carries
// no partial list.
AnalysisResult AnalyzeLexically(std::string_view source, const LanguageRules& language, const CancelTest& is_cancelled) {
  AnalysisResult result;
  if (source.size() > kAnalysisMaxSource) {
    result.limited = true;
    return result;
  }
  uint64_t offset = 0;
  while (offset < source.size()) {
    if (is_cancelled && is_cancelled()) {
      result.tokens.clear();
      result.cancelled = true;
      return result;
    }
    if (IsSpace(source[offset])) {
      ++offset;
      continue;
    }
    // Tested after white space is skipped, just before a further token: a text with exactly
    // kAnalysisMaxTokens tokens and trailing blanks still passes.
    if (result.tokens.size() >= kAnalysisMaxTokens) {
      result.tokens.clear();
      result.limited = true;
      return result;
    }
    TokenSpan span = LexToken(source, offset, language.lexer);
    const std::string text(source.substr(span.begin, span.end - span.begin));
    // CMake command names ignore case, so the lowered text is looked up: "ADD_LIBRARY" is found if
    // the set holds "add_library".
    if (language.lexer == kLexerCMake && span.kind == kTokenFunction) {
      std::string lower = text;
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (language.keywords.count(lower) != 0) span.kind = kTokenKeyword;
    }
    if (span.kind == kTokenIdentifier && language.keywords.count(text) != 0) span.kind = kTokenKeyword;
    result.tokens.push_back(span);
    offset = span.end;
  }
  return result;
}

}  // namespace

// The constructor, CopyTo and operator== list the same members; a new one has to join all three,
// or it is lost in a round trip or ignored in a comparison.
SymbolView::SymbolView(const Symbol& s)
    : name(s.name),
      kind(s.kind),
      begin(s.begin),
      end(s.end),
      scope_begin(s.scope_begin),
      scope_end(s.scope_end),
      occurrences(s.occurrences),
      container(s.container),
      qualified_name(s.qualified_name),
      file(s.file),
      type_text(s.type_text),
      is_definition(s.is_definition),
      is_unscoped_enumerator(s.is_unscoped_enumerator),
      signature(s.signature),
      min_args(s.min_args),
      max_args(s.max_args),
      macro_role(s.macro_role) {}

Symbol SymbolView::ToSymbol() const {
  Symbol s;
  CopyTo(s);
  return s;
}

void SymbolView::CopyTo(Symbol& s) const {
  s.name = name;
  s.kind = kind;
  s.begin = begin;
  s.end = end;
  s.scope_begin = scope_begin;
  s.scope_end = scope_end;
  s.occurrences.assign(occurrences.begin(), occurrences.end());
  s.container = container;
  s.qualified_name = qualified_name;
  s.file = file;
  s.type_text = type_text;
  s.is_definition = is_definition;
  s.is_unscoped_enumerator = is_unscoped_enumerator;
  s.signature = signature;
  s.min_args = min_args;
  s.max_args = max_args;
  s.macro_role = macro_role;
}

// Occurrences are compared element by element; the four-iterator std::equal also returns false for
// lists of different length.
bool SymbolView::operator==(const SymbolView& o) const {
  return name == o.name && kind == o.kind && begin == o.begin && end == o.end && scope_begin == o.scope_begin &&
         scope_end == o.scope_end && std::equal(occurrences.begin(), occurrences.end(), o.occurrences.begin(),
                                                o.occurrences.end()) &&
         container == o.container && qualified_name == o.qualified_name && file == o.file &&
         type_text == o.type_text && is_definition == o.is_definition &&
         is_unscoped_enumerator == o.is_unscoped_enumerator && signature == o.signature && min_args == o.min_args &&
         max_args == o.max_args && macro_role == o.macro_role;
}

AnalysisResult Analyze(std::string_view source, const LanguageRules& language, const CancelTest& is_cancelled,
                       int32_t level, const std::vector<Symbol>& imports,
                       const std::unordered_set<std::string>* declared_elsewhere,
                       const std::unordered_set<std::string>* missing_includes) {
  std::vector<ImportedSymbol> held;
  held.reserve(imports.size());
  // Takes the address of the caller's element, so the loop variable must be a reference and
  // imports must stay alive during the call.
  for (const Symbol& symbol : imports) held.push_back({nullptr, &symbol, 0, nullptr, nullptr});
  return AnalyzeWithImports(source, language, is_cancelled, level, held, declared_elsewhere, missing_includes);
}

AnalysisResult AnalyzeWithImports(std::string_view source, const LanguageRules& language, const CancelTest& is_cancelled,
                       int32_t level, std::span<const ImportedSymbol> imports,
                       const std::unordered_set<std::string>* declared_elsewhere,
                       const std::unordered_set<std::string>* missing_includes) {
  // These two lexers need no Parser, so level, imports and both name sets have no effect on them.
  if (language.lexer == kLexerJson || language.lexer == kLexerCMake) {
    return AnalyzeLexically(source, language, is_cancelled);
  }
  // Runs one complete pass with a Parser of its own, so a second pass starts with nothing left
  // from the first. The parser's settings and macro roles must be in place before AnalyzeSource.
  auto analyse = [&](bool every_import, bool* may_differ) {
    AnalysisResult result;
    Parser parser(source, language, is_cancelled, level, imports);
    parser.declared_elsewhere = declared_elsewhere;
    parser.missing_includes = missing_includes;
    parser.leave_out_unreached = !every_import;
    // Roles of imported macros count as definitions made before the text.
    for (const ImportedSymbol& imported : imports) {
      if (imported.Kind() == kTokenMacro && !imported.MacroRole().empty()) {
        // If two imports give a role to the same macro name, the later one wins.
        parser.macro_roles[std::string(imported.Name())] = std::string(imported.MacroRole());
      }
    }
    parser.AnalyzeSource(result);
    // The imports left out would have counted against the caps: an analysis that met one, or
    // came near enough that they would have made it, is done again with every import.
    const std::size_t left_out = parser.imports_left_out;
    // A cancelled pass is not repeated. With 300 imports left out, a pass that ended with
    // kMaxSymbols - 300 symbols is redone, since the sum reaches the cap; the sum for scopes has
    // to go past theirs.
    if (may_differ) {
      *may_differ = left_out > 0 && !result.cancelled &&
                    (result.limited || parser.symbols.size() + left_out >= static_cast<std::size_t>(kMaxSymbols) ||
                     parser.scopes.size() + left_out > kMaxScopes);
    }
    return result;
  };
  bool may_differ = false;
  AnalysisResult result = analyse(false, &may_differ);
  if (may_differ) result = analyse(true, nullptr);
  return result;
}

// Lists include paths in text order, repeats kept, up to 256. Conditionals are not evaluated, so
// includes from both sides of an #if appear. Text that is neither comment nor directive is stepped
// over token by token.
std::vector<std::string> ScanIncludes(std::string_view source) {
  std::vector<std::string> paths;
  const uint64_t n = source.size();
  uint64_t pos = 0;
  bool line_start = true;
  while (pos < n && paths.size() < 256) {
    const char c = source[pos];
    if (IsSpace(c)) {
      if (c == '\n') line_start = true;
      ++pos;
      continue;
    }
    if (MatchesAt(source, pos, "//")) {
      const auto eol = source.find('\n', pos);
      if (eol == std::string_view::npos) break;
      // Stops on the line feed itself, so the white space branch sees it and sets line_start.
      pos = eol;
      continue;
    }
    if (MatchesAt(source, pos, "/*")) {
      if (n - pos < 4) break;
      const auto close = source.find("*/", pos + 2);
      if (close == std::string_view::npos) break;
      // What follows a comment on the same line is not at a line start.
      line_start = source.substr(pos, close - pos).find('\n') != std::string_view::npos;
      pos = close + 2;
      continue;
    }
    if (c != '#' || !line_start) {
      const TokenSpan span = LexToken(source, pos, kLexerCLike);
      // Moves at least one byte even for an empty token, so the loop ends.
      pos = span.end > pos ? span.end : pos + 1;
      line_start = false;
      continue;
    }
    // The directive runs over backslash-continued lines.
    uint64_t end = n;
    uint64_t search = pos;
    while (true) {
      const auto eol = source.find('\n', search);
      if (eol == std::string_view::npos) break;
      uint64_t last = eol;
      if (last > pos && source[last - 1] == '\r') --last;
      // A backslash before LF or CRLF joins the next line: the search goes on there while pos
      // stays at the "#".
      if (last > pos && source[last - 1] == '\\') {
        search = eol + 1;
        continue;
      }
      end = eol;
      break;
    }
    uint64_t p = pos + 1;
    while (p < end && (source[p] == ' ' || source[p] == '\t')) ++p;
    constexpr std::string_view kInclude = "include";
    if (p + kInclude.size() < end && source.substr(p, kInclude.size()) == kInclude) {
      p += kInclude.size();
      while (p < end && (source[p] == ' ' || source[p] == '\t')) ++p;
      if (p < end && (source[p] == '"' || source[p] == '<')) {
        const char closer = source[p] == '"' ? '"' : '>';
        const auto close = source.find(closer, p + 1);
        // find runs to the end of the whole text, so a closer past the directive is refused, as is
        // an empty path. In #include "a.h" the quotes are at 9 and 13, and the path is the 3
        // characters from 10.
        if (close != std::string_view::npos && close < end && close > p + 1) {
          paths.emplace_back(source.substr(p + 1, close - p - 1));
        }
      }
    }
    pos = end;
    line_start = false;
  }
  return paths;
}

}  // namespace drelk
