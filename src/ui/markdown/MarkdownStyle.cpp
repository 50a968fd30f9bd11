// Defaults and normalisation of the markdown style. The defaults are one record for the whole
// process; only its theme-derived colours change, so a theme change shows on the next render.
#include "ui/markdown/MarkdownStyle.h"

#include <algorithm>
#include <cmath>

namespace drelk::markdown {

namespace {

// Finiteness is tested first because std::clamp hands a NaN straight back. An infinity also takes
// the fallback, not the nearest bound.
float Clamped(float value, float low, float high, float fallback) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, low, high);
}

}  // namespace

// The reference is to one shared record that the next call writes again, so colours read through
// it can change later. Fields not assigned here keep their initial values from the struct.
const MarkdownStyle& DefaultMarkdownStyle() {
  static MarkdownStyle defaults;  // thread-safe one-time initialisation
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  defaults.code_color = text;
  defaults.bold_color = text;
  defaults.italic_color = text;
  defaults.heading_color = text;
  defaults.link_color = ImGui::GetColorU32(ImGuiCol_TextLink);
  defaults.code_bg_color = 0x207F7F7F;
  const ImVec4& t = style.Colors[ImGuiCol_Text];
  const ImVec4& bg = style.Colors[ImGuiCol_WindowBg];
  // Three parts text colour to one part window background, channel by channel, with the text's
  // alpha: a channel of 1.0 over 0.2 gives 0.8.
  defaults.quote_color = ImGui::ColorConvertFloat4ToU32(
      ImVec4(0.75f * t.x + 0.25f * bg.x, 0.75f * t.y + 0.25f * bg.y, 0.75f * t.z + 0.25f * bg.z, t.w));
  return defaults;
}

void NormaliseMarkdownStyle(MarkdownStyle& s) {
  s.table_pad_x = Clamped(s.table_pad_x, 0.0f, 4.0f, 0.5f);
  s.table_pad_y = Clamped(s.table_pad_y, 0.0f, 4.0f, 0.35f);
  s.table_min_column_width = Clamped(s.table_min_column_width, 1.0f, 40.0f, 7.0f);
  s.line_height = Clamped(s.line_height, 1.0f, 3.0f, 1.0f);
  // Zero has to be caught before the clamp, which would turn it into 1.0. The line height read
  // here must already be normalised, so this stays below that step: a line height of 5 becomes 3,
  // and a zero code line height then becomes 3 too, while 0.5 becomes 1.
  s.code_line_height = !std::isfinite(s.code_line_height) || s.code_line_height == 0.0f
                           ? s.line_height
                           : std::clamp(s.code_line_height, 1.0f, 3.0f);
  s.paragraph_gap = Clamped(s.paragraph_gap, 0.0f, 4.0f, 0.75f);
  s.heading_before = Clamped(s.heading_before, 0.0f, 4.0f, 1.0f);
  s.heading_after = Clamped(s.heading_after, 0.0f, 4.0f, 0.5f);
  s.code_padding.x = Clamped(s.code_padding.x, 0.0f, 4.0f, 0.5f);
  s.code_padding.y = Clamped(s.code_padding.y, 0.0f, 4.0f, 0.35f);
  s.code_rounding = Clamped(s.code_rounding, 0.0f, 2.0f, 0.25f);
  s.bullet_indent = Clamped(s.bullet_indent, 0.0f, 4.0f, 1.0f);
  s.quote_indent = Clamped(s.quote_indent, 0.0f, 4.0f, 1.0f);
  for (float& scale : s.heading_scales) scale = Clamped(scale, 0.5f, 3.0f, 1.0f);
}

}  // namespace drelk::markdown
