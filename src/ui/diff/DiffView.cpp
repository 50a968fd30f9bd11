/*
 * Draws a parsed diff as a scrolling listing with an overview strip beside it, and turns mouse and
 * key input into a row selection and scroll offsets. Update fills lines_ and clears the view state
 * when its inputs change; Render then draws the rows, handles input inside the child window and
 * draws the strip after that window has ended. The two halves meet in pending_scroll_y_: the strip
 * stores a wanted offset there and the next Render hands it to the child window. Selection is a
 * pair of row indices into lines_, so it holds only until the next rebuild.
 */
#include "ui/diff/DiffView.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cmath>

#include "imgui_internal.h"
#include "code/Lexer.h"
#include "code/TokenClasses.h"
#include "ui/layout/MenuWidgets.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

// Fills both the listing's child window and the overview strip, so the two share one background.
constexpr std::size_t kBackgroundEntry = 12;

// An index past the end falls back to entry 0 and an empty palette to white: asking a 10-entry
// palette for entry 12 gives entry 0.
ImU32 PaletteColor(std::span<const ImU32> palette, std::size_t index) {
  if (index < palette.size()) return palette[index];
  return palette.empty() ? IM_COL32_WHITE : palette[0];
}

// Goes from class number to name to palette index; a name without an index takes entry 0. A
// negative index would become a huge size_t in the cast, which PaletteColor also turns into entry
// 0.
ImU32 SpanColor(std::span<const ImU32> palette, int32_t semantic_class) {
  const int32_t index = LookupTokenClass(TokenKindName(semantic_class)).value_or(0);
  return PaletteColor(palette, static_cast<std::size_t>(index));
}

// Counts divisions by ten: 1000 goes 100, 10, 1 and gives 4. Zero gives 1, so the number columns
// keep a width even when no line is numbered.
int DecimalDigits(int32_t value) {
  int digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// The context menu of the listing, in the workbench menu look (its own padding and spacing,
// which the listing's zero values would otherwise hide). True when "Copy patch" was chosen.
bool CopyPatchContextMenu() {
  float unit = 1.0f;
  PushMenuStyle(unit);
  const ImVec2 work = ImGui::GetCurrentWindow()->Viewport->WorkSize;
  // The minimum width is rounded to a whole pixel and held to the work area, so it can't exceed
  // the maximum: with unit 1.25 it is 200, or 150 in a work area 150 wide. The constraint applies
  // to the next window, so it has to come before the popup begins.
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(std::trunc(160.0f * unit + 0.5f), work.x), 0.0f), work);
  bool chosen = false;
  if (ImGui::BeginPopupContextWindow("copy", ImGuiPopupFlags_MouseButtonRight)) {
    chosen = WorkbenchMenuItem("Copy patch", nullptr, false, true, nullptr);
    ImGui::EndPopup();
  }
  // Runs whether or not the popup is open, to balance PushMenuStyle; EndPopup belongs only to a
  // popup that did begin.
  PopMenuStyle();
  return chosen;
}

}  // namespace

// The caller must change the key or the revision whenever the tokenizer would give other spans,
// including when it first becomes available, or the old spans stay. A new revision alone also
// drops the selection and scrolls back to the top.
void DiffView::Update(const std::string& text, const std::string& language_key, const DiffTokenizer* language,
                      uint64_t language_revision) {
  if (text == text_ && language_key == language_key_ && language_revision == language_revision_) return;
  text_ = text;
  language_key_ = language_key;
  language_revision_ = language_revision;
  lines_ = ParseUnifiedDiff(text_);
  // Row indices and a pending offset refer to the old lines, so both are dropped. The scroll reset
  // is only noted here, because scrolling can be set only inside the child window that Render
  // begins.
  selection_anchor_ = selection_end_ = -1;
  reset_scroll_ = true;
  pending_scroll_y_ = -1.0f;
  max_line_length_ = 1;
  // Measured in bytes, so a line with multi-byte characters makes the scroll width larger than the
  // text, not smaller.
  for (const DiffLine& line : lines_) max_line_length_ = std::max<uint64_t>(max_line_length_, line.text.size());
  // Tests the pointer and also the function it points to, since calling an empty std::function
  // throws.
  if (language && *language) HighlightDiffLines(lines_, *language);
}

// The anchor lies below the end after an upward drag, so the bounds are ordered first; -1 in
// either means no selection.
bool DiffView::RowSelected(int32_t row) const {
  if (selection_anchor_ < 0 || selection_end_ < 0) return false;
  return row >= std::min(selection_anchor_, selection_end_) && row <= std::max(selection_anchor_, selection_end_);
}

