// The widget's frame: the frame entry, drawing of the visible rows (gutter, selection, caret,
// coloured runs, overlays, white-space marks, folds), the hover tooltip, the input-method
// text, the scroll area, and scrolling the caret into view.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "ui/codeedit/CodeEditor.h"
#include "ui/codeedit/LineTables.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/InputMethod.h"

namespace drelk {
namespace {

// A negative value would wrap to a huge index, so a line or byte number has to be range-checked
// before it comes here.
std::size_t Index(int32_t value) { return static_cast<std::size_t>(value); }

// The blink timer in DrawRow falls back to this wall clock when clock_ms is not set.
uint64_t SystemMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Measures in the font and size ImGui has current at the call, without wrapping; a null end means
// text up to its terminating zero.
float TextWidth(const char* begin, const char* end = nullptr) {
  return ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, -1.0f, begin, end).x;
}

// Bytes of the character starting at `i`, cut at the line end.
int32_t SequenceAt(const Line& line, int32_t i) {
  // Never less than 1, so loops that step by it always advance. A three-byte lead at index 9 of a
  // ten-byte line gives min(3, 1) = 1. The index must lie inside the line.
  return std::max(1, std::min(Utf8SeqLength(line[Index(i)].code_unit), static_cast<int32_t>(line.size()) - i));
}

// Gives the plain glyph width; tabs go through TabAdvance instead, because their width depends on
// where they start.
float CharWidth(const Line& line, int32_t i) {
  char bytes[8];
  // The cap keeps the copy inside the eight-byte buffer whatever length the lead byte announces.
  const int32_t n = std::min(SequenceAt(line, i), 6);
  for (int32_t k = 0; k < n; ++k) bytes[k] = static_cast<char>(line[Index(i + k)].code_unit);
  return TextWidth(bytes, bytes + n);
}

// Distance from `x` to the next tab stop.
float TabAdvance(float x, int32_t tab_size) {
  const float stop = static_cast<float>(tab_size) * TextWidth(" ");
  if (stop <= 0.0f) return 0.0f;
  // The added pixel makes an x that lies just short of a stop count as being on it. With stops
  // every 32 px, x = 10 gives 22, x = 32 gives a full 32, and x = 31.5 gives 32.5 rather than a
  // sliver of half a pixel.
  return (std::floor((x + 1.0f) / stop) + 1.0f) * stop - x;
}

}  // namespace

// Runs one frame in a fixed order: measure, take input, bring folds and rows up to date with the
// edited text, advance the colouring, then draw. Drawing maps rows to lines, so the row table has
// to be settled before DrawContent.
void CodeEditor::Draw(const char* title, float width, float height, bool border) {
  in_render = true;
  // These flags describe a single frame. They are cleared before input is handled, so the owner
  // has to read them after this call and before the next one.
  text_changed = false;
  cursor_moved = false;
  context_menu_requested = false;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[12]);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  bool open = true;
  // Without a child window the editor draws into the caller's current window, and open stays true.
  if (!no_child_window)
    open = ImGui::BeginChild(title, ImVec2(width, height), border ? ImGuiChildFlags_Borders : ImGuiChildFlags_None,
                             ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoMove);
  if (open) {
    // The key and mouse handling measure rows with the line height.
    const float size = ImGui::GetFontSize();
    char_advance[0] = TextWidth("#");
    // The rounding comes before line_spacing: size 16 gives round(16.24) = 16, and a spacing of
    // 1.2 then makes 19.2, so row heights may be fractional.
    char_advance[1] = std::round(size / 1.33f * 1.35f) * line_spacing;
    // Remembered locally so that the push and the pop stay paired even if handle_keyboard changes
    // during the frame.
    bool pushedTabStop = false;
    if (handle_keyboard) {
      ProcessKeys();
      ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop, false);
      pushedTabStop = true;
    }
    if (handle_mouse) ProcessMouse();
    // Every change bumps the revision, so the regions are asked for once per revision (none
    // when the owner has set them for this one already).
    const auto revision = static_cast<int64_t>(text_revision);
    if (fold_provider && fold_revision != revision) {
      // Stored before the provider is asked, so an answer without regions also counts and the
      // question is not repeated until the text changes.
      fold_revision = revision;
      const FoldRegionSource source = fold_provider();
      static const std::map<int32_t, int32_t> kNone;
      // A null answer is passed on as an empty map, which is static so that the reference outlives
      // this call.
      SetFoldRegions(source.regions ? *source.regions : kNone, source.generation);
    } else if (!fold_provider && text_changed) {
      // Regions are keyed by line number, so after an edit nobody can vouch for them without a
      // provider. Dropping the folded starts as well requires new rows, or the lines they hid
      // would stay hidden.
      fold_regions.clear();
      if (!folded_starts.empty()) {
        folded_starts.clear();
        RebuildVisibleLines();
      }
    }
    if (visible_lines.empty())
      RebuildVisibleLines();
    else
      AlignUnfoldedRows();
    ColouringFrame();
    if (ColouringPending() && colouring_enabled) colouring_pending_frame = ImGui::GetFrameCount();
    DrawContent();
    if (pushedTabStop) ImGui::PopItemFlag();
  }
  // ImGui wants EndChild even when BeginChild returned false, hence its place outside the open
  // branch.
  if (!no_child_window) ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  in_render = false;
}

