/*
 * Measures and draws one status item: icon, text rows, background, plug-in callback and flyout.
 * RenderStatusItem first submits an ImGui item for layout and input, then paints over its
 * rectangle through the context's draw list, runs the callback and finally handles the flyout.
 * Measuring and painting share the same width helpers and BuildStatusRows, so the room reserved
 * matches the text drawn. What must last between frames, such as open flyouts and requests to open
 * one, is kept in the registry.
 */
#include "ui/statusbar/StatusItemRender.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/FrameScheduler.h"
#include "imgui_internal.h"
#include "ui/fonts/IconFont.h"
#include "ui/themes/ThemeService.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

constexpr float kDefaultIconScale = 1.1666666f;
constexpr float kSpinRadiansPerSecond = 4.18879f;  // two thirds of a turn
constexpr const char* kSpinSuffix = "~spin";
constexpr std::size_t kSpinSuffixSize = 5;
constexpr const char* kFlyoutPopup = "##status-flyout";
// Long enough to bridge one frame of a slow loop; a spinner that is no longer drawn stops
// asking for frames shortly after.
constexpr int32_t kSpinAnimationMs = 100;

float TextWidth(const std::string& text, float size) {
  if (text.empty()) return 0.0f;
  return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// Empty text and text that does not parse both count as no colour, and callers then use their
// default.
bool ParsedColor(const std::string& text, ImVec4& color) { return !text.empty() && ParseHexColor(text, color); }

// Only a segment with a valid background is padded, by half the inner spacing on each side: a
// spacing of 4 makes it 2 + 2 pixels wider than its text.
float SegmentPadding(const StatusSegment& segment) {
  ImVec4 bg;
  if (!ParsedColor(segment.bg_color, bg)) return 0.0f;
  return std::max(0.0f, ImGui::GetStyle().ItemInnerSpacing.x * 0.5f);
}

float SegmentWidth(const StatusSegment& segment, float text_size) {
  return 2.0f * SegmentPadding(segment) + TextWidth(segment.text, text_size);
}

float RowWidth(const StatusRow& row, float text_size) {
  float width = 0.0f;
  for (const StatusSegment& segment : row) width += SegmentWidth(segment, text_size);
  return width;
}

// Returns null instead of a substitute glyph, so callers never align to the shape of the wrong
// character. The negated comparison also turns away a NaN size.
const ImFontGlyph* BakedGlyph(float size, unsigned int codepoint) {
  ImFont* font = ImGui::GetFont();
  if (!font || !(size > 0.0f)) return nullptr;
  ImFontBaked* baked = font->GetFontBaked(size);
  return baked ? baked->FindGlyphNoFallback(static_cast<ImWchar>(codepoint)) : nullptr;
}

// Top of a single text row whose capital H is centred on the rectangle's middle line.
float SingleRowTop(float rect_min_y, float rect_height, float text_size) {
  // c is twice the distance from the text's top to the middle of the H. With Y0 3, Y1 13 and a
  // rectangle from 0 to 22, c is 16 and the top is 11 - 8 = 3, so the H spans 6 to 16 around 11.
  // Without a usable H the text size stands in, which centres the full text height.
  float c = text_size;
  if (const ImFontGlyph* h = BakedGlyph(text_size, 'H'); h && h->Y1 > h->Y0) c = h->Y0 + h->Y1;
  return rect_min_y + rect_height * 0.5f - c * 0.5f;
}

// Draws the segments of one row from x; returns nothing, each segment follows the previous.
void DrawRow(ImDrawList* draw_list, const StatusRow& row, float x, float top, float text_size, ImU32 text_color) {
  ImFont* font = ImGui::GetFont();
  for (const StatusSegment& segment : row) {
    const float pad = SegmentPadding(segment);
    const float width = TextWidth(segment.text, text_size);
    ImVec4 color;
    if (ParsedColor(segment.bg_color, color))
      draw_list->AddRectFilled(ImVec2(x, top), ImVec2(x + 2.0f * pad + width, top + text_size),
                               ImGui::GetColorU32(color));
    const ImU32 fg = ParsedColor(segment.color, color) ? ImGui::GetColorU32(color) : text_color;
    if (!segment.text.empty())
      draw_list->AddText(font, text_size, ImVec2(x + pad, top), fg, segment.text.data(),
                         segment.text.data() + segment.text.size());
    // The step must equal SegmentWidth, or rows would drift from the widths used to centre them
    // and to reserve their slot.
    x += 2.0f * pad + width;
  }
}

// Turns the vertices from index `first` to the end of the buffer about `center`. The caller takes
// `first` just before adding the shape and adds nothing else in between; if the text was clipped
// away, there is nothing to turn.
void RotateVertices(ImDrawList* draw_list, int first, ImVec2 center, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  for (int i = first; i < draw_list->VtxBuffer.Size; ++i) {
    ImVec2& p = draw_list->VtxBuffer[i].pos;
    const float dx = p.x - center.x;
    const float dy = p.y - center.y;
    p = ImVec2(center.x + dx * c - dy * s, center.y + dx * s + dy * c);
  }
}

// Step 9 of drawing an item: the icon at x, centred on the text line; returns its width.
float DrawIcon(StatusDrawContext& context, const StatusItem& item, const std::string& glyph, float x, float line_top,
               ImU32 text_color) {
  const float size = StatusIconSize(item, ImGui::GetFontSize());
  ImFont* font = ImGui::GetFont();
  const ImVec2 measured = font->CalcTextSizeA(size, FLT_MAX, 0.0f, glyph.data(), glyph.data() + glyph.size());
  const float line_mid = line_top + context.line_height * 0.5f;
  // Centres the measured line height; used when the font has no baked glyph for the icon.
  float top = line_top + (context.line_height - measured.y) * 0.5f;
  unsigned int codepoint = 0;
  ImTextCharFromUtf8(&codepoint, glyph.data(), glyph.data() + glyph.size());
  // Centres the glyph's visible box instead. With line_mid 11, Y0 2 and Y1 16 the top is 11 - 9 =
  // 2, so the icon covers 4 to 18.
  if (const ImFontGlyph* baked = BakedGlyph(size, codepoint)) top = line_mid - (baked->Y0 + baked->Y1) * 0.5f;
  ImVec4 color;
  const ImU32 icon_color = ParsedColor(item.icon_color, color) ? ImGui::GetColorU32(color) : text_color;
  ImDrawList* draw_list = context.draw_list;
  const int first = draw_list->VtxBuffer.Size;
  draw_list->AddText(font, size, ImVec2(x, top), icon_color, glyph.data(), glyph.data() + glyph.size());
  if (IsSpinningIcon(item.icon)) {
    // The angle comes from the clock, not from a frame count, so the speed does not depend on the
    // frame rate; a full turn takes 1.5 seconds.
    const float angle = static_cast<float>(ImGui::GetTime()) * kSpinRadiansPerSecond;
    RotateVertices(draw_list, first, ImVec2(x + measured.x * 0.5f, line_mid), angle);
    if (FrameScheduler* scheduler = context.registry->frame_scheduler)
      scheduler->AnimateFor("statusbar:spin", kSpinAnimationMs);
  }
  return measured.x;
}

// Step 10: the text rows of the item from x inside the item rectangle.
void DrawText(const StatusDrawContext& context, const StatusItem& item, float x, ImVec2 min, float rect_height,
              ImU32 text_color) {
  const float text_size = StatusTextSize(item, ImGui::GetFontSize());
  const std::vector<StatusRow> rows = BuildStatusRows(item);
  ImDrawList* draw_list = context.draw_list;
  // Rows are centred as a block, and each row within the widest one. Two rows of size 12 at scale
  // 1 make a block of 24 + 4 = 28; in a rectangle 34 high they start at 3 and 19. A block higher
  // than the rectangle sticks out equally above and below.
  if (rows.size() >= 2) {
    const float row_gap = 4.0f * context.registry->ui_scale;
    const float n = static_cast<float>(rows.size());
    const float block = n * text_size + (n - 1.0f) * row_gap;
    float widest = 0.0f;
    for (const StatusRow& row : rows) widest = std::max(widest, RowWidth(row, text_size));
    float top = min.y + (rect_height - block) * 0.5f;
    for (const StatusRow& row : rows) {
      DrawRow(draw_list, row, x + (widest - RowWidth(row, text_size)) * 0.5f, top, text_size, text_color);
      top += text_size + row_gap;
    }
    return;
  }
  const float top = SingleRowTop(min.y, rect_height, text_size);
  // A single row means there is no line feed, so the item's own segments can be drawn unsplit.
  // MeasureStatusItem makes the same choice.
  if (!item.segments.empty()) {
    DrawRow(draw_list, item.segments, x, top, text_size, text_color);
  } else if (!item.text.empty()) {
    draw_list->AddText(ImGui::GetFont(), text_size, ImVec2(x, top), text_color, item.text.data(),
                       item.text.data() + item.text.size());
  }
}

}  // namespace

