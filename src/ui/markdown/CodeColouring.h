#pragma once
// What the markdown view needs of the code highlighter: token lists by language and the
// colours and faces of token kinds. The highlighter of the language services implements it;
// the view sits below those services and knows only this.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"

namespace drelk::markdown {

struct HighlightSpan {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  std::string kind;
  bool operator==(const HighlightSpan&) const = default;
};

class CodeColouring {
 public:
  virtual ~CodeColouring() = default;
  // Valid until the next call.
  virtual const std::vector<HighlightSpan>& Highlight(const std::string& language, const std::string& text) = 0;
  virtual ImU32 SpanColour(const std::string& kind, ImU32 fallback) const = 0;
  virtual ImFont* SpanFont(const std::string& kind, ImFont* font, float size, std::string_view piece) const = 0;
};

}  // namespace drelk::markdown
