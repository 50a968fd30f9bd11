// The analyzer driver: the scan into tokens, comments and directives, the bracket and scope
// pass, the declaration steps, name resolution, diagnostics and the assembly of the result.
#include <algorithm>
#include <cctype>

#include "code/Parser.h"

namespace drelk {

namespace {

// Orders symbols by their start, those starting together in the order they were made (what a
// stable sort gives), by sorting their positions and then moving each symbol once along the
// cycles of that order: no buffer of whole symbols, which are large, is needed.
void SortByPosition(std::vector<Symbol>& symbols) {
  // Compares starts alone, so is_sorted accepts symbols with equal starts in whatever order they
  // stand, which is the order they were made.
  const auto by_begin = [](const Symbol& a, const Symbol& b) { return a.begin < b.begin; };
  if (std::is_sorted(symbols.begin(), symbols.end(), by_begin)) return;
  std::vector<std::pair<uint64_t, std::size_t>> order(symbols.size());
  // The position is the second half of the pair, so equal starts compare by it and the unstable
  // std::sort still gives a stable order.
  for (std::size_t i = 0; i < symbols.size(); ++i) order[i] = {symbols[i].begin, i};
  std::sort(order.begin(), order.end());
  std::vector<bool> placed(symbols.size(), false);
  for (std::size_t start = 0; start < symbols.size(); ++start) {
    if (placed[start]) continue;
    Symbol held = std::move(symbols[start]);
    std::size_t at = start;
    // order[at].second says which symbol belongs at `at`. With starts 30, 10, 20 the sources are
    // 1, 2, 0: 30 is held, 10 moves to place 0, 20 to place 1, and the walk is back at its start,
    // so the held 30 goes to place 2. A symbol already in place is a cycle of one: it moves out
    // and straight back.
    for (;;) {
      placed[at] = true;
      const std::size_t from = order[at].second;
      if (from == start) {
        symbols[at] = std::move(held);
        break;
      }
      symbols[at] = std::move(symbols[from]);
      at = from;
    }
  }
}

}  // namespace

namespace {

constexpr std::string_view kUnresolvedMessage = "Unresolved by the shallow analyzer; this may be valid code.";
constexpr std::string_view kUnmatchedMessage = "Unmatched bracket in the analyzed source (preprocessing is not evaluated).";

// The cast matters: std::isspace is undefined for a negative char, which a UTF-8 byte can be where
// char is signed.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsBracketText(const std::string& text) {
  return text.size() == 1 && std::string_view("()[]{}").find(text[0]) != std::string_view::npos;
}

bool IsOpenerText(const std::string& text) { return text == "(" || text == "[" || text == "{"; }

}  // namespace

// A null list leaves the empty span of the delegated constructor. Otherwise the entries hold
// pointers into the caller's vector, which must therefore stay alive and unmoved while the parser
// uses them.
Parser::Parser(std::string_view source_text, const LanguageRules& rules, CancelTest cancel, int32_t analysis_level,
               const std::vector<Symbol>* imported)
    : Parser(source_text, rules, std::move(cancel), analysis_level, std::span<const ImportedSymbol>()) {
  if (imported == nullptr) return;
  held_imports.reserve(imported->size());
  for (const Symbol& symbol : *imported) held_imports.push_back({nullptr, &symbol, 0, nullptr, nullptr});
  // The view is taken once held_imports is filled; growing the vector afterwards could leave it
  // pointing at freed memory.
  imports = held_imports;
}

Parser::Parser(std::string_view source_text, const LanguageRules& rules, CancelTest cancel, int32_t analysis_level,
               std::span<const ImportedSymbol> imported)
    : source(source_text), language(&rules), is_cancelled(std::move(cancel)), level(analysis_level), imports(imported) {
  // The longest word of each list lets IsBuiltinType and IsKeyword turn down a longer name by its
  // size, without hashing it.
  for (const std::string& word : rules.builtin_types) longest_builtin_type = std::max(longest_builtin_type, word.size());
  for (const std::string& word : rules.keywords) longest_keyword = std::max(longest_keyword, word.size());
  // About one token for every few bytes: enough that the list is seldom moved as it grows.
  tokens.reserve(static_cast<std::size_t>(std::min<uint64_t>(source.size() / 4 + 64, kAnalysisMaxTokens + 1)));
  // Scope 0 is the file itself. It has no parent and covers the whole source, and other code
  // relies on that number, testing `scope > 0` for anything nested.
  Scope file;
  file.parent = -1;
  file.begin = 0;
  file.end = source.size();
  scopes.push_back(std::move(file));
}