// Works out the visible rows, paints them in layers, then handles hover, input method and scroll
// area. Steps that turn screen points into text positions have to come before the Dummy, which
// moves the layout cursor they measure from.
void CodeEditor::DrawContent() {
  const float size = ImGui::GetFontSize();
  char_advance[0] = TextWidth("#");
  char_advance[1] = std::round(size / 1.33f * 1.35f) * line_spacing;
  const float lineHeight = char_advance[1];
  const float alpha = ImGui::GetStyle().Alpha;
  // Starts from palette_base each frame, so the style's alpha is applied once and does not build
  // up. An alpha byte of 255 at style alpha 0.5 becomes lround(127.5) = 128; the cap at 255 keeps
  // larger products out of the neighbouring byte.
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const uint32_t c = palette_base[i];
    const auto a = static_cast<uint32_t>(std::lround(static_cast<float>(c >> 24) * alpha));
    palette[i] = (c & 0x00FFFFFFu) | (std::min(a, 255u) << 24);
  }
  if (scroll_to_top_pending) {
    scroll_to_top_pending = false;
    // ImGui applies a requested scroll when the window next begins, so this frame is still drawn
    // at the old offset read below.
    ImGui::SetScrollY(0.0f);
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The layout cursor already includes the scroll offset: row r is at origin.y + r * lineHeight,
  // and anything pinned to the left edge must add the horizontal scroll back.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float scrollY = ImGui::GetScrollY();
  const ImVec2 inner = window->InnerRect.GetSize();
  const float contentWidth = std::max(0.0f, inner.x - 2.0f * window->WindowPadding.x);
  const float contentHeight = std::max(0.0f, inner.y - 2.0f * window->WindowPadding.y);
  // With no row table, rows and lines are taken to correspond one to one.
  const int32_t rows = visible_lines.empty() ? LineCount() : static_cast<int32_t>(visible_lines.size());
  int32_t first = 0;
  int32_t last = 0;
  if (lineHeight > 0.0f) {
    first = static_cast<int32_t>(std::floor(scrollY / lineHeight));
    // The extra row covers a partly visible one at the bottom. With 20 px rows, scrollY 50, a
    // content height of 200 and 100 rows, first is 2 and last is min(2 + 10 + 1, 99) = 13. When
    // the view is scrolled past the end, first exceeds last and the row loops do nothing.
    last = std::max(0, std::min(first + static_cast<int32_t>(std::ceil(contentHeight / lineHeight)) + 1, rows - 1));
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, " %d ", LineCount());
  // The gutter is sized for the largest line number, so the text moves right when the count gains
  // a digit, as from 99 to 100 lines.
  text_start = static_cast<float>(left_margin) + TextWidth(digits) + 16.0f;
  RefreshWidthCache();

  ImDrawList* drawList = ImGui::GetWindowDrawList();
  if (!lines.empty() && lineHeight > 0.0f) {
    // The gutter stays at the left edge when the text scrolls sideways; the text is clipped
    // at the gutter's right edge so that nothing scrolled past it shows under the numbers.
    const float gutterRight = origin.x + ImGui::GetScrollX() + text_start;
    const int32_t end = std::min(last + 1, rows);
    // Band, text and gutter are three passes over the same rows; each row's line is looked up once.
    drawn_row_lines.clear();
    for (int32_t row = first; row < end; ++row) drawn_row_lines.push_back(LineOfRow(row));
    const auto lineAt = [&](int32_t row) { return drawn_row_lines[Index(row - first)]; };
    const int32_t caretLine = CursorPos().line;
    // The band is left out while there is a selection. It is painted before the text so that the
    // glyphs lie on top.
    if (!HasSelection()) {
      for (int32_t row = first; row < end; ++row)
        if (lineAt(row) == caretLine) DrawRowBand(drawList, row, origin.x, origin.y, contentWidth);
    }
    drawList->PushClipRect(ImVec2(gutterRight, drawList->GetClipRectMin().y), drawList->GetClipRectMax(), true);
    for (int32_t row = first; row < end; ++row) DrawRow(drawList, row, lineAt(row), origin.x, origin.y);
    drawList->PopClipRect();
    for (int32_t row = first; row < end; ++row) DrawGutter(drawList, row, lineAt(row), origin.x, origin.y);
  }

  // Needs this frame's text_start and char_advance, so it cannot move above their computation.
  HoverStep(origin.x, origin.y);

  // Input method: where a preedit would show, and the preedit itself when there is one.
  if (ImGui::IsWindowFocused()) {
    text_input_wanted = !read_only;
    if (!read_only) {
      ClaimImeForFrame(true);
      const TextPos caret = CursorPos();
      const float ix = origin.x + text_start + PosToX(caret) - 1.0f;
      const float iy = origin.y + static_cast<float>(RowOfLine(caret.line)) * lineHeight;
      ImGuiPlatformImeData ime;
      ime.WantVisible = true;
      ime.WantTextInput = true;
      ime.ViewportId = ImGui::GetMainViewport()->ID;
      ime.InputPos = ImVec2(ix, iy);
      ime.InputLineHeight = lineHeight;
      // ImGui hands this to the platform at the end of the frame, which lets the system place its
      // candidate window at the caret although no ImGui text field is active.
      ImGui::GetCurrentContext()->PlatformImeData = ime;
      if (!ime_preedit.empty()) {
        const float w = TextWidth(ime_preedit.c_str());
        // The preedit is not part of the document: it is painted over the text at the caret on a
        // filled background, and the text behind it does not move.
        drawList->AddRectFilled(ImVec2(ix, iy), ImVec2(ix + w, iy + lineHeight), palette[12]);
        drawList->AddText(ImVec2(ix, iy + std::floor((lineHeight - size) / 2.0f)), palette[0], ime_preedit.c_str());
        drawList->AddLine(ImVec2(ix, iy + lineHeight - 1.0f), ImVec2(ix + w, iy + lineHeight - 1.0f), palette[13]);
      }
    }
  } else {
    text_input_wanted = false;
  }

  float areaWidth = text_start + max_line_width;
  // The spare five advances are added only when the text is already too wide, so a document that
  // fits gets no horizontal scroll bar from them.
  if (areaWidth > contentWidth) areaWidth += 5.0f * char_advance[0];
  float areaHeight = static_cast<float>(rows) * lineHeight;
  // Lets the last row scroll up to the top of the view. With 100 rows of 20 px and 200 px of
  // height, the area is 2000 + 180 = 2180, so the scroll can reach about 1980, where row 99
  // starts.
  if (no_scroll_past_end == 0) areaHeight += std::max(0.0f, contentHeight - lineHeight);
  // This item gives ImGui the scroll range, since draw-list output does not count towards it. It
  // also moves the layout cursor, after which PosFromScreen would measure from the wrong origin.
  ImGui::Dummy(ImVec2(areaWidth, areaHeight));

  // Only the scrolling waited for the frame: the keyboard stays where it is (a caret placed by
  // code, or a document restored at start, must not take it from the view that has it).
  if (scroll_to_cursor_pending) {
    ScrollToCursor();
    scroll_to_cursor_pending = false;
  }
}