// Continues the last row and starts a new one at each line feed. Adding "a\n\nb" to a row holding
// "x" gives the rows {x, a}, {} and {b}. Empty rows are kept and take up height, also after a
// trailing line feed, but empty pieces are not stored. Each piece keeps the colours of its
// segment.
void SplitSegmentLines(const StatusSegment& segment, std::vector<StatusRow>& rows) {
  if (rows.empty()) rows.emplace_back();
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = segment.text.find('\n', start);
    const std::size_t end = feed == std::string::npos ? segment.text.size() : feed;
    if (end > start) {
      StatusSegment piece = segment;
      piece.text = segment.text.substr(start, end - start);
      rows.back().push_back(std::move(piece));
    }
    if (feed == std::string::npos) break;
    rows.emplace_back();
    start = feed + 1;
  }
}

// Returns at least one row, even for an item without text. The plain text counts only when there
// are no segments.
std::vector<StatusRow> BuildStatusRows(const StatusItem& item) {
  std::vector<StatusRow> rows(1);
  if (item.segments.empty()) {
    if (!item.text.empty()) SplitSegmentLines(StatusSegment{item.text, "", ""}, rows);
    return rows;
  }
  for (const StatusSegment& segment : item.segments) SplitSegmentLines(segment, rows);
  return rows;
}

