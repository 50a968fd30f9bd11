/*
 * Draws tooltips, buttons and icon glyphs on top of ImGui's own widgets. A button call splits into
 * a text path and an icon path; in both, ImGui::Button does the layout and click handling, and
 * whatever ImGui cannot draw itself is painted afterwards over the item's rectangle. That painting
 * relies on the button still being the last item, so no other widget may be submitted in between.
 * Icons from buttons and from direct callers end in the same glyph routine.
 */
#include "ui/workbench/WidgetHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "imgui_internal.h"
#include "ui/fonts/IconFont.h"

namespace drelk {
namespace {

constexpr float kBaseFontSize = 17.29f;

// End of the visible part of an ImGui label: the first "##", or the end.
const char* VisibleEnd(const std::string& label) {
  std::size_t hidden = label.find("##");
  return label.data() + (hidden == std::string::npos ? label.size() : hidden);
}

// Rounds to whole pixels and keeps at least one: 7.8 gives 8, 8.3 gives 8 and 0.2 gives 1.
float TruncatedUnits(float value) { return std::max(1.0f, std::trunc(value + 0.5f)); }

// The multi-line text of a text-only button, drawn over the button ImGui sized and handled.
void DrawButtonLines(const char* begin, const char* end, const std::vector<ImVec4>& line_colors) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const ImRect clip(min, max);
  const float fontSize = ImGui::GetFontSize();
  const ImVec2 total = ImGui::CalcTextSize(begin, end, false);
  const float top = min.y + style.FramePadding.y;
  // Centres the block of lines between the paddings but does not let it start above the top one.
  // For a 60 px high button with padding 3 and 34 px of text, the first line starts 3 + 10 = 13 px
  // below the top edge.
  float y = std::max(top, top + (max.y - min.y - 2.0f * style.FramePadding.y - total.y) * 0.5f);
  std::size_t index = 0;
  const char* line = begin;
  while (true) {
    // After a trailing line break the remaining length is zero, nothing is found and the loop ends
    // on an empty line. Empty lines advance the colour index too.
    const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    if (!lineEnd) lineEnd = end;
    const ImVec2 size = ImGui::CalcTextSize(line, lineEnd, false);
    const bool colored = index < line_colors.size();
    if (colored) ImGui::PushStyleColor(ImGuiCol_Text, line_colors[index]);
    ImGui::RenderTextClipped(ImVec2(min.x + style.FramePadding.x, y), ImVec2(max.x - style.FramePadding.x, y + fontSize),
                             line, lineEnd, &size, ImVec2(0.5f, 0.0f), &clip);
    if (colored) ImGui::PopStyleColor();
    y += fontSize;
    if (lineEnd == end) break;
    line = lineEnd + 1;
    ++index;
  }
}

bool TextButton(const std::string& label, const char* visibleEnd, ImVec2 size, const std::vector<ImVec4>& line_colors) {
  const char* begin = label.c_str();
  if (!std::memchr(begin, '\n', static_cast<std::size_t>(visibleEnd - begin))) return ImGui::Button(begin, size);
  // ImGui measures and handles the button with its real text, drawn fully transparent. The colour
  // has to be popped before the lines are drawn, because lines without a colour of their own use
  // the current text colour.
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
  const bool clicked = ImGui::Button(begin, size);
  ImGui::PopStyleColor();
  // When the window skips items no button was submitted, and the last-item rectangle would belong
  // to something else.
  if (!ImGui::GetCurrentWindowRead()->SkipItems && ImGui::IsItemVisible()) DrawButtonLines(begin, visibleEnd, line_colors);
  return clicked;
}

bool IconButton(const std::string& label, const char* visibleEnd, float width, float height, const std::string& icon,
                float gap, float icon_size, const IconFont* icon_font) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* begin = label.c_str();
  const float fontSize = ImGui::GetFontSize();
  const ImVec2 text = ImGui::CalcTextSize(begin, visibleEnd, false);
  float spacing = 0.0f;
  if (visibleEnd != begin && std::isfinite(gap)) spacing = std::clamp(gap, 0.0f, 1000000.0f);
  // The negated test also sends NaN to the default. At font size 17.29 that is 17.29 / 1.33 *
  // 1.2307693, which rounds to 16 px.
  if (!(icon_size > 0.0f)) icon_size = std::max(1.0f, std::round(fontSize / 1.33f * 1.2307693f));
  const float h = height > 0.0f ? height : 2.0f * style.FramePadding.y + fontSize;
  // The glyph stays at least 2 px shorter than the button: a height of 12 limits a 16 px icon to
  // 10.
  const float px = std::max(1.0f, std::min(std::floor(h - 2.0f), std::round(icon_size)));
  const float content = spacing + px + text.x;
  const float w = width > 0.0f ? width : 2.0f * style.FramePadding.x + content;

