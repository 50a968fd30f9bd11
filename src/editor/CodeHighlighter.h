#pragma once
// Colours source text shown outside the code editor (markdown code blocks, multi-line text
// fields that name a language) with the languages scripts registered: token lists by byte
// range and kind name, cached per (language, text), mapped to theme colours and font faces.
// One per run, shared by the widgets that use it. Main thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"
#include "ui/markdown/CodeColouring.h"

namespace drelk {

class LanguageRegistry;
class ThemeService;
struct FontManager;
struct TextDrawArgs;

namespace markdown {

struct HighlightCacheEntry {
  std::string language;
  std::string text;
  std::vector<HighlightSpan> spans;
};

class CodeHighlighter final : public CodeColouring {
 public:
  static constexpr std::size_t kMaxText = 65536;
  static constexpr std::size_t kMaxRegexLine = 4096;
  static constexpr std::size_t kCacheEntries = 24;

  CodeHighlighter(const LanguageRegistry* registry, const ThemeService* theme, const FontManager* fonts)
      : registry_(registry), theme_(theme), fonts_(fonts) {}

  // The tokens of `text` in `language` (a language name, an extension or a registered file
  // name), in text order; empty when nothing colours it. Valid until the next call.
  const std::vector<HighlightSpan>& Highlight(const std::string& language, const std::string& text) override;

  // The theme's colour for `kind`, or `fallback`; "field" and "parameter" fall back to the
  // colour of "variable" first.
  ImU32 SpanColour(const std::string& kind, ImU32 fallback) const override;

  // The theme's bold, italic or bold-italic monospace face for `kind` when it exists and lays
  // out `piece` exactly as `font` does at `size`; otherwise `font`.
  ImFont* SpanFont(const std::string& kind, ImFont* font, float size, std::string_view piece) const override;

  const std::vector<HighlightCacheEntry>& cache() const { return cache_; }

 private:
  std::vector<HighlightSpan> Scan(const std::string& language, const std::string& text) const;

  const LanguageRegistry* registry_;
  const ThemeService* theme_;
  const FontManager* fonts_;
  uint64_t registryRevision_ = 0;
  std::vector<HighlightCacheEntry> cache_;  // oldest first
};

// What a multi-line field's text-draw hook carries: the highlighter and the language.
struct FieldColouring {
  CodeHighlighter* highlighter = nullptr;
  std::string language;
};

// The text-draw hook of a coloured multi-line field (`user` is a FieldColouring): draws the
// visible text as the plain draw does, then gives each glyph the colour of the token holding
// its first byte, keeping the text colour's alpha. Colour glyphs, glyphs outside every token,
// and any text whose glyph count does not match the quads drawn keep the plain colour.
void RecolourRenderedText(void* user, const TextDrawArgs& args);

}  // namespace markdown
}  // namespace drelk
