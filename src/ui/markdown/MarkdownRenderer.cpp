// The markdown renderer's line loop. Every frame the text is read line by line; no parse tree
// survives the call. All vertical spacing comes from the renderer's own gaps.
#include "ui/markdown/MarkdownRenderer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "imgui_internal.h"
#include "ui/markdown/CodeBlock.h"
#include "ui/markdown/InlineLayout.h"
#include "ui/markdown/MarkdownBlocks.h"
#include "ui/markdown/MarkdownStyle.h"
#include "ui/markdown/MarkdownTable.h"
#include "ui/markdown/TextSelection.h"

namespace drelk::markdown {

namespace {

// Views without text selection are numbered per frame for their ID scopes.
int g_lastFrame = -1;
// Starts again at 0 with the first render of a frame. A view's ID is thus its place in the drawing
// order, and stays the same while that order does.
int g_anonymousViews = 0;

// The state of one MarkdownRenderer call. Source lines gather in `paragraph` or `code` until
// something ends them, and `gap` holds the spacing owed before the next block, in font sizes.
struct Render {
  MarkdownStyle style;
  ImFont* codeFont = nullptr;
  MarkdownOutline* outline = nullptr;
  std::unique_ptr<SelectableText> selectable;
  ImVec2 start;
  float right = 0.0f;
  float fontSize = 0.0f;
  float gap = 0.0f;
  std::string paragraph;
  // Goes up after a table or a closed fence and supplies their IDs. An open fence drawn at the end
  // of the text uses the same number as after its closing line arrives, so its child window keeps
  // its ID and scroll position.
  int blocks = 0;
  // The caller's spacing, saved before the renderer sets it to zero and put back around
  // `after_code`.
  ImVec2 itemSpacing;
  // fence state
  bool fenceOpen = false;
  char fenceChar = 0;
  std::size_t fenceLength = 0;
  std::string fenceInfo;
  std::vector<std::string_view> code;

  void Block(std::string_view run) { DrawMarkdownBlock(run, style, right, codeFont, selectable.get(), true); }

  // Does nothing without a pending paragraph, so it can be called before any block.
  void Flush() {
    if (paragraph.empty()) return;
    Block(paragraph);
    paragraph.clear();
  }

  void ApplyGap() {
    // Nothing is added at the top of the view, but the gap is used up either way.
    if (ImGui::GetCursorScreenPos().y > start.y && gap > 0.0f) {
      // This line feed and the one the next block adds give an empty line between the two in
      // copied text.
      if (selectable && !selectable->plain.empty() && selectable->plain.back() != '\n') selectable->plain += '\n';
      ImGui::Dummy(ImVec2(0.0f, std::round(gap * fontSize)));
    }
    gap = 0.0f;
  }

  void EmitCode() {
    // The scope also covers `after_code`, so widgets it adds may have the same labels under every
    // block.
    ImGui::PushID(blocks);
    const std::string joined = DrawCodeBlock(code, blocks + 2, codeFont, style, right, selectable.get(), fenceInfo);
    if (style.after_code) {
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, itemSpacing);
      style.after_code(fenceInfo, joined);
      ImGui::PopStyleVar();
    }
    ImGui::PopID();
  }