bool Parser::IsBuiltinType(const std::string& text) const {
  return text.size() <= longest_builtin_type && language->builtin_types.count(text) != 0;
}
bool Parser::IsKeyword(const std::string& text) const {
  return text.size() <= longest_keyword && language->keywords.count(text) != 0;
}

// Follows one alias step, not a chain, so an alias has to name its final scope directly.
int32_t Parser::Canonical(int32_t scope) const {
  const auto found = scope_aliases.find(scope);
  return found == scope_aliases.end() ? scope : found->second;
}

// At the cap this sets `stopped` and hands back the parent, so a caller must check one or the
// other before it writes to the scope it was given. The end is provisional: a scope that is never
// closed runs to the end of the source.
int32_t Parser::AddScope(int32_t parent, uint64_t begin) {
  if (scopes.size() > kMaxScopes) {
    stopped = true;
    return parent;
  }
  Scope scope;
  scope.parent = parent;
  scope.begin = begin;
  scope.end = source.size();
  scopes.push_back(std::move(scope));
  return static_cast<int32_t>(scopes.size() - 1);
}

// Comments go straight to result.tokens and everything lexed goes to `tokens`, so the later passes
// never meet a comment between two tokens. AnalyzeSource merges the two lists again at the end.
void Parser::Scan(AnalysisResult& result) {
  const uint64_t n = source.size();
  const LanguageRules& rules = *language;
  uint64_t pos = 0;
  bool line_start = true;
  while (pos < n) {
    if (tokens.size() % 256 == 0 && Cancelled()) {
      stopped = true;
      return;
    }
    if (IsSpace(source[pos])) {
      if (source[pos] == '\n') line_start = true;
      ++pos;
      continue;
    }
    uint64_t next = pos;
    // Tried before the lexer, which would otherwise cut a comment's opening marks and words into
    // ordinary tokens.
    if (const uint64_t end = CommentEnd(source, pos, rules); end > pos) {
      next = end;
      result.tokens.push_back({pos, next, kTokenComment});
    } else if (rules.lexer == kLexerCLike && source[pos] == '#' && line_start) {
      next = HandleDirective(pos, result);
    } else {
      const TokenSpan span = LexToken(source, pos, rules.lexer);
      ParserToken token;
      token.begin = span.begin;
      token.end = span.end;
      token.kind = span.kind;
      // A string keeps an empty text, so the later passes, which compare texts, cannot take it for
      // a name or a bracket.
      if (span.kind != kTokenString) token.text.assign(source.substr(span.begin, span.end - span.begin));
      if (token.kind == kTokenIdentifier) {
        // The type list is asked first, so a word in both lists becomes a type here; AnalyzeSource
        // turns it back into a keyword in the final tokens.
        if (IsBuiltinType(token.text)) {
          token.kind = kTokenType;
        } else if (IsKeyword(token.text)) {
          token.kind = kTokenKeyword;
        }
      }
      const auto role = macro_roles.empty() ? macro_roles.end() : macro_roles.find(token.text);
      if (!token.text.empty() && role != macro_roles.end() && role->second == "::") {
        // A macro that stands for `::` is given that text, so code looking for qualified names
        // needs no special case. The span still covers the macro's name as written.
        token.text = "::";
        token.kind = kTokenMacro;
      }
      tokens.push_back(std::move(token));
      // Moves at least one byte even for an empty span, or the loop would never end.
      next = span.end > pos ? span.end : pos + 1;
    }
    if (stopped) return;
    // Comments count towards the cap as well.
    if (tokens.size() + result.tokens.size() > kAnalysisMaxTokens) {
      stopped = true;
      return;
    }
    line_start = false;
    pos = next;
  }
}