// Zero or a negative scale selects the default, which makes a font size of 12 an icon size of
// about 14. The result is capped at ImGui's largest font size.
float StatusIconSize(const StatusItem& item, float font_size) {
  const float size = font_size * (item.icon_scale > 0.0f ? item.icon_scale : kDefaultIconScale);
  return std::min(size, IMGUI_FONT_SIZE_MAX);
}

float StatusTextSize(const StatusItem& item, float font_size) {
  const float size = item.text_scale > 0.0f ? font_size * item.text_scale : font_size;
  return std::min(size, IMGUI_FONT_SIZE_MAX);
}

// The name must be longer than the suffix, so something is left to look up once ResolveStatusIcon
// has cut it off.
bool IsSpinningIcon(const std::string& icon) {
  return icon.size() > kSpinSuffixSize && icon.compare(icon.size() - kSpinSuffixSize, kSpinSuffixSize, kSpinSuffix) == 0;
}

// An empty result means no icon: measuring adds no width or gap for it, and drawing skips it.
std::string ResolveStatusIcon(const IconFont* icon_font, const StatusItem& item) {
  if (!icon_font || item.icon.empty()) return {};
  if (IsSpinningIcon(item.icon)) return icon_font->Glyph(item.icon.substr(0, item.icon.size() - kSpinSuffixSize));
  return icon_font->Glyph(item.icon);
}