  void RecordHeading(int level, std::string_view text) {
    if (outline == nullptr) return;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    MarkdownHeading heading;
    // Ordinals start at 1, which leaves 0 to mean no heading.
    heading.ordinal = outline->headings.size() + 1;
    heading.level = level;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    heading.text = std::string(text);
    heading.y = ImGui::GetCursorPosY();
    const float padding = ImGui::GetStyle().WindowPadding.y;
    // The active heading is the last one at or above the top of the visible part, or the first one
    // before any was reached. With headings at 10, 300 and 700, a scroll of 320 and a padding of
    // 8, the limit is 329 and the second is active.
    if (outline->active == 0 || heading.y <= window->Scroll.y + padding + 1.0f) outline->active = heading.ordinal;
    // `scroll_target` is only read, so the view scrolls there on every frame for as long as the
    // value stays set.
    if (outline->scroll_target == heading.ordinal) ImGui::SetScrollY(std::max(heading.y - padding, 0.0f));
    outline->headings.push_back(std::move(heading));
  }
};

enum class ByteClass { Blank, Word, Other };
ByteClass ClassOf(unsigned char c) {
  if (c < '!') return ByteClass::Blank;
  // Bytes from 0x80 up count as word bytes, so a double click cannot cut through a multi-byte
  // character.
  if (c >= 0x80 || std::isalnum(c) != 0 || c == '_') return ByteClass::Word;
  return ByteClass::Other;
}

float PrefixWidth(const SelectableLine& line, const std::string& plain, std::size_t length) {
  const char* begin = plain.data() + line.offset;
  return line.font->CalcTextSizeA(line.size, FLT_MAX, 0.0f, begin, begin + length).x;
}

// The byte offset in the plain text under `x` within `line`.
uint64_t OffsetAt(const SelectableLine& line, const std::string& plain, float x) {
  // Compares `x` with the middle of each character, so its left half gives the offset before it
  // and its right half the one after. With two characters 10 wide starting at 100, an `x` of 104
  // gives 0 and 107 gives 1. Past the last character the result is the end of the line.
  const char* text = plain.data() + line.offset;
  const auto length = static_cast<std::size_t>(line.length);
  float previous = 0.0f;
  for (std::size_t at = 0; at < length;) {
    const std::size_t next = std::min(length, at + Utf8CharLength(text, length, at));
    const float width = PrefixWidth(line, plain, next);
    if (line.box.x + (previous + width) * 0.5f > x) return line.offset + at;
    previous = width;
    at = next;
  }
  return line.offset + line.length;
}

// Hit testing, pointer and key handling, copying and the highlight of a selectable render.
void SelectionPass(Render& r, std::string_view text, ImGuiID id) {
  // Runs after the whole text was laid out, since it needs all recorded lines. It first checks
  // that an existing selection still fits the text, then handles the pointer and keys, and finally
  // draws the highlight.
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  SelectableText& record = *r.selectable;
  const std::string& plain = record.plain;
  TextSelection& selection = GetTextSelection();
  const ImVec2 mouse = io.MousePos;

  const SelectableLine* hovered = nullptr;
  const SelectableLine* nearest = nullptr;
  float best = FLT_MAX;
  for (const SelectableLine& line : record.lines) {
    const bool inBox = mouse.x >= line.box.x && mouse.x < line.box.z && mouse.y >= line.box.y && mouse.y < line.box.w;
    const bool inClip =
        mouse.x >= line.clip.x && mouse.x < line.clip.z && mouse.y >= line.clip.y && mouse.y < line.clip.w;
    // The window test matters where something covers the text: the pointer can be inside a line's
    // box while another window is under it.
    if (inBox && inClip && line.window == g.HoveredWindow) hovered = &line;
    const float dy = std::max({line.box.y - mouse.y, mouse.y - line.box.w, 0.0f});
    const float dx = std::max({line.box.x - mouse.x, mouse.x - line.box.z, 0.0f});
    // Vertical distance outweighs horizontal: a line one pixel above scores 10000, one in the
    // pointer's row but 300 pixels away scores 300 and wins.
    const float score = dy * 10000.0f + dx;
    if (score < best) {
      best = score;
      nearest = &line;
    }
  }

  auto reset = [&] {
    ResetTextSelection(selection);
    if (g.ActiveId == id) ImGui::ClearActiveID();
  };
  if (selection.owner == id) {
    const std::size_t upTo =
        std::min<std::size_t>(std::max(selection.anchor, selection.caret), selection.plain.size());
    // A selection lives on if it was seen in the previous frame, the text has only grown at its
    // end, and the plain text up to the selection's end is the same. Text that is still being
    // appended therefore keeps its selection.
    const bool valid = selection.frame >= ImGui::GetFrameCount() - 1 && text.substr(0, selection.source.size()) == selection.source &&
                       plain.size() >= upTo && plain.compare(0, upTo, selection.plain, 0, upTo) == 0;
    if (valid) {
      // The copies are renewed so that the next frame compares with this text and not with the one
      // at the time of the click.
      selection.frame = ImGui::GetFrameCount();
      selection.source = std::string(text);
      selection.plain = plain;
    } else {
      reset();
    }
  }

  if (hovered != nullptr) {
    ImGui::SetMouseCursor(hovered->link.empty() ? ImGuiMouseCursor_TextInput : ImGuiMouseCursor_Hand);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      const uint64_t offset = OffsetAt(*hovered, plain, mouse.x);
      // A click with Shift keeps the old anchor and so extends the selection; a plain click sets
      // both ends to the same offset.
      if (!(selection.owner == id && io.KeyShift)) selection.anchor = offset;
      selection.owner = id;
      selection.caret = offset;
      selection.frame = ImGui::GetFrameCount();
      selection.source = std::string(text);
      selection.plain = plain;
      selection.link = hovered->link;
      // A Shift click counts as moved, so its release does not open a link.
      selection.moved = io.KeyShift;
      ImGui::SetActiveID(id, hovered->window);
      ImGui::FocusWindow(hovered->window);
      if (io.MouseClickedCount[0] == 2 && !plain.empty()) {
        // The caret can be one past the last byte, so it is brought back onto one. The test for
        // empty text above keeps the subtraction from wrapping.
        const std::size_t at = std::min<std::size_t>(selection.caret, plain.size() - 1);
        const ByteClass kind = ClassOf(static_cast<unsigned char>(plain[at]));
        // Grows both ways over bytes of one class: in "foo bar", a click at 5 selects 4 to 7.
        std::size_t left = at, right = at;
        while (left > 0 && ClassOf(static_cast<unsigned char>(plain[left - 1])) == kind) --left;
        while (right < plain.size() && ClassOf(static_cast<unsigned char>(plain[right])) == kind) ++right;
        selection.anchor = left;
        selection.caret = right;
        selection.moved = true;
      }
    }
  } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && selection.owner == id) {
    // A click away from the recorded lines drops the selection, provided this view owns it.
    reset();
  }

  if (selection.owner == id && g.ActiveId == id) {
    // No ImGui item is submitted under this ID, so without the call ImGui would drop it as
    // inactive.
    ImGui::KeepAliveID(id);
    // Once the button is up, other widgets can be hovered although the selection remains active.
    g.ActiveIdAllowOverlap = !io.MouseDown[0];
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (nearest != nullptr && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
      // Uses the nearest line, not the hovered one, so dragging through margins and beyond the
      // text still moves the caret.
      selection.caret = OffsetAt(*nearest, plain, mouse.x);
      selection.moved = true;
      // Twenty font heights a second at any frame rate: a 16 pixel font at 60 frames gives about
      // 5.3 pixels a frame.
      const float speed = io.DeltaTime * r.fontSize * 20.0f;
      if (mouse.y < window->ClipRect.Min.y) ImGui::SetScrollY(window, window->Scroll.y - speed);
      if (mouse.y > window->ClipRect.Max.y) ImGui::SetScrollY(window, window->Scroll.y + speed);
      // A line from a child window, such as a code block, scrolls that child sideways when the
      // pointer leaves its clip.
      if (nearest->window != window) {
        if (mouse.x < nearest->clip.x) ImGui::SetScrollX(nearest->window, nearest->window->Scroll.x - speed);
        if (mouse.x > nearest->clip.z) ImGui::SetScrollX(nearest->window, nearest->window->Scroll.x + speed);
      }
    }
    // A link opens only if the press and the release hit the same target with no drag, Shift or
    // double click in between.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && hovered != nullptr && !selection.moved &&
        !hovered->link.empty() && hovered->link == selection.link)
      OpenMarkdownLink(r.style.on_link, hovered->link);
    // Owning the keys lets the checks below ask for them under this ID, so Ctrl+A and Ctrl+C go to
    // the selection while it is active.
    ImGui::SetKeyOwner(ImGuiKey_C, id);
    ImGui::SetKeyOwner(ImGuiKey_A, id);
    if (io.KeyCtrl && ImGui::IsKeyPressed(ImGuiKey_A, ImGuiInputFlags_None, id)) {
      selection.anchor = 0;
      selection.caret = plain.size();
    }
    if (io.KeyCtrl && ImGui::IsKeyPressed(ImGuiKey_C, ImGuiInputFlags_None, id) && selection.anchor != selection.caret) {
      const std::size_t from = std::min(selection.anchor, selection.caret);
      const std::size_t to = std::min<std::size_t>(std::max(selection.anchor, selection.caret), plain.size());
      if (from < to) ImGui::SetClipboardText(plain.substr(from, to - from).c_str());
    }
    if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) reset();
  }

  // Needs ownership only, not the active ID, so the highlight stays when another widget becomes
  // active.
  if (selection.owner == id && selection.anchor != selection.caret) {
    const uint64_t lo = std::min(selection.anchor, selection.caret);
    const uint64_t hi = std::max(selection.anchor, selection.caret);
    const ImU32 highlight = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
    for (const SelectableLine& line : record.lines) {
      if (!(line.offset < hi && line.offset + line.length > lo)) continue;
      // Channel 0 is painted below channel 1. Lines marked `redraw` get the highlight in the upper
      // channel, and their selected text is drawn again over it further down.
      for (const auto& layer : record.layers)
        if (layer->drawList == line.drawList) layer->splitter.SetCurrentChannel(line.drawList, line.redraw ? 1 : 0);
      // Child windows have ended by now and their clipping with them, so the clip recorded with
      // the line is applied instead.
      line.drawList->PushClipRect(ImVec2(line.clip.x, line.clip.y), ImVec2(line.clip.z, line.clip.w));
      // The selection is cut to the line: for a line at offset 10 of length 5 and a selection of
      // 12 to 40, the bar runs from the width of 2 bytes to that of 5.
      const float x0 = line.box.x + PrefixWidth(line, plain, static_cast<std::size_t>(std::max(lo, line.offset) - line.offset));
      const float x1 =
          line.box.x + PrefixWidth(line, plain, static_cast<std::size_t>(std::min(hi, line.offset + line.length) - line.offset));
      line.drawList->AddRectFilled(ImVec2(x0, line.box.y), ImVec2(x1, line.box.w), highlight);
      if (line.redraw) {
        // Intersected with the line's clip, so only the selected part of the line is drawn a
        // second time.
        line.drawList->PushClipRect(ImVec2(x0, line.box.y), ImVec2(x1, line.box.w), true);
        const char* begin = plain.data() + line.offset;
        line.drawList->AddText(line.font, line.size, ImVec2(line.box.x, line.box.y), line.colour, begin,
                               begin + line.length);
        line.drawList->PopClipRect();
      }
      line.drawList->PopClipRect();
    }
  }
}

}  // namespace