// Links each bracket with its partner and builds the scope tree in one walk. Each bracket shape
// has its own stack, so a stray one does not upset the others: in `( [ )` the parentheses pair and
// the `[` stays unmatched.
void Parser::PairBrackets() {
  const bool lua = language->lexer == kLexerLua;
  std::vector<int32_t> scope_stack{0};
  std::vector<int32_t> parens, squares, braces;
  auto link = [&](std::vector<int32_t>& stack, std::size_t index) {
    // A closer with nothing open keeps its partner of -1, which Diagnose reads as unmatched.
    if (stack.empty()) return;
    const int32_t open = stack.back();
    stack.pop_back();
    tokens[static_cast<std::size_t>(open)].partner = static_cast<int32_t>(index);
    tokens[index].partner = open;
  };
  auto open_scope = [&](std::size_t index) {
    const int32_t scope = AddScope(scope_stack.back(), tokens[index].begin);
    scope_stack.push_back(scope);
    scope_at_token[index] = scope;
  };
  auto close_scope = [&](uint64_t end) {
    // The file scope is never popped, so scope_stack.back() stays valid after any number of extra
    // closers.
    if (scope_stack.size() <= 1) return;
    scopes[static_cast<std::size_t>(scope_stack.back())].end = end;
    scope_stack.pop_back();
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    ParserToken& token = tokens[i];
    // Set before the token opens or closes anything: an opening brace belongs to the scope around
    // it, a closing brace to the scope it ends. The scope an opener starts is found through
    // scope_at_token.
    token.scope = scope_stack.back();
    bool opens_role = false;
    bool closes_role = false;
    if (!token.text.empty() && !macro_roles.empty()) {
      const auto role = macro_roles.find(token.text);
      if (role != macro_roles.end()) {
        // Macros that open a namespace or stand for `}` share the brace stack, so either may pair
        // with a plain brace.
        opens_role = OpensNamespace(role->second);
        closes_role = role->second == "}";
      }
    }
    const std::string& text = token.text;
    const bool open_brace = text == "{" || opens_role;
    const bool close_brace = text == "}" || closes_role;
    if (text == ")") {
      link(parens, i);
    } else if (text == "(") {
      parens.push_back(static_cast<int32_t>(i));
    } else if (text == "]") {
      link(squares, i);
    } else if (text == "[") {
      squares.push_back(static_cast<int32_t>(i));
    } else if (open_brace) {
      braces.push_back(static_cast<int32_t>(i));
    } else if (close_brace) {
      link(braces, i);
    }
    // In Lua braces pair but make no scope, since they build tables; blocks come from the keywords
    // below.
    if (!lua) {
      if (open_brace) {
        open_scope(i);
      } else if (close_brace) {
        close_scope(token.end);
      }
    } else if (text == "do" || text == "then" || text == "repeat" || text == "function") {
      open_scope(i);
    } else if (text == "end" || text == "until") {
      close_scope(token.end);
    } else if (text == "elseif") {
      // Closes without opening, because the `then` that follows opens the next branch. `if a then
      // elseif b then else end` opens three scopes, at each `then` and at `else`, and closes
      // three, at `elseif`, `else` and `end`.
      close_scope(token.begin);
    } else if (text == "else") {
      close_scope(token.begin);
      open_scope(i);
    }
    if (stopped) return;
    if (scope_stack.size() > kMaxBracketDepth || parens.size() > kMaxBracketDepth ||
        squares.size() > kMaxBracketDepth || braces.size() > kMaxBracketDepth) {
      stopped = true;
      return;
    }
    if (Cancelled()) {
      stopped = true;
      return;
    }
  }
}

