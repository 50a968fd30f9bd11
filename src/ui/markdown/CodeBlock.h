#pragma once
// Fenced code blocks of the markdown view: a padded, rounded box in a child window of its own
// (long lines scroll sideways instead of wrapping), each line coloured token by token.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"

namespace drelk::markdown {

struct MarkdownStyle;
struct SelectableText;

// What the pieces of one code line share while it is drawn.
struct CodeLineContext {
  std::size_t index = 0;  // the line's number in the block
  std::string_view bytes;
  std::size_t drawn = 0;  // bytes of the line already drawn
  float penX = 0.0f;
  ImVec2 start;           // top left of the block's text
  float lineAdvance = 0.0f;
  float fontSize = 0.0f;
  bool visible = false;
  const MarkdownStyle* style = nullptr;
  SelectableText* selectable = nullptr;
};

// Draws the line from the bytes drawn so far up to `end` in the colour and face of `kind`.
void DrawCodeSegment(CodeLineContext& line, std::size_t end, const std::string& kind);

// `number` names the block's child ("code-" + number) in the caller's ID scope. `style` is
// normalised; `codeFont` and `selectable` may be null; `language` is the fence's info string.
// Answers the block's text: its lines joined by line feeds.
std::string DrawCodeBlock(const std::vector<std::string_view>& lines, int number, ImFont* codeFont, const MarkdownStyle& style,
                   float rightEdge, SelectableText* selectable, const std::string& language);

}  // namespace drelk::markdown