// The gap counts only between an icon and text. With an icon of 14, a gap of 4 and text of 40 the
// width is 58; the icon alone gives 14. The item's padding is not included.
float MeasureStatusItem(const StatusDrawContext& context, const StatusItem& item) {
  const float font_size = ImGui::GetFontSize();
  const std::string glyph = ResolveStatusIcon(context.registry->icon_font, item);
  const float icon_width = TextWidth(glyph, StatusIconSize(item, font_size));
  const float lead = icon_width > 0.0f ? icon_width + context.gap : 0.0f;
  const float text_size = StatusTextSize(item, font_size);
  const std::vector<StatusRow> rows = BuildStatusRows(item);
  if (rows.size() >= 2) {
    float widest = 0.0f;
    for (const StatusRow& row : rows) widest = std::max(widest, RowWidth(row, text_size));
    return lead + widest;
  }
  if (!item.segments.empty()) return lead + RowWidth(item.segments, text_size);
  if (!item.text.empty()) return lead + TextWidth(item.text, text_size);
  return icon_width;
}

// A box sets a minimum width, not a fixed one. Content of 58 with padding 6 needs 70; a box_width
// of 80 at scale 1 widens that to 80, while 60 leaves it at 70. A width in font sizes takes
// precedence over box_width.
float StatusSlotWidth(const StatusDrawContext& context, const StatusItem& item) {
  const float slot = 2.0f * context.padding + MeasureStatusItem(context, item);
  if (!item.box) return slot;
  const float box = item.box_width_em > 0.0f ? item.box_width_em * ImGui::GetFontSize()
                                             : item.box_width * context.registry->ui_scale;
  return std::max(slot, box);
}

void RenderStatusItem(StatusDrawContext& context, const StatusItem& item) {
  PanelRegistry& registry = *context.registry;
  const bool edge = item.placement == "edge";
  ImGui::PushID(item.id.c_str());
  const bool has_flyout = item.flyout.valid();
  const bool flyout_open = has_flyout && ImGui::IsPopupOpen(kFlyoutPopup);

  const float content = MeasureStatusItem(context, item);
  // An edge item fills the region its caller set up, so its cell must already be in place as the
  // content region.
  const ImVec2 area = edge ? ImGui::GetContentRegionAvail() : ImVec2(StatusSlotWidth(context, item), context.bar_size.y);
  bool clicked = false;
  if (has_flyout) {
    // ImGui refuses an empty button; a collapsed cell still gets a one-pixel one.
    clicked = ImGui::InvisibleButton("##status-action", ImVec2(std::max(area.x, 1.0f), std::max(area.y, 1.0f)));
  } else {
    ImGui::Dummy(ImVec2(std::max(area.x, 0.0f), std::max(area.y, 0.0f)));
  }
  // Kept now because the render callback may submit items of its own, after which ImGui's last
  // item is no longer this one. The flyout is placed by these corners.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  ImDrawList* draw_list = context.draw_list;

  if (item.box) {
    draw_list->AddRectFilled(min, max, ImGui::GetColorU32(hovered || flyout_open ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg));
  } else if (has_flyout && (hovered || flyout_open)) {
    draw_list->AddRectFilled(min, max, ImGui::GetColorU32(active || flyout_open ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered));
  }
  if (hovered && !item.title.empty() && !flyout_open) ShowTooltip("%s", item.title.c_str());

  const float rect_height = max.y - min.y;
  const float line_top = min.y + std::max(0.0f, (rect_height - context.line_height) * 0.5f);
  // Edge content is centred, but content wider than the cell starts at its left side instead of
  // before it.
  float x = edge ? min.x + std::max(0.0f, (area.x - content) * 0.5f) : min.x + context.padding;
  const ImU32 text_color = ImGui::GetColorU32(item.box ? ImGuiCol_TextDisabled : ImGuiCol_Text);
  const std::string glyph = ResolveStatusIcon(registry.icon_font, item);
  if (!glyph.empty()) x += DrawIcon(context, item, glyph, x, line_top, text_color) + context.gap;
  DrawText(context, item, x, min, rect_height, text_color);
  // The ID scope is closed while the render callback runs, so the item's ID is not on the stack
  // for the callback. Pushing the same ID again afterwards makes kFlyoutPopup name the same popup
  // as in the check at the top.
  ImGui::PopID();

  if (item.render.valid() && context.lua)
    registry.guard.Run(*context.lua, item.render, item.id, "statusbar:" + item.id + ":" + item.title);

  ImGui::PushID(item.id.c_str());
  if (has_flyout) {
    // The press that closes a flyout comes before the click is reported on release. The id stays
    // in open_flyouts until the mouse button is up, so that click does not reopen the flyout. An
    // explicit request opens it regardless.
    if ((clicked && registry.open_flyouts.count(item.id) == 0) || item.flyout_requested) ImGui::OpenPopup(kFlyoutPopup);
    // `item` may be a copy, so the request is cleared in the registry's own record; otherwise it
    // would open the flyout again on every frame.
    for (StatusItem& record : registry.status_items) {
      if (record.id == item.id) record.flyout_requested = false;
    }
    if (context.lua) RenderStatusFlyout(registry, *context.lua, item, min, max);
    if (ImGui::IsPopupOpen(kFlyoutPopup))
      registry.open_flyouts.insert(item.id);
    else if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
      registry.open_flyouts.erase(item.id);
  }
  ImGui::PopID();
}