// Links each use to its symbol, after the declaration steps have set `declares`. A resolved token
// takes its symbol's kind, so a kind still kTokenIdentifier afterwards means an unresolved name;
// Diagnose and ExplainedNames depend on that.
void Parser::ResolveNames() {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i % 256 == 0 && Cancelled()) {
      stopped = true;
      return;
    }
    ParserToken& token = tokens[i];
    // A word the language lists as a type may still be declared in a header (stdio's FILE):
    // it then leads there.
    if (token.kind == kTokenType && token.declares == -1 && token.refers_to < 0 && IsBuiltinType(token.text) &&
        !IsKeyword(token.text) && !imports.empty()) {
      const int32_t declared = LookupName(token.scope, token.text, token.begin, false, -1);
      if (declared >= 0 && symbols[static_cast<std::size_t>(declared)].kind == kTokenType) {
        token.refers_to = declared;
        symbols[static_cast<std::size_t>(declared)].occurrences.push_back({token.begin, token.end});
      }
      continue;
    }
    if (token.kind != kTokenIdentifier || token.declares != -1) continue;
    // Macros come first, as the preprocessor replaces a name before the language looks it up.
    int32_t symbol = FindMacroAt(token.text, token.begin);
    if (symbol < 0) symbol = ResolveToken(i);
    // `std::abs` where only the C library's copy of the header is in view: the C++ library
    // declares the C functions (and macros) in std as well.
    if (symbol < 0 && i >= 2 && tokens[i - 1].text == "::" && tokens[i - 2].text == "std" &&
        (i == 2 || tokens[i - 3].text != "::") && language->type_declarations.count("class") != 0) {
      const int32_t global = LookupName(0, token.text, token.begin, true, CountArguments(i));
      // An imported symbol is accepted but the text's own global is not: a function `abs` written
      // in this file does not become `std::abs`.
      if (global >= 0 && symbols[static_cast<std::size_t>(global)].IsImported()) symbol = global;
    }
    if (symbol < 0) {
      if (language->lexer == kLexerCLike) ClassifyQualifiedName(i);
      continue;
    }
    ParserSymbol& found = symbols[static_cast<std::size_t>(symbol)];
    token.refers_to = symbol;
    token.kind = found.kind;
    found.occurrences.push_back({token.begin, token.end});
  }
}

void Parser::Diagnose(AnalysisResult& result) {
  // An empty include text stands for the includers' context: a header with no includes of
  // its own takes what it uses from the files that include it, so nothing it leaves
  // unresolved is judged.
  if (missing_includes != nullptr && missing_includes->count("") != 0) disabled_regions.push_back({0, source.size()});
  // Must follow the push above, since ExplainedNames copies disabled_regions. A region over the
  // whole source silences unresolved names but not unmatched brackets, which do not consult
  // `explained`.
  const std::vector<bool> explained = ExplainedNames();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i % 256 == 0 && Cancelled()) {
      stopped = true;
      return;
    }
    const ParserToken& token = tokens[i];
    // The cap holds back further diagnostics alone; the loop goes on so that the bracket pairs are
    // complete.
    if (result.diagnostics.size() < 2000) {
      if (token.kind == kTokenIdentifier && !explained[i]) {
        result.diagnostics.push_back({token.begin, token.end, std::string(kUnresolvedMessage)});
      } else if (token.partner == -1 && IsBracketText(token.text)) {
        result.diagnostics.push_back({token.begin, token.end, std::string(kUnmatchedMessage)});
      }
    }
    // Written from the opener's side, so a pair is listed once.
    if (token.partner != -1 && IsOpenerText(token.text)) {
      const ParserToken& partner = tokens[static_cast<std::size_t>(token.partner)];
      result.bracket_pairs.push_back({token.begin, token.end, partner.begin, partner.end});
    }
  }
}

