#pragma once
// One markdown text drawn into the current ImGui window in a single pass over its lines:
// paragraphs, headings, list items, quotes, rules, pipe tables and fenced code, with an
// optional outline of the headings (and a heading to scroll to).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"

namespace drelk::markdown {

struct MarkdownStyle;

struct MarkdownHeading {
  uint64_t ordinal = 0;  // 1 for the first heading of the text
  int32_t level = 0;
  std::string text;
  float y = 0.0f;  // content-space top of the heading
};

struct MarkdownOutline {
  std::vector<MarkdownHeading> headings;
  uint64_t scroll_target = 0;  // ordinal to scroll to, 0 for none; read only
  uint64_t active = 0;         // ordinal of the heading at the top of the view
};

// `style` null uses the defaults; `codeFont` and `outline` may be null.
void MarkdownRenderer(std::string_view text, ImFont* codeFont, const MarkdownStyle* style, MarkdownOutline* outline);

}  // namespace drelk::markdown