  // The leading "##" hides ImGui's own text while the label still feeds the ID. The same label
  // therefore has a different ID with an icon than without one, unless it contains "###".
  const bool clicked = ImGui::Button(("##" + label).c_str(), ImVec2(w, h));
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  // Content wider than the button starts at its left edge, and the clip rectangle cuts off the
  // rest on the right.
  const float left = min.x + std::max(0.0f, (max.x - min.x - content) * 0.5f);
  const float cy = (min.y + max.y) * 0.5f;
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  // Draw-list calls ignore the style, so the colour is fetched here, inside the caller's disabled
  // scope, to carry the dimmed alpha.
  const ImU32 color = ImGui::GetColorU32(ImGuiCol_Text, 1.0f);
  drawList->PushClipRect(min, max, true);
  DrawIconGlyph(drawList, icon, ImVec2(left + px * 0.5f, cy), px, color, icon_font);
  drawList->AddText(ImVec2(left + px + spacing, std::trunc(cy - text.y * 0.5f + 0.5f)), color, begin, visibleEnd);
  drawList->PopClipRect();
  return clicked;
}

}  // namespace

float UiUnit() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  return g.FontSizeBase * g.Style.FontScaleMain * g.Style.FontScaleDpi / kBaseFontSize;
}

void ShowTooltip(const char* format, ...) {
  const float u = UiUnit();
  // A window takes its padding when it begins, so the variable is needed for that call alone.
  // Popping it before the early return keeps the style stack balanced on both paths.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(TruncatedUnits(8.0f * u), TruncatedUnits(6.0f * u)));
  const bool shown = ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePrevious, ImGuiWindowFlags_None);
  ImGui::PopStyleVar();
  if (!shown) return;
  va_list args;
  va_start(args, format);
  ImGui::TextV(format, args);
  va_end(args);
  ImGui::EndTooltip();
}

bool IconLabelButton(const std::string& label, float width, float height, const std::string& icon, float gap,
                     bool disabled, float icon_size, const IconFont* icon_font, const std::vector<ImVec4>& line_colors) {
  ImGui::BeginDisabled(disabled);
  ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.5f, 0.5f));
  const char* visibleEnd = VisibleEnd(label);
  // ImGui reads a negative size as "all but that much"; here any size <= 0 is automatic.
  const ImVec2 size(width > 0.0f ? width : 0.0f, height > 0.0f ? height : 0.0f);
  // `line_colors` has no effect with an icon; `gap`, `icon_size` and `icon_font` have none without
  // one.
  const bool clicked = icon.empty() ? TextButton(label, visibleEnd, size, line_colors)
                                    : IconButton(label, visibleEnd, width, height, icon, gap, icon_size, icon_font);
  ImGui::PopStyleVar();
  ImGui::EndDisabled();
  return clicked;
}

void DrawIconGlyph(ImDrawList* draw_list, const std::string& icon, ImVec2 center, float size, ImU32 color,
                   const IconFont* icon_font) {
  unsigned int cp = 0;
  if (!icon.empty()) ImTextCharFromUtf8(&cp, icon.data(), icon.data() + icon.size());
  const float cx = center.x;
  const float cy = center.y;
  if (icon_font) {
    const float e = 0.22f * size;
    const float h = e / 2.0f;
    struct Chevron {
      const char* name;
      ImVec2 points[3];
    };
    const Chevron chevrons[] = {
        {"chevron-right", {ImVec2(cx - h, cy + e), ImVec2(cx + h, cy), ImVec2(cx - h, cy - e)}},
        {"chevron-down", {ImVec2(cx - e, cy - h), ImVec2(cx, cy + h), ImVec2(cx + e, cy - h)}},
        {"chevron-left", {ImVec2(cx + h, cy - e), ImVec2(cx - h, cy), ImVec2(cx + h, cy + e)}},
        {"chevron-up", {ImVec2(cx + e, cy + h), ImVec2(cx, cy - h), ImVec2(cx - e, cy + h)}},
    };
    for (const Chevron& chevron : chevrons) {
      // Chevrons are recognised by code point, so the lookup by name must succeed first. At size
      // 16 the arms reach 3.52 px from the centre with a stroke of 1.33 px.
      if (!icon_font->Contains(chevron.name) || icon_font->Codepoint(chevron.name) != cp) continue;
      draw_list->AddPolyline(chevron.points, 3, color, ImDrawFlags_None, std::max(size / 12.0f, 1.0f));
      return;
    }
  }
  ImFont* font = ImGui::GetFont();
  if (!font || !(size > 0.0f)) return;
  ImFontBaked* baked = font->GetFontBaked(size);
  if (!baked || !(baked->Size > 0.0f)) return;
  const ImFontGlyph* glyph = baked->FindGlyph(static_cast<ImWchar>(cp));
  if (!glyph) return;
  const float scale = size / baked->Size;
  // Centres the glyph's inked box, not its advance width, so uneven side bearings do not shift the
  // icon. The box comes from the first code point, while the whole string is drawn.
  const ImVec2 ink((glyph->X0 + glyph->X1) * 0.5f, (glyph->Y0 + glyph->Y1) * 0.5f);
  const ImVec2 pos(std::trunc(cx - scale * ink.x + 0.5f), std::trunc(cy - scale * ink.y + 0.5f));
  draw_list->AddText(font, size, pos, color, icon.c_str());
}

void PaintIconGlyph(ImDrawList* draw_list, const char* icon, const char* icon_end, ImVec2 center, float size,
                    ImU32 color) {
  if (!icon) return;
  // With no icon font given, chevrons go through the font glyph path as well.
  DrawIconGlyph(draw_list, icon_end ? std::string(icon, icon_end) : std::string(icon), center, size, color, nullptr);
}

}  // namespace drelk