void Parser::AnalyzeSource(AnalysisResult& result) {
  result = AnalysisResult{};
  if (source.size() > kAnalysisMaxSource) {
    result.limited = true;
    return;
  }
  const int32_t lexer = language->lexer;
  // A language with any other lexer gets an empty result with neither `limited` nor `cancelled`
  // set.
  if (lexer != kLexerCLike && lexer != kLexerLua) return;

  // `stopped` is set both by a cap and by a cancel, so the test is asked again to tell them apart.
  // With no test it can only have been a cap.
  auto stop_exit = [&] {
    result.tokens.clear();
    if (!is_cancelled) {
      result.limited = true;
    } else {
      result.cancelled = is_cancelled();
      result.limited = !result.cancelled;
    }
  };
  // ResolveNames and Diagnose set `stopped` when Cancelled() answers true, so here the cause is
  // not asked for again.
  auto cancel_exit = [&] {
    result.tokens.clear();
    result.cancelled = true;
  };

  Scan(result);
  if (stopped) return stop_exit();
  PairBrackets();
  if (stopped) return stop_exit();

  if (level == kAnalysisBracketsOnly) {
    // Drops the comments the scan stored; this level returns bracket pairs alone and needs no
    // declarations.
    result.tokens.clear();
    if (Cancelled()) return stop_exit();
    for (const ParserToken& token : tokens) {
      if (token.partner != -1 && IsOpenerText(token.text)) {
        const ParserToken& partner = tokens[static_cast<std::size_t>(token.partner)];
        result.bracket_pairs.push_back({token.begin, token.end, partner.begin, partner.end});
      }
    }
    return;
  }

  if (lexer == kLexerCLike) {
    // The order counts, because later steps look up what earlier ones declared. DeclareFunction,
    // for one, resolves the owner in `a::f` and gives up on a prototype whose owner is not yet a
    // symbol with a scope.
    if (!stopped) ScopeForStatements();
    if (!stopped) ImportDeclarations();
    if (!stopped) ParseNamespaces();
    if (!stopped) ParseTemplates();
    if (!stopped) ParseDeclarations();
  } else if (!stopped) {
    ParseLuaDeclarations();
  }
  if (stopped) return stop_exit();
  if (Cancelled()) return stop_exit();

  if (level == kAnalysisFull) {
    ResolveNames();
    if (stopped) return cancel_exit();
    Diagnose(result);
    if (stopped) return cancel_exit();
    // Kept after Diagnose, which goes by the kind kTokenIdentifier; a kind changed earlier would
    // lose its mark.
    if (lexer == kLexerCLike) ClassifyUnresolved();
  }

  if (Cancelled()) return cancel_exit();
  if (level == kAnalysisFull) {
    for (const ParserToken& token : tokens) {
      int32_t kind = token.kind;
      if (kind == kTokenType && IsBuiltinType(token.text) && IsKeyword(token.text)) kind = kTokenKeyword;
      result.tokens.push_back({token.begin, token.end, kind});
    }
  } else {
    result.tokens.clear();
  }
  BuildQualifiedNames();
  QualifyTypeTexts();
  if (Cancelled()) return cancel_exit();

  // The tokens were appended behind what the scan had stored, so comments must be sorted back into
  // their places among them.
  std::stable_sort(result.tokens.begin(), result.tokens.end(),
                   [](const TokenSpan& a, const TokenSpan& b) { return a.begin < b.begin; });
  // Sized once: the index keeps these vectors for as long as it runs.
  // An imported declaration is kept for the uses the text makes of it; a symbols-only result
  // has no uses, and its records stand for the text alone (the index stores them under the
  // text's own file, where another file's offsets would name the wrong place).
  const auto keep = [this](const ParserSymbol& symbol) {
    return !symbol.IsImported() || (level != kAnalysisSymbolsOnly && !symbol.occurrences.empty());
  };
  std::size_t kept = 0;
  for (const ParserSymbol& symbol : symbols) kept += keep(symbol) ? 1 : 0;
  result.symbols.reserve(result.symbols.size() + kept);
  for (ParserSymbol& symbol : symbols) {
    if (!keep(symbol)) continue;
    if (symbol.imported) symbol.file = symbol.imported->File();
    // Released, not cleared: a cleared vector keeps its buffer, and the index holds these
    // symbols for as long as it runs.
    if (level == kAnalysisSymbolsOnly) std::vector<TextRange>().swap(symbol.occurrences);
    std::sort(symbol.occurrences.begin(), symbol.occurrences.end(), [](const TextRange& a, const TextRange& b) {
      return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    // Moves out the Symbol part and leaves the parser's own fields behind. From here on `symbols`
    // is spent, so nothing that reads names or types from it may run later.
    result.symbols.push_back(std::move(static_cast<Symbol&>(symbol)));
  }
  result.limited = limited;
  // Sorting comes last. Imports may have been left out and the order changes, so indices such as
  // refers_to fit `symbols` and not result.symbols.
  SortByPosition(result.symbols);
}

}  // namespace drelk