// Keeps each line's width in line_widths and the number of lines per width in the ordered
// line_width_counts, whose last key is the maximum. If one of two 120 px lines shrinks to 90, the
// count at 120 drops to 1 and the maximum stays, without looking at the other lines.
void CodeEditor::RefreshWidthCache() {
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  // Any of these changes the width of unedited lines, so a mismatch forces a full measurement.
  const bool sameKey = width_cache_font == font && width_cache_font_size == size && width_cache_tab_size == tab_size &&
                       width_cache_line_endings == show_line_endings;
  if (sameKey && width_cache_revision == static_cast<int64_t>(text_revision)) return;
  const int32_t count = LineCount();
  auto widthOf = [&](int32_t i) {
    float w = PosToX({i, LineColumnCount(i)});
    if (show_line_endings && i + 1 < count) w += size;
    return w;
  };
  auto uncount = [this](float w) {
    const auto at = line_width_counts.find(w);
    // Entries that reach zero must be erased, or the last key would go on reporting a width that
    // no line has.
    if (at != line_width_counts.end() && --at->second == 0) line_width_counts.erase(at);
  };
  // Takes the old width out of the counts before adding the new one, so measuring a line twice
  // does no harm.
  auto measure = [&](int32_t i) {
    float& slot = line_widths[static_cast<std::size_t>(i)];
    uncount(slot);
    slot = widthOf(i);
    ++line_width_counts[slot];
  };
  // Only the lines an edit touched are measured again; the line-end mark depends on being the
  // last line, so the lines around the edit and the last one are measured too.
  LineDamage damage;
  const bool resumable = sameKey && width_cache_revision >= 0 &&
                         ChangedLinesSince(static_cast<uint64_t>(width_cache_revision), damage) &&
                         static_cast<int64_t>(line_widths.size()) ==
                             int64_t{count} - (damage.empty() ? 0 : damage.new_end - damage.old_end);
  if (resumable && !damage.empty()) {
    const auto first = static_cast<std::ptrdiff_t>(std::min(damage.first, count));
    for (auto i = first; i < damage.old_end; ++i) uncount(line_widths[static_cast<std::size_t>(i)]);
    const auto added = static_cast<std::size_t>(damage.new_end - first);
    ReplaceTableSpan(line_widths, static_cast<std::size_t>(first), static_cast<std::size_t>(damage.old_end - first), added,
                     0.0f);
    // The new slots start at width 0 and are counted as such, because measure first removes the
    // width it finds in the slot.
    if (added > 0) line_width_counts[0.0f] += static_cast<int32_t>(added);
    for (int32_t i = std::max(0, damage.first - 1); i < std::min(damage.new_end + 1, count); ++i) measure(i);
    if (count > 0) measure(count - 1);
    // A line that has just stopped being the last gains a line-end mark, and one that has become
    // the last loses it, so both final lines are measured wherever the edit was.
    if (count > 1) measure(count - 2);
  } else if (!resumable) {
    line_widths.resize(static_cast<std::size_t>(count));
    line_width_counts.clear();
    for (int32_t i = 0; i < count; ++i) {
      const float w = widthOf(i);
      line_widths[static_cast<std::size_t>(i)] = w;
      ++line_width_counts[w];
    }
  }
  max_line_width = line_width_counts.empty() ? 0.0f : std::max(0.0f, line_width_counts.rbegin()->first);
  width_cache_revision = static_cast<int64_t>(text_revision);
  width_cache_font = font;
  width_cache_font_size = size;
  width_cache_tab_size = tab_size;
  width_cache_line_endings = show_line_endings;
}

