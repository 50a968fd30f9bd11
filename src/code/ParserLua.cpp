// Lua declarations: functions and their parameters, loop variables and locals, so the
// shared resolution pass links uses to them.
#include "code/Parser.h"

namespace drelk {

// A single forward pass that never skips ahead past a handled construct, so functions, loops and
// locals nested in a body are met in their turn. It reads the scopes and bracket partners already
// recorded on the tokens.
void Parser::ParseLuaDeclarations() {
  // A token that opened no scope falls back to scope 0, the outermost one.
  auto scope_opened_at = [&](uint64_t token) {
    const auto found = scope_at_token.find(token);
    return found == scope_at_token.end() ? 0 : found->second;
  };
  auto is_identifier = [&](uint64_t k) { return IsToken(k) && tokens[k].kind == kTokenIdentifier; };
  for (uint64_t i = 0; i < tokens.size(); ++i) {
    if (Cancelled()) {
      stopped = true;
      return;
    }
    const std::string& text = tokens[i].text;
    if (text == "function") {
      const int32_t body = scope_opened_at(i);
      uint64_t list = i + 1;
      if (is_identifier(i + 1)) {
        uint64_t m = i + 1;
        bool qualified = false;
        // For `a.b:c(`, m steps from a to b to c, so the last name is the one judged.
        while (TextIs(m + 1, ".") || TextIs(m + 1, ":")) {
          m += 2;
          qualified = true;
        }
        if (is_identifier(m) && TextIs(m + 1, "(")) {
          // A qualified name is only marked as a function; no symbol is declared for it.
          if (qualified) {
            tokens[m].kind = kTokenFunction;
          } else {
            DeclareSymbol(m, kTokenFunction, tokens[i].scope, -1, 0);
          }
          // An anonymous `function(x)` skips this, leaving list at the token right after the
          // keyword.
          list = m + 1;
        }
      }
      // A negative partner means no matching bracket; cast to unsigned it would send the loop past
      // the last token.
      if (TextIs(list, "(") && tokens[list].partner >= 0) {
        const auto close = static_cast<uint64_t>(tokens[list].partner);
        for (uint64_t k = list + 1; k < close; ++k) {
          if (tokens[k].kind == kTokenIdentifier) DeclareSymbol(k, kTokenParameter, body, -1, 0);
        }
      }
    } else if (text == "for") {
      // Stays one past the last token when no `do` turns up within 127 tokens, so the IsToken test
      // below fails.
      uint64_t d = tokens.size();
      for (uint64_t k = i + 1; k <= i + 127 && k < tokens.size(); ++k) {
        if (tokens[k].text == "do" || tokens[k].text == "end") {
          d = k;
          break;
        }
      }
      if (IsToken(d) && tokens[d].text == "do") {
        const int32_t body = scope_opened_at(d);
        uint64_t k = i + 1;
        // `for k, v in` declares k and v; `for i = 1, 9` stops after i.
        while (is_identifier(k)) {
          DeclareSymbol(k, kTokenVariable, body, -1, 0);
          if (!TextIs(k + 1, ",")) break;
          k += 2;
        }
      }
    } else if (text == "local" && !TextIs(i + 1, "function")) {
      // In `local x = 1; y = x` the statement ends at the semicolon, otherwise at the newline or
      // the end of the source.
      const uint64_t after = tokens[i].end;
      const auto eol = source.find('\n', after);
      const uint64_t line_end = eol == std::string_view::npos ? source.size() : eol;
      const auto semi = source.substr(after, line_end - after).find(';');
      const uint64_t statement_end = semi == std::string_view::npos ? line_end : after + semi;
      uint64_t n = i + 1;
      while (is_identifier(n)) {
        const int32_t kind = TextIs(n + 1, "=") && TextIs(n + 2, "function") ? kTokenFunction : kTokenVariable;
        DeclareSymbol(n, kind, tokens[i].scope, -1, statement_end);
        if (!TextIs(n + 1, ",")) break;
        n += 2;
      }
    }
  }
}

}  // namespace drelk
