#pragma once
// The record that parameterises one markdown render: colours by span kind, heading sizes,
// gaps, paddings and indents in font sizes, table metrics, fonts, alignment, selection and
// line-break modes, the code highlighter and the two callbacks. Plain data, copied by value.
#include <array>
#include <functional>
#include <string>

#include "imgui.h"

namespace drelk::markdown {

class CodeColouring;

enum class TextAlign : int32_t { Left = 0, Right = 1, Center = 2 };
enum class SelectionMode : int32_t { None = 0, Text = 1 };

struct MarkdownStyle {
  ImU32 code_color = 0;
  ImU32 bold_color = 0;
  ImU32 italic_color = 0;
  ImU32 heading_color = 0;
  ImU32 link_color = 0;
  ImU32 code_bg_color = 0x207F7F7F;
  std::array<float, 6> heading_scales = {1.25f, 1.15f, 1.05f, 1.0f, 1.0f, 1.0f};
  bool heading_spacing = true;
  bool para_spacing = true;
  ImVec2 code_padding = ImVec2(0.5f, 0.35f);
  float code_rounding = 0.25f;
  float bullet_indent = 1.0f;
  float quote_indent = 1.0f;
  float wrap_width = 0.0f;
  float code_line_height = 0.0f;
  float line_height = 1.0f;
  float paragraph_gap = 0.75f;
  float heading_before = 1.0f;
  float heading_after = 0.5f;
  ImFont* bold_font = nullptr;
  ImFont* italic_font = nullptr;
  ImU32 quote_color = 0;
  TextAlign text_align = TextAlign::Left;
  SelectionMode selection_mode = SelectionMode::None;
  float table_pad_x = 0.5f;
  float table_pad_y = 0.35f;
  float table_min_column_width = 7.0f;
  CodeColouring* code_highlighter = nullptr;  // the shared code highlighter
  bool preserve_line_breaks = false;
  std::function<void(const std::string& language, const std::string& code)> after_code;
  std::function<bool(const std::string& target)> on_link;
};

// The process-wide defaults, with the theme-derived colours refreshed from the current ImGui
// style on every call. Needs a current ImGui context; main thread. Copy it before changing.
const MarkdownStyle& DefaultMarkdownStyle();

// What the renderer does first to its own copy: non-finite values take their defaults and
// the rest are clamped to their ranges (a zero code line height follows the line height).
void NormaliseMarkdownStyle(MarkdownStyle& style);

}  // namespace drelk::markdown