// The current-line band spans the whole visible width, gutter included.
void CodeEditor::DrawRowBand(ImDrawList* drawList, int32_t row, float originX, float originY, float contentWidth) {
  const float lineHeight = char_advance[1];
  const float scrollX = ImGui::GetScrollX();
  const float y = originY + static_cast<float>(row) * lineHeight;
  const ImVec2 from(originX + scrollX, y);
  const ImVec2 to(originX + 2.0f * scrollX + contentWidth, y + lineHeight);
  drawList->AddRectFilled(from, to, ImGui::IsWindowFocused() ? palette[18] : palette[19]);
  drawList->AddRect(from, to, palette[20], 1.0f, 0, 1.0f);
}

// Line number and fold marker, at fixed places of the visible area whatever the scrolling.
void CodeEditor::DrawGutter(ImDrawList* drawList, int32_t row, int32_t lineNo, float originX, float originY) {
  if (lineNo < 0 || lineNo >= LineCount()) return;
  const float size = ImGui::GetFontSize();
  const float lineHeight = char_advance[1];
  const float left = originX + ImGui::GetScrollX();
  const float y = originY + static_cast<float>(row) * lineHeight;
  const float textY = y + std::floor((lineHeight - size) / 2.0f);
  char number[32];
  // The two trailing spaces are part of the measured width, so the numbers are right-aligned with
  // a gap before the text.
  std::snprintf(number, sizeof number, "%d  ", lineNo + 1);
  drawList->AddText(ImVec2(left + text_start - TextWidth(number), textY), palette[17], number);
  if (fold_regions.count(lineNo) == 0) return;
  // The marker must stay within the 16 px strip in which ProcessMouse takes a click as a fold
  // toggle.
  const float mx = left + 5.0f;
  const float my = y + lineHeight / 2.0f;
  // Points right when folded and down when open.
  if (folded_starts.count(lineNo) != 0)
    drawList->AddTriangleFilled(ImVec2(mx, my - 4.0f), ImVec2(mx, my + 4.0f), ImVec2(mx + 6.0f, my), palette[17]);
  else
    drawList->AddTriangleFilled(ImVec2(mx - 1.0f, my - 3.0f), ImVec2(mx + 7.0f, my - 3.0f), ImVec2(mx + 3.0f, my + 3.0f),
                                palette[17]);
}

