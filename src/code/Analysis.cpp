// Entry points: the lexical path for JSON and CMake, the Parser for C-like and Lua texts,
// and the light include scan.
#include "code/Analysis.h"

#include <cctype>

#include "code/Parser.h"

namespace drelk {
namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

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
    if (result.tokens.size() >= kAnalysisMaxTokens) {
      result.tokens.clear();
      result.limited = true;
      return result;
    }
    TokenSpan span = LexToken(source, offset, language.lexer);
    const std::string text(source.substr(span.begin, span.end - span.begin));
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

AnalysisResult Analyze(std::string_view source, const LanguageRules& language, const CancelTest& is_cancelled,
                       int32_t level, const std::vector<Symbol>& imports,
                       const std::unordered_set<std::string>* declared_elsewhere,
                       const std::unordered_set<std::string>* missing_includes) {
  if (language.lexer == kLexerJson || language.lexer == kLexerCMake) {
    return AnalyzeLexically(source, language, is_cancelled);
  }
  AnalysisResult result;
  Parser parser(source, language, is_cancelled, level, &imports);
  parser.declared_elsewhere = declared_elsewhere;
  parser.missing_includes = missing_includes;
  // Roles of imported macros count as definitions made before the text.
  for (const Symbol& symbol : imports) {
    if (symbol.kind == kTokenMacro && !symbol.macro_role.empty()) parser.macro_roles[symbol.name] = symbol.macro_role;
  }
  parser.AnalyzeSource(result);
  return result;
}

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
