// Tokenizing for read-only views goes through the same analysis tokenizer as the editor for
// the tokenizer lexers and through the definition's token rules for regex languages, so a
// code block looks like the same code in an editor tab.
#include "editor/CodeHighlighter.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "code/Analysis.h"
#include "editor/LanguageRegistry.h"
#include "imgui_internal.h"
#include "ui/fonts/FontManager.h"
#include "ui/themes/ThemeService.h"
#include "ui/widgets/MultilineField.h"

namespace drelk::markdown {

namespace {

// Highlight returns a reference, so its refusals need an empty list that outlives the call.
const std::vector<HighlightSpan>& EmptyTokens() {
  static const std::vector<HighlightSpan> empty;
  return empty;
}

// The kind of a token rule's palette index.
const char* PaletteKind(int32_t palette) {
  // An index without a case becomes "default", which ScanRegex still checks against the keywords
  // before leaving it uncoloured.
  switch (palette) {
    case 1: return "keyword";
    case 2: return "number";
    case 3:
    case 4: return "string";
    case 5: return "operator";
    case 6:
    case 9: return "preprocessor";
    case 8:
    case 21: return "type";
    case 10:
    case 11: return "comment";
    case 22: return "function";
    case 23: return "variable";
    case 24: return "parameter";
    case 25: return "field";
    case 29: return "macro";
    case 30: return "macro_parameter";
    case 31: return "namespace";
    case 32: return "enum_constant";
    case 33: return "template_param";
    default: return "default";
  }
}

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsWordByte(unsigned char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

// At each position tries the line comment, the block comment, the token rules in their order and
// then a plain word; if none fits it moves on one byte. An empty result leaves the entire text
// uncoloured.
std::vector<HighlightSpan> ScanRegex(const LanguageDefinition& definition, const std::string& text) {
  std::vector<HighlightSpan> tokens;
  // Rules are matched per line: one very long line would make every match slow.
  std::size_t lineStart = 0;
  while (lineStart <= text.size()) {
    const std::size_t feed = text.find('\n', lineStart);
    const std::size_t lineEnd = feed == std::string::npos ? text.size() : feed;
    // A single overlong line gives up the whole text, before any rule is compiled.
    if (lineEnd - lineStart > CodeHighlighter::kMaxRegexLine) return {};
    if (feed == std::string::npos) break;
    lineStart = feed + 1;
  }
  std::vector<std::regex> rules;
  rules.reserve(definition.token_rules.size());
  // One pattern that does not compile drops the colouring of the whole text, not just that rule.
  try {
    for (const TokenRule& rule : definition.token_rules)
      rules.emplace_back(rule.regex, std::regex::ECMAScript | std::regex::optimize);
  } catch (const std::regex_error&) {
    return {};
  }
  const std::string& line = definition.line_comment;
  const std::string& open = definition.block_comment_start;
  const std::string& close = definition.block_comment_stop;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t end = p;
    std::string kind;
    if (!line.empty() && text.compare(p, line.size(), line) == 0) {
      const std::size_t feed = text.find('\n', p);
      end = feed == std::string::npos ? text.size() : feed;
      kind = "comment";
    } else if (!open.empty() && text.compare(p, open.size(), open) == 0) {
      const std::size_t stop = close.empty() ? std::string::npos : text.find(close, p + open.size());
      end = stop == std::string::npos ? text.size() : stop + close.size();
      kind = "comment";
    } else {
      const std::size_t feed = text.find('\n', p);
      const auto lineEnd = text.begin() + static_cast<std::ptrdiff_t>(feed == std::string::npos ? text.size() : feed);
      const auto at = text.begin() + static_cast<std::ptrdiff_t>(p);
      for (std::size_t i = 0; i < rules.size(); ++i) {
        std::smatch match;
        // The match must begin exactly at p and cannot pass the line end. The first rule that fits
        // wins even if a later one would match more, and empty matches are ignored because they
        // would not advance p.
        if (std::regex_search(at, lineEnd, match, rules[i], std::regex_constants::match_continuous) &&
            match.length(0) > 0) {
          end = p + static_cast<std::size_t>(match.length(0));
          kind = PaletteKind(definition.token_rules[i].palette);
          break;
        }
      }
      // An unmatched word is taken whole, so that no rule is tried from its middle: in foo12 the
      // 12 is not picked up as a number.
      if (end == p && (IsAsciiLetter(static_cast<unsigned char>(text[p])) || text[p] == '_')) {
        const std::size_t stop = static_cast<std::size_t>(lineEnd - text.begin());
        end = p;
        while (end < stop && IsWordByte(static_cast<unsigned char>(text[end]))) ++end;
        kind = "default";
      }
    }
    if (end == p) {
      ++p;
      continue;
    }
    if (kind == "default") {
      std::string word = text.substr(p, end - p);
      // For a language that ignores case the word is looked up in upper case, so `select` is found
      // only if the keyword set holds `SELECT`.
      if (!definition.case_sensitive)
        for (char& c : word)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (definition.keywords.count(word) != 0) kind = "keyword";
    }
    // Default spans are left out; the gaps between tokens keep the plain text colour.
    if (kind != "default") tokens.push_back({p, end, kind});
    p = end;
  }
  return tokens;
}

std::vector<HighlightSpan> ScanAnalysis(const LanguageRules& rules, const std::string& text) {
  const AnalysisResult result = Analyze(text, rules, CancelTest(), kAnalysisFull, {});
  std::vector<HighlightSpan> tokens;
  tokens.reserve(result.tokens.size());
  for (const TokenSpan& span : result.tokens) {
    if (span.end <= span.begin) continue;
    // Punctuation is reported as "operator" and so takes the same theme colour; kinds with an
    // empty name produce no token.
    const std::string_view name = span.kind == kTokenPunctuation ? "operator" : TokenKindName(span.kind);
    if (name.empty()) continue;
    tokens.push_back({span.begin, span.end, std::string(name)});
  }
  return tokens;
}

}  // namespace

std::vector<HighlightSpan> CodeHighlighter::Scan(const std::string& language, const std::string& text) const {
  const LanguageRules* rules = registry_->FindRules(language);
  const LanguageDefinition* definition = registry_->FindDefinition(language);
  // Both the rules and the definition must be found, even though the analysis path uses only the
  // rules.
  if (rules == nullptr || definition == nullptr || rules->lexer == kLexerPlain) return {};
  if (rules->lexer == kLexerRegex) return ScanRegex(*definition, text);
  return ScanAnalysis(*rules, text);
}

const std::vector<HighlightSpan>& CodeHighlighter::Highlight(const std::string& language, const std::string& text) {
  if (registry_ == nullptr || language.empty() || text.size() > kMaxText) return EmptyTokens();
  // Cached spans come from the languages as they were registered at the stored revision, so a
  // changed revision empties the cache before any lookup.
  if (registry_->revision != registryRevision_) {
    cache_.clear();
    registryRevision_ = registry_->revision;
  }
  // A hit does not move its entry, so the entry evicted is the one added first, not the one unused
  // longest.
  for (const HighlightCacheEntry& entry : cache_)
    if (entry.language == language && entry.text == text) return entry.spans;
  // Evicting and appending can both move entries in the vector, which is why a returned reference
  // holds only until the next call.
  if (cache_.size() >= kCacheEntries) cache_.erase(cache_.begin());
  std::vector<HighlightSpan> spans = Scan(language, text);
  cache_.push_back(HighlightCacheEntry{language, text, std::move(spans)});
  return cache_.back().spans;
}

ImU32 CodeHighlighter::SpanColour(const std::string& kind, ImU32 fallback) const {
  if (theme_ == nullptr) return fallback;
  ImVec4 base = ImGui::ColorConvertU32ToFloat4(fallback);
  // The "variable" colour becomes the new base, so it shows only when the theme has no colour for
  // the kind itself.
  if (kind == "field" || kind == "parameter") base = theme_->TokenColour("variable", base);
  return ImGui::ColorConvertFloat4ToU32(theme_->TokenColour(kind, base));
}

ImFont* CodeHighlighter::SpanFont(const std::string& kind, ImFont* font, float size, std::string_view piece) const {
  if (theme_ == nullptr || fonts_ == nullptr || font == nullptr || !std::isfinite(size) || size <= 0.0f) return font;
  ImFont* styled = nullptr;
  switch (theme_->TokenStyle(kind)) {
    case 1: styled = fonts_->editorBold; break;
    case 2: styled = fonts_->editorItalic; break;
    case 3: styled = fonts_->editorBoldItalic; break;
    default: return font;
  }
  if (styled == nullptr || styled == font) return font;
  // A face that changes any advance would move every later column of monospaced text.
  ImFontBaked* base = font->GetFontBaked(size);
  ImFontBaked* other = styled->GetFontBaked(size);
  if (base == nullptr || other == nullptr) return font;
  const char* at = piece.data();
  const char* end = piece.data() + piece.size();
  while (at < end) {
    unsigned int c = 0;
    at += ImTextCharFromUtf8(&c, at, end);
    // The lookup without fallback returns null for a missing glyph, so a styled face lacking one
    // character of the piece is refused for the whole piece.
    const ImFontGlyph* a = base->FindGlyphNoFallback(static_cast<ImWchar>(c));
    const ImFontGlyph* b = other->FindGlyphNoFallback(static_cast<ImWchar>(c));
    if (a == nullptr || b == nullptr) return font;
    const float advanceA = a->AdvanceX * (size / base->Size);
    const float advanceB = b->AdvanceX * (size / other->Size);
    if (std::fabs(advanceA - advanceB) > 0.01f) return font;
  }
  return styled;
}

void RecolourRenderedText(void* user, const TextDrawArgs& args) {
  ImDrawList* list = args.drawList;
  // An index is kept rather than a pointer because the draw may grow the vertex buffer and move
  // it.
  const int firstVertex = list->VtxBuffer.Size;
  DrawFieldText(args);
  const int added = list->VtxBuffer.Size - firstVertex;
  const auto* colouring = static_cast<const FieldColouring*>(user);
  if (added <= 0 || colouring == nullptr || colouring->highlighter == nullptr) return;
  // The whole buffer is tokenized, not just the visible lines, so token offsets count from its
  // start and a block comment opened above the view still colours the text below.
  const std::string whole(args.bufferStart);
  const std::vector<HighlightSpan>& tokens = colouring->highlighter->Highlight(colouring->language, whole);
  if (tokens.empty()) return;

  // Walk the glyphs exactly as the plain draw emits them, one colour per quad.
  ImFontBaked* baked = args.font->GetFontBaked(args.fontSize);
  const float scale = args.fontSize / baked->Size;
  const ImVec4& clip = args.clipRect;
  const ImU32 alpha = args.colour & IM_COL32_A_MASK;
  std::vector<ImU32> colours;
  colours.reserve(static_cast<std::size_t>(added / 4));
  // Moves only forward, which relies on tokens in text order and on glyphs visited by rising
  // offset.
  std::size_t cursor = 0;
  ForEachDrawnLine(args, [&](std::size_t start, std::size_t stop, float y) {
    float x = IM_TRUNC(args.position.x);
    const char* s = args.bufferStart + start;
    const char* e = args.bufferStart + stop;
    while (s < e) {
      const std::size_t offset = static_cast<std::size_t>(s - args.bufferStart);
      unsigned int c = static_cast<unsigned char>(*s);
      if (c < 0x80)
        ++s;
      else
        s += ImTextCharFromUtf8(&c, s, e);
      if (c == '\r' || c == '\n') continue;
      const ImFontGlyph* glyph = baked->FindGlyph(static_cast<ImWchar>(c));
      const float advance = glyph->AdvanceX * scale;
      // Glyphs without a visible shape, such as spaces, advance x but emit no quad, so they must
      // not add a colour.
      if (glyph->Visible) {
        const float x1 = x + glyph->X0 * scale;
        const float x2 = x + glyph->X1 * scale;
        float y1 = y + glyph->Y0 * scale;
        float y2 = y + glyph->Y1 * scale;
        // Repeats the horizontal clipping of the plain draw; a glyph counted differently here
        // would shift the colours of all later quads.
        bool drawn = x1 <= clip.z && x2 >= clip.x;
        // With fine clipping a quad is cut at the top and bottom of the clip rectangle, and one
        // with no height left is not emitted.
        if (drawn && args.fineClip) {
          y1 = std::max(y1, clip.y);
          y2 = std::min(y2, clip.w);
          drawn = y1 < y2;
        }
        if (drawn) {
          while (cursor < tokens.size() && tokens[cursor].end <= offset) ++cursor;
          // Zero marks a quad whose vertices keep their colour; it is still stored so that colours
          // and quads stay paired.
          ImU32 colour = 0;
          if (!glyph->Colored && cursor < tokens.size() && tokens[cursor].start <= offset)
            colour = (colouring->highlighter->SpanColour(tokens[cursor].kind, args.colour) & ~IM_COL32_A_MASK) | alpha;
          colours.push_back(colour);
        }
      }
      x += advance;
    }
  });
  // Four vertices per glyph: 10 colours need 40 added vertices. On any other count the pairing is
  // unknown, so the plain colours stay.
  if (colours.size() * 4 != static_cast<std::size_t>(added)) return;
  ImDrawVert* vertex = list->VtxBuffer.Data + firstVertex;
  for (const ImU32 colour : colours) {
    if (colour != 0)
      for (int k = 0; k < 4; ++k) vertex[k].col = colour;
    vertex += 4;
  }
}

}  // namespace drelk::markdown