// Paints back to front: selection, caret, then glyphs with their backgrounds and marks. The
// running offset u has to agree with PosToX, which places the selection, caret and overlays on the
// same line.
void CodeEditor::DrawRow(ImDrawList* drawList, int32_t row, int32_t lineNo, float originX, float originY) {
  const float size = ImGui::GetFontSize();
  const float lineHeight = char_advance[1];
  const float spaceWidth = TextWidth(" ");
  if (lineNo < 0 || lineNo >= LineCount()) return;
  const Line& line = lines[Index(lineNo)];
  const float startX = originX;
  const float y = originY + static_cast<float>(row) * lineHeight;
  const float textX = startX + text_start;
  const float textY = y + std::floor((lineHeight - size) / 2.0f);
  const TextPos lineStart{lineNo, 0};
  const TextPos lineEnd{lineNo, LineColumnCount(lineNo)};

  // Selection band; a selection continuing below shows one advance past the line end.
  float a = -1.0f;
  float b = -1.0f;
  if (!(selection_start > lineEnd)) a = selection_start > lineStart ? PosToX(ClampPos(selection_start)) : 0.0f;
  if (selection_end > lineStart) {
    b = PosToX(ClampPos(std::min(selection_end, lineEnd)));
    // This also gives an empty line inside the selection a visible band.
    if (selection_end.line > lineNo) b += char_advance[0];
  }
  if (a != -1.0f && b != -1.0f && a < b)
    drawList->AddRectFilled(ImVec2(textX + a, y), ImVec2(textX + b, y + lineHeight), palette[14]);

  if (lineNo == CursorPos().line) {
    if (ImGui::IsWindowFocused()) {
      // Hidden, then shown, for kCaretHiddenMs each; typing does not restart the cycle.
      const uint64_t now = clock_ms ? clock_ms() : SystemMs();
      const uint64_t elapsed = now - blink_epoch_ms;
      if (elapsed > kCaretHiddenMs) {
        const TextPos caret = CursorPos();
        const float cx = textX + PosToX(caret);
        float w = 1.0f;
        const int32_t k = CharIndexOf(caret);
        // In overwrite mode the caret covers the character it would replace; at the line end there
        // is none, so it stays one pixel wide.
        if (overwrite && Index(k) < line.size())
          w = line[Index(k)].code_unit == '\t' ? TabAdvance(PosToX(caret), tab_size) : CharWidth(line, k);
        drawList->AddRectFilled(ImVec2(cx, y), ImVec2(cx + w, y + lineHeight), palette[13]);
      }
      // Restarts the cycle after drawing. If kCaretHiddenMs were 400, the caret would be hidden up
      // to 400 ms, shown from 401, and the first frame past 800 would show it once more and begin
      // the next hidden phase.
      if (elapsed > 2 * kCaretHiddenMs) blink_epoch_ms = now;
      drawn_caret_epoch_ms = blink_epoch_ms;
      drawn_caret_frame = ImGui::GetFrameCount();
    }
  }

  // Glyphs in runs of one colour and style; white space ends a run so its marks can be placed.
  const uint32_t marks = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  float u = 0.0f;
  line_buffer.clear();
  bool leading = true;
  uint32_t runColour = line.empty() ? palette[0] : GlyphColour(line[0]);
  int32_t runStyle = line.empty() ? 0 : GlyphStyle(line[0]);
  // Moves u past the run it draws. While text is buffered, u still points at the start of that
  // run, so blanks and tabs must flush before they use u.
  auto flush = [&] {
    if (line_buffer.empty()) return;
    DrawStyledRun(drawList, textX + u, y, runColour, line_buffer, runStyle);
    u += TextWidth(line_buffer.data(), line_buffer.data() + line_buffer.size());
    line_buffer.clear();
  };
  for (int32_t i = 0; i < static_cast<int32_t>(line.size());) {
    const Glyph& g = line[Index(i)];
    const int32_t n = SequenceAt(line, i);
    const uint32_t c = GlyphColour(g);
    const int32_t s = GlyphStyle(g);
    const bool blank = g.code_unit == ' ';
    const bool tab = g.code_unit == '\t';
    if (!blank && !tab) leading = false;
    // Compares with the previous glyph's colour and style, so this has to come before they are
    // updated at the end of the loop.
    if (!line_buffer.empty() && (c != runColour || s != runStyle || blank || tab)) flush();
    const int32_t underline = UnderlineAt(lineNo, i);
    if (g.background_index != kNoPaletteIndex || underline != kNoPaletteIndex) {
      // Taken from PosToX because u lags behind while a run is buffered. The glyph itself is drawn
      // by a later flush, so it ends up above its background.
      const float x0 = PosToX({lineNo, ColumnOfIndex(lineNo, i)});
      const float w = blank ? spaceWidth : tab ? TabAdvance(x0, tab_size) : CharWidth(line, i);
      if (g.background_index < kPaletteSize)
        drawList->AddRectFilled(ImVec2(textX + x0, y), ImVec2(textX + x0 + w, y + lineHeight),
                                palette[Index(g.background_index)]);
      if (underline >= 0 && underline < kPaletteSize) {
        const float yb = y + lineHeight - 2.0f;
        const uint32_t colour = palette[Index(underline)];
        // Four-pixel teeth, two up and two down, cut at the character's width: for w = 7 the
        // points are at 0, 2, 4, 6 and 7.
        for (float d = 0.0f; d < w; d += 4.0f) {
          const ImVec2 peak(textX + x0 + std::min(w, d + 2.0f), yb - 1.5f);
          drawList->AddLine(ImVec2(textX + x0 + d, yb), peak, colour, 1.0f);
          drawList->AddLine(peak, ImVec2(textX + x0 + std::min(w, d + 4.0f), yb), colour, 1.0f);
        }
      }
    }
    // Mode 2 marks all blanks and tabs, mode 1 just those before the first other character of the
    // line.
    const bool showMark = whitespace_mode == 2 || (whitespace_mode == 1 && leading);
    if (blank) {
      if (showMark) drawList->AddCircleFilled(ImVec2(textX + u + spaceWidth / 2.0f, y + size / 2.0f), 1.5f, marks, 4);
      u += spaceWidth;
    } else if (tab) {
      const float stop = static_cast<float>(tab_size) * spaceWidth;
      // Same stop rule as TabAdvance, but it yields the absolute stop, so u lands exactly on it.
      const float t = stop > 0.0f ? (std::floor((u + 1.0f) / stop) + 1.0f) * stop : u;
      if (showMark) {
        const float ym = y + size / 2.0f;
        const ImVec2 tip(textX + t - 1.0f, ym);
        drawList->AddLine(ImVec2(textX + u + 1.0f, ym), tip, marks, 1.0f);
        drawList->AddLine(tip, ImVec2(tip.x - 0.2f * size, ym - 0.2f * size), marks, 1.0f);
        drawList->AddLine(tip, ImVec2(tip.x - 0.2f * size, ym + 0.2f * size), marks, 1.0f);
      }
      u = t;
    } else {
      // All bytes of a character go in together, so a run never splits a UTF-8 sequence.
      for (int32_t k = 0; k < n; ++k) line_buffer.push_back(static_cast<char>(line[Index(i + k)].code_unit));
    }
    runColour = c;
    runStyle = s;
    i += blank || tab ? 1 : n;
  }
  flush();

  // The last line has no mark, in step with RefreshWidthCache, which adds the room for it to the
  // other lines only.
  if (show_line_endings && lineNo + 1 < LineCount()) {
    const float x0 = textX + PosToX(lineEnd);
    const float f = size;
    const ImVec2 top(x0 + 0.65f * f, y + 0.25f * f);
    const ImVec2 corner(x0 + 0.65f * f, y + 0.6f * f);
    const ImVec2 tip(x0 + 0.15f * f, y + 0.6f * f);
    drawList->AddLine(top, corner, marks, 1.0f);
    drawList->AddLine(corner, tip, marks, 1.0f);
    drawList->AddLine(tip, ImVec2(x0 + 0.33f * f, y + 0.42f * f), marks, 1.0f);
    drawList->AddLine(tip, ImVec2(x0 + 0.33f * f, y + 0.78f * f), marks, 1.0f);
  }

  // A folded start counts only while a region still begins on that line.
  if (folded_starts.count(lineNo) != 0 && fold_regions.count(lineNo) != 0)
    drawList->AddText(ImVec2(textX + PosToX(lineEnd) + spaceWidth, textY), palette[17], "...");
}