void MarkdownRenderer(std::string_view text, ImFont* codeFont, const MarkdownStyle* style, MarkdownOutline* outline) {
  Render r;
  if (outline != nullptr) {
    // The outline is rebuilt on every call; `scroll_target` is left alone because RecordHeading
    // still has to read it.
    outline->headings.clear();
    outline->active = 0;
  }
  r.style = style != nullptr ? *style : DefaultMarkdownStyle();
  // Works on the copy, so the caller's style is unchanged. The block functions called below expect
  // a normalised style.
  NormaliseMarkdownStyle(r.style);
  r.codeFont = codeFont;
  r.outline = outline;
  const bool selecting = r.style.selection_mode == SelectionMode::Text;
  if (ImGui::GetFrameCount() != g_lastFrame) {
    g_lastFrame = ImGui::GetFrameCount();
    g_anonymousViews = 0;
  }
  // A selecting view has a fixed ID, so views drawn before it cannot change the owner stored in
  // the selection. Two such views in one window need different ID scopes around them.
  if (selecting)
    ImGui::PushID("markdown");
  else
    ImGui::PushID(g_anonymousViews++);
  const ImGuiID selectionId = ImGui::GetID("text-selection");
  if (selecting) r.selectable = std::make_unique<SelectableText>();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  r.start = ImGui::GetCursorScreenPos();
  r.right = r.style.wrap_width > 0.0f ? r.start.x + r.style.wrap_width : r.start.x + ImGui::GetContentRegionAvail().x;
  r.fontSize = ImGui::GetFontSize();
  ImGui::PushClipRect(r.start, ImVec2(r.right, window->Pos.y + window->Size.y), true);
  r.itemSpacing = ImGui::GetStyle().ItemSpacing;
  // With no item spacing, the distance between blocks comes from ApplyGap alone.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));

  const std::vector<std::string_view> lines = SplitMarkdownLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view raw = lines[i];
    // A table: this line, a valid delimiter row below it, then body rows.
    if (!r.fenceOpen && !raw.empty() && i + 1 < lines.size() && StartsTable(raw, lines[i + 1])) {
      r.Flush();
      r.ApplyGap();
      std::vector<std::vector<std::string>> rows{SplitTableRow(raw)};
      const TableAlignment alignment = ParseTableAlignment(SplitTableRow(lines[i + 1]));
      std::size_t next = i + 2;
      while (next < lines.size() && !EndsTable(ClassifyMarkdownLine(lines[next]))) rows.push_back(SplitTableRow(lines[next++]));
      DrawMarkdownTable(rows, alignment.columns, r.blocks + 1, r.codeFont, r.style, r.right, r.selectable.get());
      ++r.blocks;
      r.gap = r.style.paragraph_gap;
      // The loop's own increment moves on to `next`: with the header at 4, the delimiter at 5 and
      // rows at 6 and 7, `next` is 8 and `i` becomes 7.
      i = next - 1;
      continue;
    }
    const MarkdownLine line = ClassifyMarkdownLine(raw);
    if (r.fenceOpen) {
      if (ClosesFence(line, r.fenceChar, r.fenceLength)) {
        r.EmitCode();
        r.code.clear();
        ++r.blocks;
        r.gap = r.style.paragraph_gap;
        r.fenceOpen = false;
      } else {
        // The raw line is kept, because indentation is part of the code.
        r.code.push_back(raw);
      }
      continue;
    }
    const bool breaksParagraph = line.kind == LineKind::Blank || line.kind == LineKind::Fence ||
                                 line.kind == LineKind::Rule || line.kind == LineKind::Heading ||
                                 line.kind == LineKind::HashLine || line.kind == LineKind::Bullet ||
                                 line.kind == LineKind::Numbered || line.kind == LineKind::Quote;
    // The pending paragraph has to be drawn before the gap is changed or applied, or the gap would
    // end up above it.
    if (breaksParagraph) r.Flush();
    if (line.kind == LineKind::Blank) {
      // Taking the larger value means several blank lines leave no more room than one.
      if (r.style.para_spacing) r.gap = std::max(r.gap, r.style.paragraph_gap);
      continue;
    }
    if (line.kind == LineKind::Heading && r.style.heading_spacing) r.gap = std::max(r.gap, r.style.heading_before);
    // Runs for paragraph lines too, although those are drawn later. The first one uses up the gap,
    // so it is 0 for the lines that continue the paragraph.
    r.ApplyGap();
    switch (line.kind) {
      case LineKind::Fence:
        r.fenceOpen = true;
        r.fenceChar = line.fenceChar;
        r.fenceLength = line.fenceRun;
        r.fenceInfo = FenceInfo(line);
        break;
      case LineKind::Rule: {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        window->DrawList->AddLine(at, ImVec2(r.right, at.y), ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
        ImGui::Dummy(ImVec2(0.0f, 1.0f));
        r.gap = r.style.paragraph_gap;
        break;
      }
      case LineKind::Heading: {
        // Skips the marks and the one space that the classifier requires after them.
        const std::string_view heading = line.content.substr(static_cast<std::size_t>(line.level) + 1);
        // Comes before drawing, because it takes the heading's position from the cursor.
        r.RecordHeading(line.level, heading);
        ImFont* font = r.style.bold_font != nullptr ? r.style.bold_font : ImGui::GetFont();
        // The classifier allows levels 1 to 6 only, which keeps the index in range. The size is
        // relative to the unscaled base, as ImGui applies its global scale to pushed sizes itself.
        ImGui::PushFont(font, r.style.heading_scales[static_cast<std::size_t>(line.level) - 1] *
                                  ImGui::GetStyle().FontSizeBase);
        ImGui::PushStyleColor(ImGuiCol_Text, r.style.heading_color);
        r.Block(heading);
        ImGui::PopStyleColor();
        ImGui::PopFont();
        r.gap = r.style.heading_spacing ? r.style.heading_after : 0.0f;
        break;
      }
      case LineKind::HashLine:
        r.Block(raw);
        break;
      case LineKind::Bullet:
      case LineKind::Numbered: {
        // Integer division makes two blanks one level: an indentation of 3 gives one and 5 gives
        // two. The test for above 0 is needed because ImGui takes an indent of 0 as its default
        // width.
        const float indent = r.fontSize * static_cast<float>(line.indentation / 2) * r.style.bullet_indent;
        if (indent > 0.0f) ImGui::Indent(indent);
        // Any of the three bullet markers is shown as the same sign, while a number is kept as
        // typed.
        std::string item = line.kind == LineKind::Bullet ? std::string("\xE2\x80\xA2 ")
                                                         : std::string(line.content.substr(0, line.markerLength));
        item.append(line.content.substr(line.markerLength));
        r.Block(item);
        if (indent > 0.0f) ImGui::Unindent(indent);
        break;
      }
      case LineKind::Quote: {
        std::string_view rest = line.content.substr(1);
        // The size test comes first because `rest` is empty for a lone ">".
        if (line.content.size() >= 2 && rest.front() == ' ') rest.remove_prefix(1);
        const float indent = r.fontSize * r.style.quote_indent;
        if (indent > 0.0f) ImGui::Indent(indent);
        ImGui::PushStyleColor(ImGuiCol_Text, r.style.quote_color);
        r.Block(rest);
        ImGui::PopStyleColor();
        if (indent > 0.0f) ImGui::Unindent(indent);
        break;
      }
      default: {
        if (!r.paragraph.empty()) r.paragraph += ' ';
        r.paragraph.append(line.content);
        // Looks at `raw` because `content` has lost its trailing blanks.
        const bool hardBreak = raw.size() >= 2 && raw.substr(raw.size() - 2) == "  ";
        if (r.style.preserve_line_breaks || hardBreak || r.paragraph.back() == '\\') {
          // The backslash asks for the break and is not shown, also when the break has another
          // cause.
          if (r.paragraph.back() == '\\') r.paragraph.pop_back();
          r.Flush();
        }
        break;
      }
    }
  }
  r.Flush();
  // A fence still open at the end of the text is drawn with the lines it has so far.
  if (r.fenceOpen && !r.code.empty()) r.EmitCode();
  if (r.selectable) {
    // Has to come before MergeLayers, because the highlight is written into the separate channels
    // that the merge puts together.
    SelectionPass(r, text, selectionId);
    r.selectable->MergeLayers();
  }

  ImGui::PopStyleVar();
  ImGui::PopClipRect();
  ImGui::PopID();
}

}  // namespace drelk::markdown
