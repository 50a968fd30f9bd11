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

struct HighlightToken {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  std::string kind;
  bool operator==(const HighlightToken&) const = default;
};

class CodeColouring {
 public:
  virtual ~CodeColouring() = default;
  // Valid until the next call.
  virtual const std::vector<HighlightToken>& Tokenize(const std::string& language, const std::string& text) = 0;
  virtual ImU32 TokenColor(const std::string& kind, ImU32 fallback) const = 0;
  virtual ImFont* TokenFont(const std::string& kind, ImFont* font, float size, std::string_view piece) const = 0;
};

}  // namespace drelk::markdown