// Positions are measured in the base font, so another font may stand in only if every character
// advances equally, within 0.01 px. Otherwise caret and selection would drift away from the
// glyphs. Empty text matches.
bool CodeEditor::FontAdvancesMatch(ImFont* a, ImFont* b, float size, const std::string& text) {
  if (a == nullptr || b == nullptr || !std::isfinite(size) || size <= 0.0f) return false;
  if (a == b) return true;
  ImFontBaked* bakedA = a->GetFontBaked(size);
  ImFontBaked* bakedB = b->GetFontBaked(size);
  if (bakedA == nullptr || bakedB == nullptr) return false;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int used = ImTextCharFromUtf8(&c, p, end);
    // Undecodable bytes refuse the styled font for the whole run; so does a literal U+FFFD, which
    // shares that code.
    if (used <= 0 || c == IM_UNICODE_CODEPOINT_INVALID) return false;
    p += used;
    // Looked up without fallback, so that a character one font lacks counts as a mismatch instead
    // of being compared through a substitute glyph.
    const ImFontGlyph* ga = bakedA->FindGlyphNoFallback(static_cast<ImWchar>(c));
    const ImFontGlyph* gb = bakedB->FindGlyphNoFallback(static_cast<ImWchar>(c));
    if (ga == nullptr || gb == nullptr) return false;
    const float aa = ga->AdvanceX;
    const float ab = gb->AdvanceX;
    if (std::fabs(aa - ab) > 0.01f) return false;
  }
  return true;
}

void CodeEditor::DrawStyledRun(ImDrawList* drawList, float x, float y, uint32_t colour, const std::string& text,
                               int32_t style) const {
  ImFont* base = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  // Styles outside 0 to 3, or without a font, fall back to the base font.
  ImFont* styled = style >= 0 && style < 4 ? style_fonts[Index(style)] : nullptr;
  ImFont* font = styled != nullptr && FontAdvancesMatch(base, styled, size, text) ? styled : base;
  const float baseAscent = base->GetFontBaked(size)->Ascent;
  const float fontAscent = font->GetFontBaked(size)->Ascent;
  // Lines up the baselines: with a base ascent of 12 and a styled ascent of 13, the styled run
  // starts one pixel higher. The last term centres the text in the row.
  const float top = y + baseAscent - fontAscent + std::floor((char_advance[1] - size) / 2.0f);
  drawList->AddText(font, size, ImVec2(x, top), colour, text.data(), text.data() + text.size());
}