// Copies display text, without the signs of numbered lines, and ends every row with a newline.
// lines_ must not be empty: last would be -1 and std::clamp needs its lower bound not above its
// upper one. The Ctrl+C branch checks the count before calling.
std::string DiffView::SelectedText() const {
  std::string out;
  const int32_t last = static_cast<int32_t>(lines_.size()) - 1;
  const int32_t lo = std::clamp(std::min(selection_anchor_, selection_end_), 0, last);
  const int32_t hi = std::clamp(std::max(selection_anchor_, selection_end_), 0, last);
  for (int32_t i = lo; i <= hi; ++i) {
    out += lines_[static_cast<std::size_t>(i)].text;
    out += '\n';
  }
  return out;
}

void DiffView::Render(ImVec2 size, const DiffViewOptions& options, std::span<const ImU32> palette,
                      std::span<ImFont* const> fonts) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float char_width = ImGui::CalcTextSize("M").x;
  // A fifth of the width, at least 12 pixels, capped by the option: with the default 80, a view
  // 300 wide gets 60 and one 1000 wide gets 80.
  const float overview_width = std::min(std::max(0.2f * size.x, 12.0f), options.overview_width);
  const float height = std::max(size.y, 1.0f);
  const float code_width = std::max(size.x - overview_width, 1.0f);
  int32_t largest = 0;
  for (const DiffLine& line : lines_) largest = std::max({largest, line.old_line, line.new_line});
  const int digits = DecimalDigits(largest);
  // Room in columns for two numbers, the sign and the gaps. With 3 digits it is 11 columns: the
  // numbers end at 3.5 and 7.5, the sign starts at 8.5 and the code at 11.
  const float gutter = static_cast<float>(2 * digits + 5) * char_width;
  const float row_height = std::round(ImGui::GetFontSize() / 1.33f * 1.35f) * options.line_height;
  const float line_count = static_cast<float>(lines_.size());

  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, PaletteColor(palette, kBackgroundEntry));
  // Rows are painted through the draw list, which doesn't widen the window's content, so the
  // scroll range has to be stated here.
  ImGui::SetNextWindowContentSize(
      ImVec2(static_cast<float>(max_line_length_) * char_width + gutter + char_width, line_count * row_height));
  const bool visible =
      ImGui::BeginChild("code", ImVec2(code_width, height), ImGuiChildFlags_None, ImGuiWindowFlags_HorizontalScrollbar);
  // The reset comes before the pending offset, so a pending offset wins. ImGui applies a scroll
  // target when the window next begins, so scroll_y below still holds the offset this frame is
  // drawn with.
  if (reset_scroll_) {
    ImGui::SetScrollY(0.0f);
    ImGui::SetScrollX(0.0f);
    reset_scroll_ = false;
  }
  if (pending_scroll_y_ >= 0.0f) {
    ImGui::SetScrollY(pending_scroll_y_);
    pending_scroll_y_ = -1.0f;
  }
  const float scroll_y = ImGui::GetScrollY();
  const float visible_height = ImGui::GetWindowHeight() - style.ScrollbarSize;
  if (visible) {
    // The cursor position already has the scroll subtracted, so row i lies at origin.y + i *
    // row_height whatever the scroll; x0 adds the sideways scroll back.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x0 = origin.x + ImGui::GetScrollX();  // the gutter stays put when scrolled sideways
    const float right = x0 + code_width - style.ScrollbarSize;
    RenderRows(origin, x0, right, gutter, row_height, char_width, digits, options, palette, fonts);
    HandleMouseAndKeys(origin, row_height);
    // Copies the diff as it was given to Update, signs and tabs included, unlike Ctrl+C, which
    // copies display text.
    if (CopyPatchContextMenu()) ImGui::SetClipboardText(text_.c_str());
  }
  // ImGui needs EndChild even when BeginChild returned false, so it stands outside the visible
  // test.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);

  RenderOverview(start, code_width, overview_width, height, row_height, visible_height, scroll_y, options, palette);
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + height));
}

