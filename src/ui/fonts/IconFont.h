#pragma once
// Icon names to code points of the two icon fonts merged into the UI font ("codicon.ttf"
// over U+EA00-U+ECFF, "drelk-icons.ttf" over U+ED00-U+EDFF), read from the tab-separated
// tables beside them, and the tab-label routine that draws a label's leading icon glyph.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "imgui.h"

struct ImRect;

namespace drelk {

class IconFont {
 public:
  // Loads the table at `path` ("codicon.tsv"), then "drelk-icons.tsv" from the same folder
  // over it. True when at least one name is known afterwards.
  bool Load(const std::string& path);

  bool Has(const std::string& name) const;
  uint32_t CodePoint(const std::string& name) const;  // 0 for an unknown name
  std::string Glyph(const std::string& name) const;   // UTF-8; empty when unknown or 0

  // The same lookups under the names other parts of the workbench use for them.
  bool Contains(const std::string& name) const { return Has(name); }
  bool HasIcon(const std::string& name) const { return Has(name); }
  uint32_t Codepoint(const std::string& name) const { return CodePoint(name); }
  uint32_t IconCodepoint(const std::string& name) const { return CodePoint(name); }
  std::string IconText(const std::string& name) const { return Glyph(name); }

  std::size_t size() const { return codePoints_.size(); }

 private:
  void ReadTable(const std::string& text);

  std::unordered_map<std::string, uint32_t> codePoints_;
};

// The UTF-8 encoding of a code point, as IconFont::Glyph gives it.
std::string EncodeUtf8(uint32_t codePoint);

// Draws one icon glyph centred on a point at a pixel size: the icon painter of the
// workbench (which draws the glyph from the current font) is handed in by the caller.
using IconGlyphPainter = void (*)(ImDrawList* drawList, const char* icon, const char* iconEnd, ImVec2 center,
                                  float size, ImU32 color);

// The tab label routine: ImGui's ellipsis text routine, with the same arguments, except that
// a label made of an icon glyph (U+EA00-U+EDFF) the current font has, a space and the rest
// shows the icon at icon size, centred on the text line, before the rest.
void RenderTextEllipsisWithIcon(ImDrawList* drawList, const ImRect& tab, const ImVec2& posMin, const ImVec2& posMax,
                                float ellipsisMaxX, const char* text, const char* textEnd, const ImVec2* textSizeIfKnown,
                                IconGlyphPainter paintIcon);

}  // namespace drelk