// A small timer: it starts when the mouse comes to rest on a character, restarts on any movement
// or edit, and is cleared when the mouse leaves the text or the left button goes down.
void CodeEditor::HoverStep(float originX, float originY) {
  auto reset = [this] {
    hover_text.clear();
    hover_started = -1.0;
  };
  if (!hover_text_provider || !ImGui::IsWindowHovered() || ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    reset();
    return;
  }
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (mouse.x < originX + ImGui::GetScrollX() + text_start) return reset();
  const TextPos p = PosFromScreen(mouse.x, mouse.y);
  if (p.line < 0 || p.line >= LineCount()) return reset();
  const Line& line = lines[Index(p.line)];
  const int32_t i = CharIndexOf(p);
  if (line.empty() || i > static_cast<int32_t>(line.size())) return reset();
  const float lineHeight = char_advance[1];
  const float rowTop = originY + static_cast<float>(RowOfLine(p.line)) * lineHeight;
  int32_t hit = -1;
  // PosFromScreen rounds to the nearest character edge, so over the right half of a character it
  // returns the position after it. The scan therefore starts up to four bytes back, the longest
  // UTF-8 sequence, and tests which character's box really holds the mouse.
  for (int32_t j = std::max(0, i - 4); j <= i && hit < 0; ++j) {
    if (j >= static_cast<int32_t>(line.size()) || IsContinuationByte(line[Index(j)].code_unit)) continue;
    const int32_t after = std::min(j + Utf8SeqLength(line[Index(j)].code_unit), static_cast<int32_t>(line.size()));
    const float x0 = PosToX({p.line, ColumnOfIndex(p.line, j)});
    const float x1 = PosToX({p.line, ColumnOfIndex(p.line, after)});
    if (originX + text_start + x0 <= mouse.x && mouse.x < originX + text_start + x1 && rowTop <= mouse.y &&
        mouse.y < rowTop + lineHeight)
      hit = j;
  }
  if (hit < 0) return reset();
  const TextPos at{p.line, ColumnOfIndex(p.line, hit)};
  const double now = ImGui::GetTime();
  if (hover_started == -1.0 || at != hover_pos || text_revision != hover_revision || mouse.x != hover_mouse[0] ||
      mouse.y != hover_mouse[1]) {
    hover_pos = at;
    hover_revision = text_revision;
    hover_mouse[0] = mouse.x;
    hover_mouse[1] = mouse.y;
    hover_started = now;
    hover_text.clear();
  }
  if (now - hover_started >= 0.4) {
    // The provider receives a byte index, not a column. A non-empty answer is kept until the timer
    // resets; after an empty one it is asked again on the next frame.
    if (hover_text.empty()) hover_text = hover_text_provider(p.line, hit);
    if (!hover_text.empty()) {
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(hover_text.c_str());
      ImGui::EndTooltip();
    }
  }
}

// The caret row kept off the top and four rows off the bottom, its x a margin inside.
void CodeEditor::ScrollCaretIntoView() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float width = std::max(1.0f, window->InnerRect.GetWidth());
  const float height = std::max(1.0f, window->InnerRect.GetHeight());
  const float scrollX = ImGui::GetScrollX();
  const float scrollY = ImGui::GetScrollY();
  const float lineHeight = char_advance[1];
  if (lineHeight <= 0.0f) return;
  const TextPos caret = CursorPos();
  const auto row = static_cast<float>(RowOfLine(caret.line));
  const float top = std::ceil(scrollY / lineHeight);
  const float bottom = std::ceil((scrollY + height) / lineHeight);
  // With 20 px rows, a 200 px view and scrollY 100, top is 5 and bottom is 15. Caret row 5 scrolls
  // to 80, leaving one row above it; row 12 is beyond 15 - 4 = 11 and scrolls to 16 * 20 - 200 =
  // 120; rows 6 to 11 cause no scrolling.
  if (top >= row)
    ImGui::SetScrollY(std::max(0.0f, (row - 1.0f) * lineHeight));
  else if (bottom - 4.0f < row)
    ImGui::SetScrollY(std::max(0.0f, (row + 4.0f) * lineHeight - height));
  // Sideways, the text is seen right of the gutter, which does not scroll.
  const float textWidth = std::max(1.0f, width - text_start);
  // At most a quarter of the text width, so the left and right tests cannot both hold in a narrow
  // view. A width of 200 and an advance of 8 give min(50, 32) = 32.
  const float margin = std::min(textWidth / 4.0f, 4.0f * char_advance[0]);
  const float x = PosToX(caret);
  if (x < scrollX + margin)
    ImGui::SetScrollX(std::max(0.0f, x - margin));
  else if (x > scrollX + textWidth - margin)
    ImGui::SetScrollX(std::max(0.0f, x + margin - textWidth));
}

