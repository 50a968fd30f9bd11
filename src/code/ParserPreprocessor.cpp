// Preprocessor lines: nothing is evaluated or expanded. Definitions become macro symbols
// (with their parameters), #undef and redefinition end their visibility, names in
// conditionals become references, and a few body shapes that matter to the declaration
// walk (namespace opener, closer, scope separator) are recorded as the macro's role.
#include <algorithm>
#include <cctype>

#include "code/Parser.h"

namespace drelk {
namespace {

// A string token keeps its kind but an empty text, so no text comparison below can match it. The
// symbol is an index into symbols and stays -1 until the word is linked or defined; the final loop
// of HandleDirective colours just the tokens that have one.
struct DirectiveToken {
  uint64_t begin = 0;
  uint64_t end = 0;
  int32_t kind = kTokenIdentifier;
  std::string text;
  int32_t symbol = -1;
  bool IsWord() const { return kind == kTokenIdentifier; }
};

// The cast matters: std::isspace is undefined for negative values, which a plain char holding a
// non-ASCII byte can have.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Offset of the newline that ends the directive, or the source size when there is none. A
// backslash before the newline carries the search onto the next line: for `#define A \` followed
// by ` 1`, the newline at 11 is passed because offset 10 holds the backslash, and 14 is returned.
uint64_t DirectiveEnd(std::string_view source, uint64_t hash) {
  uint64_t search = hash;
  while (true) {
    const auto eol = source.find('\n', search);
    if (eol == std::string_view::npos) return source.size();
    uint64_t last = eol;
    // With CRLF endings the backslash sits before the carriage return, so that is stepped over
    // first.
    if (last > hash && source[last - 1] == '\r') --last;
    if (last > hash && source[last - 1] == '\\') {
      search = eol + 1;
      continue;
    }
    return eol;
  }
}

// Counted in bytes of the joined list, separators included, not in words.
constexpr std::size_t kMaxBodyWords = 2048;

}  // namespace

// A macro's signature: the names its replacement uses besides its parameters, each once, in
// order. An expansion the analysis does not follow may declare any of them (`#define HEADER
// int marked; int tt`), so a use of one of those names is never taken for a misspelling.
template <typename Tokens>
std::string Parser::BodyWords(const Tokens& dt, bool function_like) const {
  // dt[0] is `define` and dt[1] the macro's name, so an object-like body starts at 2. A
  // function-like body starts after the first `)`; when there is none, body stays at dt.size() and
  // the list comes out empty.
  std::size_t body = 2;
  std::size_t parameters_end = 2;
  if (function_like) {
    body = dt.size();
    for (std::size_t k = 3; k < dt.size(); ++k) {
      if (dt[k].text == ")") {
        body = k + 1;
        break;
      }
    }
    parameters_end = body;
  }
  // Searches the tokens between the parentheses. In `#define F(a, b) a + c` the `)` is token 6, so
  // tokens 3 to 5 are compared, `a` is dropped from the body and the result is "c". For an
  // object-like macro the range is empty.
  auto parameter = [&](const std::string& word) {
    if (word == "__VA_ARGS__" || word == "defined") return true;
    for (std::size_t k = 3; k + 1 < parameters_end; ++k) {
      if (dt[k].text == word) return true;
    }
    return false;
  };
  // `L_##l` pastes a parameter onto a fixed part: any name with that part may come of it,
  // written "L_##" (or "##_end" for a suffix).
  auto paste_at = [&](std::size_t k) {
    // The paste operator is accepted as one `##` token or as two `#` tokens in a row.
    return k < dt.size() && (dt[k].text == "##" || (dt[k].text == "#" && k + 1 < dt.size() && dt[k + 1].text == "#"));
  };
  auto paste_before = [&](std::size_t k) {
    return (k >= 1 && dt[k - 1].text == "##") || (k >= 2 && dt[k - 1].text == "#" && dt[k - 2].text == "#");
  };
  // Whole-word search: a hit must be bounded by a space or an end of the list, so `int` is not
  // found inside `print`.
  auto listed = [](const std::string& words, const std::string& word) {
    for (std::size_t at = words.find(word); at != std::string::npos; at = words.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if ((at == 0 || words[at - 1] == ' ') && (end == words.size() || words[end] == ' ')) return true;
    }
    return false;
  };
  std::string words;
  for (std::size_t k = body; k < dt.size(); ++k) {
    if (!dt[k].IsWord()) continue;
    const std::string& text = dt[k].text;
    if (IsKeyword(text) || IsBuiltinType(text) || parameter(text)) continue;
    // A word with a paste on both sides takes the first form: `_mid_` in `a##_mid_##b` is listed
    // as "_mid_##".
    std::string word = paste_at(k + 1) ? text + "##" : paste_before(k) ? "##" + text : text;
    if (listed(words, word)) continue;
    // The list is cut between words, so a signature near the limit still holds complete names; the
    // rest of the body is not looked at.
    if (words.size() + word.size() + 1 > kMaxBodyWords) break;
    if (!words.empty()) words += ' ';
    words += word;
  }
  return words;
}

// `#if 0`, or `#ifdef X` and `#if defined(X)` with no macro X in view: up to its `#else`,
// `#elif` or `#endif` the text is prose or code built only with options the analysis does
// not know (`-DLUA_USE_WINDOWS`), so its names are not judged.
template <typename Tokens>
bool Parser::ConditionNeverHolds(const Tokens& dt, uint64_t hash) {
  // Reads dt[0] unchecked, so the caller must pass at least one token. Comments were dropped
  // before this point, which is why exact token counts can identify the accepted shapes.
  const std::string& directive = dt[0].text;
  auto undefined = [&](const auto& word) {
    if (!word.IsWord() || FindMacroAt(word.text, hash) >= 0) return false;
    // Imported macro names are gathered once, on the first lookup that needs them. Later calls
    // reuse the set, so an import added afterwards would not be found here.
    if (!imported_macros_built) {
      imported_macros_built = true;
      for (const ImportedSymbol& imported : imports) {
        if (imported.Kind() == kTokenMacro) imported_macros.insert(std::string(imported.Name()));
      }
    }
    return imported_macros.count(word.text) == 0;
  };
  if (directive == "ifdef") return dt.size() == 2 && undefined(dt[1]);
  if (directive != "if" && directive != "elif") return false;
  if (dt.size() == 2) return dt[1].text == "0";
  if (dt.size() == 3 && dt[1].text == "defined") return undefined(dt[2]);
  // Five tokens: `if`, `defined`, `(`, the name and `)`. A negated or combined condition such as
  // `!defined(X)` has more and counts as one that may hold.
  return dt.size() == 5 && dt[1].text == "defined" && dt[2].text == "(" && dt[4].text == ")" && undefined(dt[3]);
}

// Keeps one open region at a time; disabled_depth is the nesting depth it belongs to, or -1. After
// `#if 0` at depth 1, a nested `#if` raises the depth to 2 and its `#endif` closes nothing, while
// an `#else` back at depth 1 stores the region.
void Parser::TrackDisabledRegion(const std::string& directive, bool never, uint64_t hash, uint64_t end) {
  const bool opens = directive == "if" || directive == "ifdef" || directive == "ifndef";
  if (opens) ++conditional_depth;
  if (directive == "elif" || directive == "else" || directive == "endif") {
    if (disabled_depth == conditional_depth && disabled_depth >= 0) {
      disabled_regions.push_back({disabled_begin, hash});
      disabled_depth = -1;
    }
  }
  // Runs after the closing step, so a single `#elif` can end one region and open the next. While
  // an outer region is open, an inner one is not started.
  if ((opens || directive == "elif") && never && disabled_depth < 0) {
    disabled_depth = conditional_depth;
    disabled_begin = end;
  }
  // Lowered last because the comparison above needs the depth of the conditional being closed. A
  // stray `#endif` cannot take it below zero.
  if (directive == "endif" && conditional_depth > 0) --conditional_depth;
}

// Works in three passes: split the directive into tokens, update macros and regions from them,
// then emit coloured spans. The directive's end is returned on every path, also when the run is
// stopped or the symbol table is full; those early returns emit no spans for the directive.
uint64_t Parser::HandleDirective(uint64_t hash, AnalysisResult& result) {
  const uint64_t end = DirectiveEnd(source, hash);
  const LanguageRules& rules = *language;
  std::vector<DirectiveToken> dt;
  uint64_t pos = hash + 1;
  while (pos < end) {
    if (Cancelled()) {
      stopped = true;
      return end;
    }
    const char c = source[pos];
    if (c == '\\' || IsSpace(c)) {
      ++pos;
      continue;
    }
    if (!rules.line_comment.empty() && MatchesAt(source, pos, rules.line_comment)) break;
    if (!rules.block_comment_start.empty() && MatchesAt(source, pos, rules.block_comment_start)) {
      const uint64_t after = pos + rules.block_comment_start.size();
      const auto stop =
          rules.block_comment_stop.empty() ? std::string_view::npos : source.find(rules.block_comment_stop, after);
      // A comment without a closing mark swallows the rest of the directive.
      pos = stop == std::string_view::npos ? end : std::min<uint64_t>(end, stop + rules.block_comment_stop.size());
      continue;
    }
    const TokenSpan span = LexToken(source, pos, kLexerCLike);
    DirectiveToken token;
    token.begin = span.begin;
    // The lexer is given the whole source, so its span is cut at the directive's end.
    token.end = std::min<uint64_t>(span.end, end);
    token.kind = span.kind;
    if (span.kind != kTokenString) token.text.assign(source.substr(token.begin, token.end - token.begin));
    dt.push_back(std::move(token));
    // An empty span still moves on by one character; otherwise the loop would not end.
    pos = dt.back().end > pos ? dt.back().end : pos + 1;
    if (dt.size() + tokens.size() + result.tokens.size() >= kAnalysisMaxTokens + 1) {
      stopped = true;
      return end;
    }
  }

  // Visibility is half-open: a macro covers the offset where it becomes visible but not the one
  // where it ends.
  auto covers = [&](int32_t index, uint64_t at) {
    const ParserSymbol& symbol = symbols[static_cast<std::size_t>(index)];
    return symbol.declared_at <= at && at < symbol.scope_end;
  };
  auto link = [&](DirectiveToken& token, int32_t symbol) {
    token.symbol = symbol;
    symbols[static_cast<std::size_t>(symbol)].occurrences.push_back({token.begin, token.end});
  };

  // Done for one-token directives too, since `#else` and `#endif` are skipped by the size check
  // further down.
  if (!dt.empty()) TrackDisabledRegion(dt[0].text, ConditionNeverHolds(dt, hash), hash, end);
  if (missing_includes != nullptr && dt.size() >= 2 && dt[0].text == "include" && disabled_depth < 0) {
    // What a header out of view declares is unknown: from here to the end of the branch
    // holding the include (or of the text), unresolved names are not judged.
    const std::string_view line = source.substr(hash, end - hash);
    // The name is read from the raw line because string tokens carry no text. In `#include "a.h"`
    // the quotes are at 9 and 13, which gives the three characters from 10.
    const std::size_t open = line.find_first_of("\"<", line.find("include"));
    const std::size_t close = open == std::string_view::npos ? open : line.find(line[open] == '<' ? '>' : '"', open + 1);
    if (close != std::string_view::npos && missing_includes->count(std::string(line.substr(open + 1, close - open - 1))) != 0) {
      disabled_depth = conditional_depth;
      disabled_begin = end;
    }
  }
  if (dt.size() >= 2) {
    const std::string& directive = dt[0].text;
    const bool undef = directive == "undef";
    if (undef && dt[1].IsWord()) {
      undefined_macros.insert(dt[1].text);
      macro_roles.erase(dt[1].text);
    }
    if (undef || directive == "if" || directive == "elif" || directive == "ifdef" || directive == "ifndef") {
      // Each known macro named in a condition gets an occurrence. For `#undef` the first match
      // also ends its visibility, at the end of the line, so the name in the `#undef` itself still
      // counts as a use.
      for (std::size_t k = 1; k < dt.size(); ++k) {
        if (!dt[k].IsWord()) continue;
        const auto found = macros_by_name.find(dt[k].text);
        if (found == macros_by_name.end()) continue;
        int32_t match = -1;
        for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
          if (covers(*it, dt[k].begin)) {
            match = *it;
            break;
          }
        }
        if (match < 0) continue;
        link(dt[k], match);
        if (undef) {
          symbols[static_cast<std::size_t>(match)].scope_end = end;
          break;
        }
      }
    } else if (directive == "define" && dt[1].IsWord()) {
      const std::string name = dt[1].text;
      auto& definitions = macros_by_name[name];
      // The live definition ends at the hash of the new one, which becomes visible at the end of
      // its own line. Within the new directive neither of them covers a position.
      for (auto it = definitions.rbegin(); it != definitions.rend(); ++it) {
        if (covers(*it, hash)) {
          symbols[static_cast<std::size_t>(*it)].scope_end = hash;
          break;
        }
      }
      const int32_t macro = AddSymbol(name, kTokenMacro, dt[1].begin, dt[1].end, end, source.size());
      if (macro < 0) return end;
      dt[1].symbol = macro;
      macros_by_name[name].push_back(macro);
      // The parenthesis must touch the name: `#define F (x)` is object-like with the body `(x)`.
      const bool function_like = dt.size() >= 3 && dt[2].text == "(" && dt[2].begin == dt[1].end;
      symbols[static_cast<std::size_t>(macro)].signature = BodyWords(dt, function_like);
      if (!function_like) {
        if (dt.size() == 3 && dt[2].text == "void") symbols[static_cast<std::size_t>(macro)].type_text = "void";
        // `#define __STD_TYPE __extension__ typedef`: the C library declares its types through it.
        if (dt.size() >= 3 && dt.back().text == "typedef") typedef_macros.insert(name);
        // Words before `namespace` are passed over. `#define OPEN namespace lib {` leaves exactly
        // three tokens from k on, and the role becomes "lib".
        std::size_t k = 2;
        while (k < dt.size() && dt[k].kind == kTokenIdentifier && dt[k].text != "namespace") ++k;
        std::string role;
        if (dt.size() - k == 3 && dt[k].text == "namespace" && dt[k + 1].IsWord() && dt[k + 2].text == "{") {
          role = dt[k + 1].text;
          // The namespace is visible over the whole source and points back to its macro through
          // "@" and the macro's name.
          const int32_t space =
              AddSymbol(role, kTokenNamespace, dt[k + 1].begin, dt[k + 1].end, 0, source.size());
          if (space < 0) return end;
          symbols[static_cast<std::size_t>(space)].macro_role = "@" + name;
        } else if (dt.size() == 3 && dt[2].text == "::") {
          role = "::";
        } else if (dt.size() >= 3 && dt[2].text == "}") {
          bool words = true;
          // Only plain words may follow the brace; `} }` gets no role.
          for (std::size_t w = 3; w < dt.size(); ++w) words = words && dt[w].IsWord();
          if (words) role = "}";
        }
        if (!role.empty()) {
          symbols[static_cast<std::size_t>(macro)].macro_role = role;
          const auto known = macro_roles.find(name);
          if (known == macro_roles.end()) {
            macro_roles.emplace(name, role);
          } else if (known->second != role) {
            // A conflicting role is blanked, not erased: the empty entry differs from any later
            // role, so the name stays without one until an `#undef` removes the entry.
            known->second.clear();
          }
        } else {
          const auto known = macro_roles.find(name);
          if (known != macro_roles.end()) known->second.clear();
        }
      } else {
        // Parameters alternate with commas up to the closing parenthesis.
        std::vector<std::size_t> parameters;
        // Zero means no well-formed list was found, which is unambiguous because the scan starts
        // at 3. In that case no parameter is declared.
        std::size_t close = 0;
        bool expect_parameter = true;
        for (std::size_t k = 3; k < dt.size(); ++k) {
          if (dt[k].text == ")") {
            close = k;
            break;
          }
          if (expect_parameter) {
            if (dt[k].kind == kTokenIdentifier) {
              parameters.push_back(k);
            } else if (dt[k].text == ".." && k + 1 < dt.size() && dt[k + 1].text == ".") {
              ++k;
            } else {
              break;
            }
            expect_parameter = false;
          } else if (dt[k].text == ",") {
            expect_parameter = true;
          } else {
            break;
          }
        }
        if (close > 0) {
          std::vector<int32_t> parameter_symbols;
          for (std::size_t k : parameters) {
            // Parameters are visible from the hash to the end of the directive, so they do not
            // leak into the code after it.
            const int32_t parameter = AddSymbol(dt[k].text, kTokenMacroParameter, dt[k].begin, dt[k].end, hash, end);
            if (parameter < 0) return end;
            dt[k].symbol = parameter;
            parameter_symbols.push_back(parameter);
          }
          const bool variadic = close >= 2 && dt[close - 2].text == ".." && dt[close - 1].text == ".";
          int32_t va_args = -1;
          for (std::size_t k = close + 1; k < dt.size(); ++k) {
            if (!dt[k].IsWord()) continue;
            bool linked = false;
            for (std::size_t p = 0; p < parameters.size() && !linked; ++p) {
              if (dt[parameters[p]].text == dt[k].text) {
                link(dt[k], parameter_symbols[p]);
                linked = true;
              }
            }
            if (linked || !variadic || dt[k].text != "__VA_ARGS__") continue;
            // `__VA_ARGS__` has no token in the parameter list, so its first use in the body
            // serves as the declaration and later uses link to it.
            if (va_args < 0) {
              va_args = AddSymbol(dt[k].text, kTokenMacroParameter, dt[k].begin, dt[k].end, hash, end);
              if (va_args < 0) return end;
              dt[k].symbol = va_args;
            } else {
              link(dt[k], va_args);
            }
          }
        }
      }
    }
  }

  // Fills the gaps between linked tokens so that the spans cover the directive without holes.
  // `#undef A` with a known `A` gives 0 to 7 as preprocessor and 7 to 8 as macro. This relies on
  // dt being in source order.
  uint64_t cursor = hash;
  for (const DirectiveToken& token : dt) {
    if (token.symbol < 0) continue;
    if (cursor < token.begin) result.tokens.push_back({cursor, token.begin, kTokenPreprocessor});
    result.tokens.push_back({token.begin, token.end, symbols[static_cast<std::size_t>(token.symbol)].kind});
    cursor = token.end;
  }
  if (cursor < end) result.tokens.push_back({cursor, end, kTokenPreprocessor});
  return end;
}

}  // namespace drelk