void DiffView::RenderRows(ImVec2 origin, float x0, float right, float gutter, float row_height, float char_width,
                          int digits, const DiffViewOptions& options, std::span<const ImU32> palette,
                          std::span<ImFont* const> fonts) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();
  const float font_size = ImGui::GetFontSize();
  const float text_offset = std::floor((row_height - font_size) * 0.5f);
  const float d = static_cast<float>(digits);

  // Aligns right by assuming every digit is char_width wide. The buffer holds the longest int32_t,
  // 11 characters, and its terminator.
  auto draw_number = [&](int32_t number, float right_edge, float y) {
    char buffer[16];
    const int n = std::snprintf(buffer, sizeof buffer, "%d", number);
    draw->AddText(font, font_size, ImVec2(right_edge - static_cast<float>(n) * char_width, y), options.muted, buffer,
                  buffer + n);
  };
  // Draws [begin, end) of the line at the pen and advances it by the measured width.
  auto draw_piece = [&](float& pen, float y, const std::string& text, std::size_t begin, std::size_t end,
                        ImFont* piece_font, ImU32 color) {
    if (end <= begin) return;
    const char* b = text.data() + begin;
    const char* e = text.data() + end;
    draw->AddText(piece_font, font_size, ImVec2(pen, y), color, b, e);
    // The pen moves by the measured width, since class fonts can differ in width and bytes aren't
    // columns in UTF-8 text.
    pen += piece_font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, b, e).x;
  };

  // Only rows in view are submitted, which relies on every row having the same height.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(lines_.size()), row_height);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const DiffLine& line = lines_[static_cast<std::size_t>(i)];
      const float y = origin.y + static_cast<float>(i) * row_height;
      const float text_y = y + text_offset;

      // Later tests win, so a selected row shows the selection colour in place of its added or
      // removed one.
      ImU32 background = 0;
      if (line.kind == DiffLineKind::Removed) background = options.removed_bg;
      if (line.kind == DiffLineKind::Added) background = options.added_bg;
      if (RowSelected(i)) background = options.selection;
      if (background != 0) draw->AddRectFilled(ImVec2(x0, y), ImVec2(right, y + row_height), background);

      draw->PushClipRect(ImVec2(x0, y), ImVec2(std::min(x0 + gutter, right), y + row_height), true);
      if (line.old_line != 0) draw_number(line.old_line, x0 + (d + 0.5f) * char_width, text_y);
      if (line.new_line != 0) draw_number(line.new_line, x0 + (2 * d + 1.5f) * char_width, text_y);
      const char* sign = " ";
      ImU32 sign_color = options.muted;
      if (line.kind == DiffLineKind::Added) sign = "+", sign_color = options.added;
      if (line.kind == DiffLineKind::Removed) sign = "-", sign_color = options.removed;
      draw->AddText(font, font_size, ImVec2(x0 + (2 * d + 2.5f) * char_width, text_y), sign_color, sign, sign + 1);
      draw->PopClipRect();

      if (x0 + gutter < right) {
        draw->PushClipRect(ImVec2(x0 + gutter, y), ImVec2(right, y + row_height), true);
        const bool numbered = line.old_line != 0 || line.new_line != 0;
        const ImU32 base = numbered ? PaletteColor(palette, 0) : options.muted;
        // The pen starts from the scrolled origin while the clip starts at the fixed x0 + gutter,
        // so code scrolled sideways disappears at the gutter's edge.
        float pen = origin.x + gutter;
        std::size_t at = 0;
        const std::size_t length = line.text.size();
        // `at` is the first byte not yet drawn. Gaps between spans get the base colour, and an
        // overlapping span starts where the last one ended: with 10 bytes and spans [2,5) and
        // [4,8), the pieces are [0,2) base, [2,5), [5,8) and [8,10) base.
        for (const HighlightSpan& span : line.spans) {
          const std::size_t span_end = static_cast<std::size_t>(std::min<uint64_t>(span.end, length));
          if (span_end <= at) continue;
          const std::size_t span_begin = std::max(static_cast<std::size_t>(span.begin), at);
          draw_piece(pen, text_y, line.text, at, span_begin, font, base);
          ImFont* class_font = nullptr;
          if (span.semantic_class >= 0 && static_cast<std::size_t>(span.semantic_class) < fonts.size())
            class_font = fonts[static_cast<std::size_t>(span.semantic_class)];
          draw_piece(pen, text_y, line.text, span_begin, span_end, class_font ? class_font : font,
                     SpanColor(palette, span.semantic_class));
          at = span_end;
        }
        draw_piece(pen, text_y, line.text, at, length, font, base);
        draw->PopClipRect();
      }
      // Takes up the row's height in the layout; with item spacing at zero, the cursor advances by
      // just row_height, in step with the computed y.
      ImGui::Dummy(ImVec2(1.0f, row_height));
    }
  }
}

void DiffView::HandleMouseAndKeys(ImVec2 origin, float row_height) {
  const ImGuiIO& io = ImGui::GetIO();
  const int32_t count = static_cast<int32_t>(lines_.size());
  if (ImGui::IsWindowHovered() && count > 0) {
    // With rows of 20 pixels, a pointer 45 below the origin is on row 2. Clamping comes before the
    // integer cast, so a click below the last row picks the last row.
    const float offset = std::floor((io.MousePos.y - origin.y) / row_height);
    const int32_t row = static_cast<int32_t>(std::clamp(offset, 0.0f, static_cast<float>(count - 1)));
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      // Shift keeps an existing anchor and moves only the end; a plain click starts a new
      // selection.
      if (!(io.KeyShift && selection_anchor_ >= 0)) selection_anchor_ = row;
      selection_end_ = row;
      // Focus makes the Ctrl+A and Ctrl+C tests below apply to this listing.
      ImGui::SetWindowFocus();
    } else if (ImGui::IsMouseDragging(ImGuiMouseButton_Left) && selection_anchor_ >= 0) {
      selection_end_ = row;
    }
  }
  if (!ImGui::IsWindowFocused() || !io.KeyCtrl) return;
  if (ImGui::IsKeyPressed(ImGuiKey_A, true) && count > 0) {
    selection_anchor_ = 0;
    selection_end_ = count - 1;
  }
  if (ImGui::IsKeyPressed(ImGuiKey_C, true) && selection_anchor_ >= 0 && count > 0)
    ImGui::SetClipboardText(SelectedText().c_str());
}