TextPos CodeEditor::PosFromScreen(float x, float y) const {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // A point over the gutter means the first column seen right of it, not the text hidden below.
  x = std::max(x, origin.x + ImGui::GetScrollX() + text_start);
  const float lineHeight = char_advance[1];
  // A point above the first row counts as row 0; one below the last row is left to LineOfRow and
  // the range check.
  const int32_t row = lineHeight > 0.0f ? std::max(0, static_cast<int32_t>(std::floor((y - origin.y) / lineHeight))) : 0;
  const int32_t lineNo = LineOfRow(row);
  if (lineNo < 0 || lineNo >= LineCount()) return ClampPos({lineNo, 0});
  const Line& line = lines[Index(lineNo)];
  float px = 0.0f;
  int32_t column = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(line.size());) {
    const bool tab = line[Index(i)].code_unit == '\t';
    const float w = tab ? TabAdvance(px, tab_size) : CharWidth(line, i);
    // Stops at the character whose middle lies right of the point. With 8 px characters, 11 px
    // into the text gives column 1 and 13 px gives column 2.
    if (x - origin.x < text_start + px + w / 2.0f) break;
    // A tab moves to the next multiple of tab_size: with 4, column 2 becomes 4, and column 4
    // becomes 8.
    column = tab ? (column / tab_size + 1) * tab_size : column + 1;
    px += w;
    i += tab ? 1 : SequenceAt(line, i);
  }
  return ClampPos({lineNo, column});
}

void CodeEditor::ProcessMouse() {
  if (!ImGui::IsWindowHovered()) return;
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 mouse = io.MousePos;
  const float lineHeight = char_advance[1];
  // The strip at the far left is reserved for fold markers, and nothing done there moves the caret
  // or the selection.
  if (mouse.x < origin.x + ImGui::GetScrollX() + 16.0f) {
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false) && lineHeight > 0.0f)
      ToggleFoldAt(LineOfRow(static_cast<int32_t>(std::floor((mouse.y - origin.y) / lineHeight))));
    return;
  }
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && ImGui::GetCurrentWindow()->InnerRect.Contains(mouse)) {
    const TextPos p = PosFromScreen(mouse.x, mouse.y);
    // A right click inside the selection keeps it, so a menu command can act on it. The end is
    // exclusive: a click exactly at selection_end collapses the selection to that point.
    if (!(HasSelection() && selection_start <= p && p < selection_end)) {
      SetCursor(p);
      anchor_start = anchor_end = p;
      select_mode = 0;
      SetSelection(p, p, 0);
    }
    hover_text.clear();
    hover_started = -1.0;
    ImGui::SetWindowFocus();
    context_menu_requested = true;
  }
  const bool ctrl = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
  const bool alt = io.ConfigMacOSXBehaviors ? io.KeyCtrl : io.KeyAlt;
  // With Shift or Alt held, left clicks and drags are ignored here; the right click above has
  // already been handled.
  if (io.KeyShift || alt) return;
  const bool click = ImGui::IsMouseClicked(ImGuiMouseButton_Left, false);
  const bool twice = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  const auto t = static_cast<float>(ImGui::GetTime());
  const float d = io.MouseDoubleClickTime;
  // ImGui reports a double click on the second press only, so a third one is recognised by its
  // time. With a limit of 0.3 s, presses at 0, 0.2 and 0.4 s select in modes 0, 1 and 2; the time
  // is then set to -1, so a fourth press starts over.
  if (click && !twice && last_click_time != -1.0f && t - last_click_time < d) {
    if (!ctrl) {
      const TextPos p = PosFromScreen(mouse.x, mouse.y);
      cursor = anchor_start = anchor_end = p;
      select_mode = 2;
      SetSelection(p, p, 2);
    }
    last_click_time = -1.0f;
  } else if (twice) {
    if (!ctrl) {
      const TextPos p = PosFromScreen(mouse.x, mouse.y);
      cursor = anchor_start = anchor_end = p;
      select_mode = select_mode == 2 ? 0 : 1;
      SetSelection(p, p, select_mode);
    }
    last_click_time = t;
  } else if (click) {
    const TextPos p = PosFromScreen(mouse.x, mouse.y);
    cursor = anchor_start = anchor_end = p;
    select_mode = ctrl ? 1 : 0;
    SetSelection(p, p, select_mode);
    last_click_time = t;
  } else if (ImGui::IsMouseDown(ImGuiMouseButton_Left) && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    io.WantCaptureMouse = true;
    const TextPos p = PosFromScreen(mouse.x, mouse.y);
    cursor = anchor_end = p;
    // The press left anchor_start in place and only anchor_end follows the mouse. The mode is kept
    // too, so a drag begun with a double click goes on selecting in that click's mode.
    SetSelection(anchor_start, anchor_end, select_mode);
  }
}

}  // namespace drelk