// Must run in the same ID scope in which the popup was opened. The width is taken from
// flyout_width_em, else the scaled flyout_width, else 24 font sizes, which is 288 at a font size
// of 12.
void RenderStatusFlyout(PanelRegistry& registry, LuaState& lua, const StatusItem& item, ImVec2 item_min,
                        ImVec2 item_max) {
  const float s = registry.ui_scale;
  const float font_size = ImGui::GetFontSize();
  const float width = item.flyout_width_em > 0.0f ? item.flyout_width_em * font_size
                      : item.flyout_width > 0.0f  ? item.flyout_width * s
                                                  : 24.0f * font_size;
  const float margin = 4.0f * s;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 work_pos = viewport->WorkPos;
  const ImVec2 work_size = viewport->WorkSize;

  // Right items line up with the flyout's right edge, others with its left edge. y is the flyout's
  // bottom, as the pivot (0, 1) below requires.
  float x = item.side == "right" ? item_max.x - width : item_min.x;
  float y = item_min.y - margin;
  // Inside the overflow popup the flyout goes to its left, with the bottoms level. With the popup
  // at 900, a width of 288 and a margin of 4, x is 608. If that would pass the left end of the
  // work area, the flyout goes above the popup instead.
  if (registry.in_overflow_popup) {
    x = registry.overflow_rect.min.x - margin - width;
    y = registry.overflow_rect.max.y;
    if (work_pos.x + margin > x) {
      x = registry.overflow_rect.max.x - width;
      y = registry.overflow_rect.min.y - margin;
    }
  }
  const float lowest = work_pos.x + margin;
  // The upper bound is raised to `lowest` because std::clamp needs ordered bounds. A flyout too
  // wide for the work area thus starts at the left margin.
  x = std::clamp(x, lowest, std::max(lowest, work_pos.x + work_size.x - width - margin));

  ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
  // The width is fixed, and the height may grow only up to the top of the work area less the
  // margin: y 770 with the work area at 0 and margin 4 allows 766.
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, std::max(1.0f, y - work_pos.y - margin)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f * s, 8.0f * s));
  const bool open = ImGui::BeginPopup(kFlyoutPopup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  // ImGui wants EndPopup only after a BeginPopup that returned true.
  if (!open) return;
  registry.guard.Run(lua, item.flyout, item.id + ":flyout", "statusbar-flyout:" + item.id);
  ImGui::EndPopup();
}

}  // namespace drelk