void DiffView::RenderOverview(ImVec2 start, float code_width, float overview_width, float height, float row_height,
                              float visible_height, float scroll_y, const DiffViewOptions& options,
                              std::span<const ImU32> palette) {
  const float ox = start.x + code_width, oy = start.y;
  ImGui::SetCursorScreenPos(ImVec2(ox, oy));
  ImGui::InvisibleButton("overview", ImVec2(overview_width, height));
  const bool active = ImGui::IsItemActive();
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();

  const float view = std::max(visible_height, 1.0f);
  const float content = std::max(static_cast<float>(lines_.size()) * row_height, view);
  // 100 rows of 20 pixels make content 2000 and a strip of 200 pixels, so scale is 0.1. The floor
  // of 1 on view keeps content, and with it the divisor, above zero.
  const float strip = std::min(2.0f * content / row_height, height);  // at most two pixels a row
  const float scale = strip / content;
  draw->AddRectFilled(ImVec2(ox, oy), ImVec2(ox + overview_width, oy + height), PaletteColor(palette, kBackgroundEntry));

  const std::size_t count = lines_.size();
  const int rows = std::max(static_cast<int>(strip), 1);
  const float per_pixel = row_height * scale;
  // Each pixel row sums up the diff rows it touches. With 1000 rows of 20 pixels on a 500 pixel
  // strip, per_pixel is 0.5 and pixel 10 covers rows 20 to 22.
  for (int j = 0; j < rows; ++j) {
    const std::size_t first = static_cast<std::size_t>(static_cast<float>(j) / per_pixel);
    const std::size_t last = std::min(static_cast<std::size_t>(static_cast<float>(j + 1) / per_pixel) + 1, count);
    if (first >= last) continue;
    ImU32 color = options.muted;
    std::size_t longest = 0;
    for (std::size_t i = first; i < last; ++i) {
      // The last changed row in the range sets the colour; context rows never overwrite it.
      if (lines_[i].kind == DiffLineKind::Added) color = options.added;
      if (lines_[i].kind == DiffLineKind::Removed) color = options.removed;
      longest = std::max(longest, lines_[i].text.size());
    }
    // Marks are 0.6 pixels a byte and stop 4 short of the right edge: 50 bytes give 30 pixels.
    const float mark_end = ox + std::min(static_cast<float>(longest) * 0.6f + 4.0f, overview_width - 4.0f);
    const float y = oy + static_cast<float>(j);
    draw->AddRectFilled(ImVec2(ox + 4.0f, y), ImVec2(mark_end, y + 1.0f), color);
  }

  const float box = std::min(std::max(view * scale, 8.0f), strip);
  // With a 400 pixel view at scale 0.1 the box is 40 high, and at the last offset, 1600, its top
  // is 160, so it ends with the 200 pixel strip. The limit matters when the box was raised to its
  // 8 pixel minimum.
  const float top = std::min(scroll_y * scale, strip - box);
  draw->AddRectFilled(ImVec2(ox, oy + top), ImVec2(ox + overview_width, oy + top + box), options.selection);
  draw->AddRect(ImVec2(ox, oy + top), ImVec2(ox + overview_width, oy + top + box), options.muted, 0.0f, 0, 1.0f);

  const float max_scroll = std::max(content - view, 0.0f);
  const ImGuiIO& io = ImGui::GetIO();
  // Centres the box on the pointer: 120 pixels down the strip gives (120 - 20) / 0.1 = 1000. The
  // button stays active while held, so a drag goes on outside the strip.
  if (active && ImGui::IsMouseDown(ImGuiMouseButton_Left))
    pending_scroll_y_ = std::clamp((io.MousePos.y - oy - box / 2.0f) / scale, 0.0f, max_scroll);
  // One wheel step moves five rows; a positive wheel value scrolls towards the top.
  if (hovered && io.MouseWheel != 0.0f)
    pending_scroll_y_ = std::clamp(scroll_y - 5.0f * row_height * io.MouseWheel, 0.0f, max_scroll);
}

}  // namespace drelk
