// The field is a child region of its own (so it scrolls like ImGui's multi-line input) whose
// text is laid out here: word wrap needs the visual lines, and the caret, the selection, the
// highlighter and the scroll requests of the plug-in family all read them.
#include "ui/widgets/MultilineField.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "imgui_internal.h"

namespace drelk {

namespace {

// One slot per thread. Whatever is in it when a field reaches its drawing step draws that field's
// text.
thread_local TextDrawHook hookSlot;
// Holds the layout of one field only: the next field drawn on this thread overwrites it.
thread_local VisualLines lastLines;

constexpr std::size_t kMaxUndo = 200;

// Each undo step is a full copy of the text with its selection.
struct Snapshot {
  std::string text;
  std::size_t caret = 0;
  std::size_t anchor = 0;
};

// What a field keeps between frames, by identity.
struct FieldMemory {
  // Caret and anchor are byte offsets into the text. Equal means no selection; otherwise the
  // selection lies between them, in either order.
  std::size_t caret = 0;
  std::size_t anchor = 0;
  float preferredX = -1.0f;  // column kept while moving up and down
  bool followCaret = false;
  bool typing = false;  // the last edit was typed text: further typing joins its undo step
  bool dragging = false;
  std::vector<Snapshot> undo;
  std::vector<Snapshot> redo;
  int lastFrame = 0;
};

std::unordered_map<ImGuiID, FieldMemory>& Memories() {
  thread_local std::unordered_map<ImGuiID, FieldMemory> memories;
  return memories;
}

FieldMemory& MemoryOf(ImGuiID id, int frame) {
  auto& memories = Memories();
  // Fields that stopped being drawn long ago take their undo history with them.
  if (memories.size() > 64)
    for (auto it = memories.begin(); it != memories.end();)
      it = frame - it->second.lastFrame > 3600 ? memories.erase(it) : std::next(it);
  // A field whose entry was just erased, or that is new, starts with the caret at 0 and no
  // history. The reference stays valid when other fields are added, as std::unordered_map does not
  // move its elements.
  FieldMemory& memory = memories[id];
  memory.lastFrame = frame;
  return memory;
}

// In UTF-8 every byte after the first of a character has the form 10xxxxxx.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Steps over a whole character: from 0 in a text starting with a two-byte letter the result is 2.
// At the end it stays there.
std::size_t NextChar(const std::string& text, std::size_t at) {
  if (at >= text.size()) return text.size();
  ++at;
  while (at < text.size() && IsContinuation(text[at])) ++at;
  return at;
}

std::size_t PrevChar(const std::string& text, std::size_t at) {
  if (at == 0) return 0;
  --at;
  while (at > 0 && IsContinuation(text[at])) --at;
  return at;
}

// Moves back to the start of a character. The offsets in the field's memory may come from an
// earlier text that was longer or had its characters elsewhere.
std::size_t CharBoundary(const std::string& text, std::size_t at) {
  at = std::min(at, text.size());
  while (at > 0 && at < text.size() && IsContinuation(text[at])) --at;
  return at;
}

bool IsWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up count as word characters, so words with non-ASCII letters are not split.
  return u >= 0x80 || std::isalnum(u) != 0 || c == '_';
}

// Skips separators first and then the word, so it stops at word ends: in "foo, bar" it goes from 0
// to 3 and from 3 to 8.
std::size_t NextWord(const std::string& text, std::size_t at) {
  while (at < text.size() && !IsWordChar(text[at])) at = NextChar(text, at);
  while (at < text.size() && IsWordChar(text[at])) at = NextChar(text, at);
  return at;
}

// The mirror of NextWord, stopping at word starts: in "foo, bar" it goes from 8 to 5 and from 5 to
// 0.
std::size_t PrevWord(const std::string& text, std::size_t at) {
  while (at > 0 && !IsWordChar(text[PrevChar(text, at)])) at = PrevChar(text, at);
  while (at > 0 && IsWordChar(text[PrevChar(text, at)])) at = PrevChar(text, at);
  return at;
}

std::size_t LineOf(const VisualLines& lines, std::size_t offset) {
  const auto it = std::upper_bound(lines.starts.begin(), lines.starts.end(), offset);
  return it == lines.starts.begin() ? 0 : static_cast<std::size_t>(it - lines.starts.begin()) - 1;
}

// The end of a visual line's text: before its line feed.
std::size_t LineStop(const VisualLines& lines, const std::string& text, std::size_t line) {
  std::size_t stop = line + 1 < lines.starts.size() ? lines.starts[line + 1] : lines.end;
  if (stop > lines.starts[line] && text[stop - 1] == '\n') --stop;
  return stop;
}

float XOf(ImFont* font, float size, const std::string& text, std::size_t from, std::size_t to) {
  if (to <= from) return 0.0f;
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data() + from, text.data() + to).x;
}

// The character boundary of `line` nearest to `x` (relative to the line's left edge).
std::size_t OffsetAtX(ImFont* font, float size, const std::string& text, const VisualLines& lines,
                      std::size_t line, float x) {
  const std::size_t start = lines.starts[line];
  const std::size_t stop = LineStop(lines, text, line);
  float left = 0.0f;
  for (std::size_t at = start; at < stop;) {
    const std::size_t next = NextChar(text, at);
    const float right = left + XOf(font, size, text, at, next);
    // The middle of a character decides: for one reaching from 10 to 20, x 14 lands before it and
    // x 16 after it. Beyond the last character the result is the end of the line.
    if (x < (left + right) * 0.5f) return at;
    left = right;
    at = next;
  }
  return stop;
}

// Call it before changing the text, since it stores the state to return to. At the cap the oldest
// step goes, and the redo steps are dropped because they no longer follow from the new text.
void PushUndo(FieldMemory& memory, const std::string& text) {
  memory.undo.push_back({text, memory.caret, memory.anchor});
  if (memory.undo.size() > kMaxUndo) memory.undo.erase(memory.undo.begin());
  memory.redo.clear();
}

}  // namespace

TextDrawHook& ThreadTextDrawHook() { return hookSlot; }

const VisualLines& LastFieldLines() { return lastLines; }

// Returns the byte offset at which each visual line starts. A wrap width of 0 or less breaks at
// line feeds only.
VisualLines LayoutVisualLines(ImFont* font, float fontSize, std::string_view text, float wrapWidth) {
  VisualLines lines;
  lines.end = text.size();
  const char* base = text.data();
  const char* end = base + text.size();
  const char* s = base;
  // Even an empty text has one line, which LineOf and the drawing code rely on.
  lines.starts.push_back(0);
  while (s < end) {
    const char* feed = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
    const char* lineEnd = feed != nullptr ? feed : end;
    if (wrapWidth > 0.0f && font != nullptr) {
      while (true) {
        const char* wrap = font->CalcWordWrapPosition(fontSize, s, lineEnd, wrapWidth);
        if (wrap <= s) {  // nothing fits: one character per line keeps going forward
          unsigned int c = 0;
          wrap = s + (s < lineEnd ? ImTextCharFromUtf8(&c, s, lineEnd) : 0);
        }
        // Blanks after the break stay on the line they end.
        while (wrap < lineEnd && (*wrap == ' ' || *wrap == '\t')) ++wrap;
        // The rest of the paragraph fits on the current line, so no further start is added.
        if (wrap >= lineEnd) break;
        s = wrap;
        lines.starts.push_back(static_cast<std::size_t>(s - base));
      }
    }
    if (feed == nullptr) break;
    s = feed + 1;
    // A line feed at the very end still opens a line: "ab\n" has starts 0 and 3, which gives the
    // caret a place after it.
    lines.starts.push_back(static_cast<std::size_t>(s - base));
  }
  return lines;
}

void DrawFieldText(const TextDrawArgs& args) {
  // The wrap width passed on is 0 because the lines are already cut.
  ForEachDrawnLine(args, [&](std::size_t start, std::size_t stop, float y) {
    args.font->RenderText(args.drawList, args.fontSize, ImVec2(args.position.x, y), args.colour, args.clipRect,
                          args.bufferStart + start, args.bufferStart + stop, 0.0f, args.fineClip);
  });
}

// The flag is set again whenever the caret moves and is read after the draw hook has run, so a
// hook can call this to keep the view still in that frame. An unknown field is left without an
// entry.
void SuspendFieldCaretFollow(ImGuiID id) {
  auto& memories = Memories();
  const auto it = memories.find(id);
  if (it != memories.end()) it->second.followCaret = false;
}

// Works on a copy of the buffer's text: activation, mouse and keys change the copy and the
// offsets, each change of the text lays the lines out again, and the copy goes back into the
// buffer before drawing, which reads the buffer. The buffer must hold a NUL-terminated string.
MultilineFieldResult MultilineField(const char* label, std::vector<char>& buffer, const ImVec2& size, int flags) {
  MultilineFieldResult result;
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return result;
  if (buffer.empty()) buffer.push_back('\0');
  const ImGuiStyle& style = g.Style;
  ImGuiIO& io = g.IO;
  // Also the key of the caret and undo memory, so a field whose label or ID scope changes starts
  // afresh.
  const ImGuiID id = window->GetID(label);
  const bool readOnly = (flags & kFieldReadOnly) != 0;
  const bool wrap = (flags & kFieldWordWrap) != 0;

  const ImVec2 labelSize = ImGui::CalcTextSize(label, nullptr, true);
  // Without a given height the field shows eight lines.
  const ImVec2 frameSize =
      ImGui::CalcItemSize(size, ImGui::CalcItemWidth(), g.FontSize * 8.0f + style.FramePadding.y * 2.0f);
  const ImRect frameBb(window->DC.CursorPos, window->DC.CursorPos + frameSize);
  const ImRect totalBb(frameBb.Min,
                       frameBb.Max + ImVec2(labelSize.x > 0.0f ? style.ItemInnerSpacing.x + labelSize.x : 0.0f, 0.0f));

  ImGui::BeginGroup();
  const ImVec2 backupPos = window->DC.CursorPos;
  ImGui::ItemSize(totalBb, style.FramePadding.y);
  if (!ImGui::ItemAdd(totalBb, id, &frameBb, ImGuiItemFlags_Inputable)) {
    ImGui::EndGroup();
    return result;
  }
  // A field kept alive only because it has the keyboard focus is still not on screen.
  result.visible = frameBb.Overlaps(window->ClipRect);
  // The child and the group below replace the last item's data, so it is kept here for the end of
  // the function.
  const ImGuiLastItemData itemData = g.LastItemData;
  // ItemSize moved the cursor past the field; the child has to open on the same rectangle.
  window->DC.CursorPos = backupPos;

  ImGui::PushStyleColor(ImGuiCol_ChildBg, style.Colors[ImGuiCol_FrameBg]);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style.FrameRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, style.FrameBorderSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style.FramePadding);
  const bool open = ImGui::BeginChildEx(
      label, id, frameBb.GetSize(), style.FrameBorderSize > 0.0f ? ImGuiChildFlags_Borders : ImGuiChildFlags_None,
      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysUseWindowPadding |
          (wrap ? ImGuiWindowFlags_None : ImGuiWindowFlags_HorizontalScrollbar));
  // The child took these values when it began; popping them now keeps them from whatever is drawn
  // inside.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  ImGuiWindow* region = ImGui::GetCurrentWindow();
  result.region = region;

  std::string text(buffer.data());
  FieldMemory& memory = MemoryOf(id, g.FrameCount);
  ImFont* font = g.Font;
  const float fontSize = g.FontSize;
  // The scroll is already taken off this position, so line n is drawn at origin.y + n * fontSize.
  const ImVec2 origin = region->DC.CursorPos;
  // Room for the scroll bar is set aside even while it is hidden. Otherwise its appearance would
  // narrow the text, wrap it anew and could change whether the bar is needed.
  if (wrap)
    result.wrapWidth =
        std::max(1.0f, ImGui::GetContentRegionAvail().x - (region->ScrollbarY ? 0.0f : style.ScrollbarSize));
  // Laid out straight into the record the draw hook and the callers read.
  VisualLines& lines = lastLines;
  lines = LayoutVisualLines(font, fontSize, text, result.wrapWidth);
  // Line starts are offsets into the text, so this must follow each change of it before lines is
  // used again.
  auto relayout = [&] { lines = LayoutVisualLines(font, fontSize, text, result.wrapWidth); };
  memory.caret = CharBoundary(text, memory.caret);
  memory.anchor = CharBoundary(text, memory.anchor);

  // Activation by click, by tabbing or by a keyboard focus request.
  const bool hovered = open && ImGui::ItemHoverable(frameBb, id, itemData.ItemFlags | ImGuiItemFlags_NoNavDisableMouseHover);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  const bool navActivated = g.NavActivateId == id;
  const bool clicked = hovered && io.MouseClicked[0];
  // Clamping the line lets a drag above or below the text reach the first or last line.
  auto offsetAtMouse = [&] {
    const float y = io.MousePos.y - origin.y;
    const std::size_t line = static_cast<std::size_t>(
        std::clamp(std::floor(y / fontSize), 0.0f, static_cast<float>(lines.starts.size() - 1)));
    return OffsetAtX(font, fontSize, text, lines, line, io.MousePos.x - origin.x);
  };
  if ((clicked || navActivated) && g.ActiveId != id) {
    ImGui::SetActiveID(id, window);
    ImGui::SetFocusID(id, window);
    ImGui::FocusWindow(region);
    // Keyboard activation has no position, so the caret goes to the end; a click sets it further
    // down.
    if (navActivated && !clicked) memory.caret = memory.anchor = text.size();
  } else if (g.ActiveId == id && io.MouseClicked[0] && !hovered) {
    // A press outside the field ends the input; edits made so far stay.
    ImGui::ClearActiveID();
  }
  bool active = g.ActiveId == id;
  bool caretMoved = false;
  // Undo and redo: the state taken from one history goes onto the other.
  auto restore = [&](std::vector<Snapshot>& from, std::vector<Snapshot>& to) {
    if (from.empty()) return;
    // The current state is saved before it is overwritten, so each undo can be redone and the
    // other way round.
    to.push_back({text, memory.caret, memory.anchor});
    Snapshot back = std::move(from.back());
    from.pop_back();
    text = std::move(back.text);
    memory.caret = CharBoundary(text, back.caret);
    memory.anchor = CharBoundary(text, back.anchor);
    // The next typed character then starts an undo step of its own.
    memory.typing = false;
    result.edited = caretMoved = true;
    relayout();
  };
  if (active && clicked) {
    memory.caret = offsetAtMouse();
    // With Shift the anchor stays, so the click extends the selection.
    if (!io.KeyShift) memory.anchor = memory.caret;
    if (io.MouseClickedCount[0] >= 2) {
      // Stepping one character forward first makes a click on a word's first letter find that word
      // and not the one before. In "foo bar" a double click at 5 gives anchor 4 and caret 7.
      memory.anchor = PrevWord(text, NextChar(text, memory.caret));
      memory.caret = NextWord(text, memory.anchor);
    }
    // After a double click a small mouse movement would otherwise shrink the selected word.
    memory.dragging = io.MouseClickedCount[0] < 2;
    memory.preferredX = -1.0f;
    memory.typing = false;
  }
  if (active && memory.dragging) {
    if (io.MouseDown[0]) {
      // A mouse held still does not count as caret movement, so it neither stops the blinking nor
      // scrolls the view.
      if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) {
        memory.caret = offsetAtMouse();
        caretMoved = true;
      }
    } else {
      memory.dragging = false;
    }
  }

  if (active) {
    for (const ImGuiKey key : {ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_UpArrow, ImGuiKey_DownArrow,
                               ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_Delete, ImGuiKey_Backspace,
                               ImGuiKey_Home, ImGuiKey_End, ImGuiKey_PageUp, ImGuiKey_PageDown, ImGuiKey_Escape})
      ImGui::SetKeyOwner(key, id);
    if (clicked) ImGui::SetKeyOwner(ImGuiKey_MouseLeft, id);
    // Tells ImGui's keyboard navigation that the arrow keys are in use, so they do not move the
    // focus to another item.
    g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right) | (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
    g.PlatformImeData.WantTextInput = true;  // io.WantTextInput: the workbench leaves typed keys alone
    g.PlatformImeData.ViewportId = window->Viewport->ID;

    const bool ctrl = io.KeyCtrl;
    const bool shift = io.KeyShift;
    auto pressed = [&](ImGuiKey key) { return ImGui::IsKeyPressed(key, ImGuiInputFlags_Repeat, id); };
    auto hasSelection = [&] { return memory.caret != memory.anchor; };
    auto selMin = [&] { return std::min(memory.caret, memory.anchor); };
    auto selMax = [&] { return std::max(memory.caret, memory.anchor); };
    auto moveTo = [&](std::size_t to) {
      memory.caret = to;
      // With Shift held the anchor stays behind and the selection grows or shrinks.
      if (!shift) memory.anchor = to;
      memory.typing = false;
      caretMoved = true;
    };
    // Replaces the selection (or [from, to)) with `insert`; one undo step unless typing continues.
    auto replace = [&](std::size_t from, std::size_t to, std::string_view insert, bool typed) {
      // The text stays as it is for callers that did not test for read-only, such as Enter and
      // cut.
      if (readOnly) return;
      // Runs before the text changes, so the snapshot holds the earlier state and selection.
      if (!(typed && memory.typing)) PushUndo(memory, text);
      text.replace(from, to - from, insert);
      memory.caret = memory.anchor = from + insert.size();
      memory.typing = typed;
      memory.preferredX = -1.0f;
      caretMoved = true;
      result.edited = true;
      relayout();
    };
    auto insertText = [&](std::string_view insert, bool typed) {
      // A space or line feed is an undo step of its own and ends the run. Typed one character at a
      // time, "one two" makes three steps: "one", the space and "two".
      replace(selMin(), selMax(), insert, typed && insert != " " && insert != "\n");
    };
    auto verticalMove = [&](long lineDelta) {
      const std::size_t line = LineOf(lines, memory.caret);
      // Measured at the first vertical move only. Going from x 80 through a short line and on to a
      // long one therefore returns to x 80.
      if (memory.preferredX < 0.0f) memory.preferredX = XOf(font, fontSize, text, lines.starts[line], memory.caret);
      const long target = std::clamp(static_cast<long>(line) + lineDelta, 0L, static_cast<long>(lines.starts.size()) - 1);
      const float keep = memory.preferredX;
      std::size_t to = OffsetAtX(font, fontSize, text, lines, static_cast<std::size_t>(target), keep);
      // When there is no line further up, the caret goes to the start of the text; the next line
      // does the same for the end.
      if (lineDelta < 0 && target == static_cast<long>(line)) to = 0;
      if (lineDelta > 0 && target == static_cast<long>(line)) to = text.size();
      moveTo(to);
      memory.preferredX = keep;
    };

    // Typed characters (Ctrl chords are shortcuts, not text).
    if (!(ctrl && !io.KeyAlt) && !readOnly) {
      // Ctrl together with Alt is let through, because AltGr arrives as that pair on some
      // keyboards.
      std::string typed;
      for (const ImWchar c : io.InputQueueCharacters) {
        if (c < 32 || c == 127) continue;
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, c);
        typed += utf8;
      }
      // All characters of a frame go in as one insertion.
      if (!typed.empty()) insertText(typed, true);
    }

    // A page is one line less than fits, so one line of context remains: 200 pixels at font size
    // 13 hold 15 lines and move by 14.
    const float visibleLines = std::max(1.0f, std::floor(region->InnerRect.GetHeight() / fontSize) - 1.0f);
    // The keys form one chain, so a frame handles at most one of them, after the typed text.
    if (pressed(ImGuiKey_LeftArrow)) {
      // Without Shift an existing selection collapses to its near edge and the caret moves no
      // further.
      if (hasSelection() && !shift) moveTo(selMin());
      else moveTo(ctrl ? PrevWord(text, memory.caret) : PrevChar(text, memory.caret));
      memory.preferredX = -1.0f;
    } else if (pressed(ImGuiKey_RightArrow)) {
      if (hasSelection() && !shift) moveTo(selMax());
      else moveTo(ctrl ? NextWord(text, memory.caret) : NextChar(text, memory.caret));
      memory.preferredX = -1.0f;
    } else if (pressed(ImGuiKey_UpArrow)) {
      verticalMove(-1);
    } else if (pressed(ImGuiKey_DownArrow)) {
      verticalMove(1);
    } else if (pressed(ImGuiKey_PageUp)) {
      verticalMove(-static_cast<long>(visibleLines));
    } else if (pressed(ImGuiKey_PageDown)) {
      verticalMove(static_cast<long>(visibleLines));
    } else if (pressed(ImGuiKey_Home)) {
      // The start of the visual line, which in a wrapped paragraph need not follow a line feed.
      moveTo(ctrl ? 0 : lines.starts[LineOf(lines, memory.caret)]);
      memory.preferredX = -1.0f;
    } else if (pressed(ImGuiKey_End)) {
      moveTo(ctrl ? text.size() : LineStop(lines, text, LineOf(lines, memory.caret)));
      memory.preferredX = -1.0f;
    } else if (pressed(ImGuiKey_Backspace) && !readOnly) {
      if (hasSelection()) replace(selMin(), selMax(), "", false);
      else if (memory.caret > 0)
        replace(ctrl ? PrevWord(text, memory.caret) : PrevChar(text, memory.caret), memory.caret, "", false);
    } else if (pressed(ImGuiKey_Delete) && !readOnly) {
      if (hasSelection()) replace(selMin(), selMax(), "", false);
      else if (memory.caret < text.size())
        replace(memory.caret, ctrl ? NextWord(text, memory.caret) : NextChar(text, memory.caret), "", false);
    } else if (pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeypadEnter)) {
      // Ctrl inverts the flag: with kFieldEnterSubmits Enter submits and Ctrl+Enter breaks the
      // line, without it the roles are swapped.
      const bool submits = ((flags & kFieldEnterSubmits) != 0) != ctrl;
      if (submits) {
        result.submitted = true;
        ImGui::ClearActiveID();
        active = false;
      } else {
        insertText("\n", false);
      }
    } else if (ImGui::IsKeyPressed(ImGuiKey_Escape, ImGuiInputFlags_None, id)) {
      // Only the keyboard is given up; the text keeps its edits.
      ImGui::ClearActiveID();
      active = false;
    } else if (ctrl && !io.KeyAlt && ImGui::IsKeyPressed(ImGuiKey_A, ImGuiInputFlags_None)) {
      // caretMoved stays false, so selecting everything does not scroll to the end.
      memory.anchor = 0;
      memory.caret = text.size();
    } else if (ctrl && (ImGui::IsKeyPressed(ImGuiKey_C, ImGuiInputFlags_None) ||
                        ImGui::IsKeyPressed(ImGuiKey_X, ImGuiInputFlags_None))) {
      if (hasSelection()) {
        ImGui::SetClipboardText(text.substr(selMin(), selMax() - selMin()).c_str());
        // In a read-only field replace does nothing, so cutting just copies.
        if (ImGui::IsKeyPressed(ImGuiKey_X, ImGuiInputFlags_None)) replace(selMin(), selMax(), "", false);
      }
    } else if (ctrl && ImGui::IsKeyPressed(ImGuiKey_V, ImGuiInputFlags_Repeat) && !readOnly) {
      if (const char* pasted = ImGui::GetClipboardText()) {
        std::string clean;
        // Dropping carriage returns leaves a single line feed for each Windows line end.
        for (const char* c = pasted; *c != 0; ++c)
          if (*c != '\r') clean += *c;
        if (!clean.empty()) insertText(clean, false);
      }
    } else if (ctrl && !readOnly &&
               ((ImGui::IsKeyPressed(ImGuiKey_Z, ImGuiInputFlags_Repeat) && shift) ||
                ImGui::IsKeyPressed(ImGuiKey_Y, ImGuiInputFlags_Repeat))) {
      // Tested before undo, whose condition Ctrl+Shift+Z would also meet.
      restore(memory.redo, memory.undo);
    } else if (ctrl && !readOnly && ImGui::IsKeyPressed(ImGuiKey_Z, ImGuiInputFlags_Repeat)) {
      restore(memory.undo, memory.redo);
    }
  }
  if (caretMoved) memory.followCaret = true;

  // The text goes back into the caller's buffer, which grows to what the text needs. Only an
  // edit changes the text; one that left it as it was is no edit.
  if (result.edited && text != std::string_view(buffer.data())) {
    // The buffer only grows, with one byte more than the text for the terminator. Resizing may
    // move it, so pointers into it are taken after this.
    if (buffer.size() < text.size() + 1) buffer.resize(text.size() + 1, '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    buffer[text.size()] = '\0';
  } else {
    // Replacing a selection with the same text ends here, so callers see no change.
    result.edited = false;
  }

  // Taken after the input is handled, since both the caret and the lines may have changed.
  const std::size_t caretLine = LineOf(lines, memory.caret);
  if (open) {
    ImDrawList* list = region->DrawList;
    const ImRect clip = region->InnerClipRect;
    const float scrollY = region->Scroll.y;
    const std::size_t lineCount = lines.starts.size();
    // At scroll 130 and font size 13 the first line is 10. The upper bound covers a text that
    // became shorter than the scroll position.
    const std::size_t first = std::min(lineCount - 1, static_cast<std::size_t>(std::max(0.0f, std::floor(
                                                                                                 scrollY / fontSize))));
    // Lines whose top lies below the region are not drawn at all, so the visible part ends there.
    std::size_t last = first;
    while (last < lineCount && IM_TRUNC(origin.y + fontSize * static_cast<float>(last)) <= clip.Max.y) ++last;
    // Selection behind the text.
    if (memory.caret != memory.anchor && (active || readOnly)) {
      const std::size_t a = std::min(memory.caret, memory.anchor);
      const std::size_t b = std::max(memory.caret, memory.anchor);
      const ImU32 colour = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
      for (std::size_t line = first; line < last; ++line) {
        const std::size_t start = lines.starts[line];
        const std::size_t stop = LineStop(lines, text, line);
        const std::size_t next = line + 1 < lineCount ? lines.starts[line + 1] : lines.end;
        // Skips lines the selection does not touch. The last part covers a selection that starts
        // exactly at a wrap: it belongs to the next line and leaves no mark at the end of this
        // one.
        if (b <= start || a > stop || (a == stop && next == stop && a != start)) continue;
        const float x0 = XOf(font, fontSize, text, start, std::max(a, start));
        float x1 = XOf(font, fontSize, text, start, std::min(b, stop));
        if (b > stop) x1 += std::max(2.0f, fontSize * 0.3f);  // the line feed is selected too
        const float y = origin.y + fontSize * static_cast<float>(line);
        list->AddRectFilled(ImVec2(origin.x + x0, y), ImVec2(origin.x + x1, y + fontSize), colour);
      }
    }
    TextDrawArgs args;
    args.font = font;
    args.drawList = list;
    args.fontSize = fontSize;
    // The position of the first visible line and not of the text, matching visibleBegin.
    args.position = ImVec2(origin.x, origin.y + fontSize * static_cast<float>(first));
    args.colour = ImGui::GetColorU32(ImGuiCol_Text);
    args.clipRect = clip.ToVec4();
    // These pointers go into the caller's buffer and not the local copy, which is why the edit was
    // written back first. They hold only until the buffer is resized.
    args.bufferStart = buffer.data();
    args.visibleBegin = buffer.data() + lines.starts[first];
    args.visibleEnd = buffer.data() + (last < lineCount ? lines.starts[last] : lines.end);
    args.wrapWidth = result.wrapWidth;
    // Copied out first, so the call is unaffected if the function changes the slot.
    const TextDrawHook hook = hookSlot;
    if (hook.function != nullptr)
      hook.function(hook.user, args);
    else
      DrawFieldText(args);
    float caretX = 0.0f;
    if (active) {
      caretX = XOf(font, fontSize, text, lines.starts[caretLine], memory.caret);
      const float y = origin.y + fontSize * static_cast<float>(caretLine);
      // The caret shows for the first 0.8 of each 1.2 seconds, and in a frame where it moved it
      // shows regardless.
      const bool blinkOn = !io.ConfigInputTextCursorBlink || std::fmod(static_cast<float>(g.Time), 1.2f) < 0.8f ||
                           caretMoved;
      if (blinkOn && !readOnly)
        list->AddLine(ImVec2(origin.x + caretX + 0.5f, y), ImVec2(origin.x + caretX + 0.5f, y + fontSize - 1.0f),
                      ImGui::GetColorU32(ImGuiCol_InputTextCursor));
    }
    // Content size: the scroll range of the region.
    float widest = 0.0f;
    // Without wrapping the widest line sets the horizontal range. This measures all lines in each
    // frame, so it is left out from 20000 lines on.
    if (!wrap)
      for (std::size_t line = 0; line < lineCount && lineCount < 20000; ++line)
        widest = std::max(widest, XOf(font, fontSize, text, lines.starts[line], LineStop(lines, text, line)));
    // Reports the full text height, not just the drawn lines; the region's scroll range comes from
    // it.
    ImGui::ItemSize(ImVec2(wrap ? result.wrapWidth : widest + fontSize, fontSize * static_cast<float>(lineCount)));
    // Keep the caret in view after it moved.
    if (active && memory.followCaret && caretMoved) {
      const float top = origin.y + fontSize * static_cast<float>(caretLine);
      if (top < clip.Min.y) ImGui::SetScrollY(region, region->Scroll.y - (clip.Min.y - top));
      else if (top + fontSize > clip.Max.y) ImGui::SetScrollY(region, region->Scroll.y + (top + fontSize - clip.Max.y));
      if (!wrap) {
        const float left = origin.x + caretX;
        // One font size extra leaves some text visible beyond the caret.
        if (left < clip.Min.x) ImGui::SetScrollX(region, region->Scroll.x - (clip.Min.x - left) - fontSize);
        else if (left + 2.0f > clip.Max.x) ImGui::SetScrollX(region, region->Scroll.x + (left + 2.0f - clip.Max.x) + fontSize);
      }
    }
  }
  // Needed even when the child reported that it is not open.
  ImGui::EndChild();

  if (labelSize.x > 0.0f)
    ImGui::RenderText(ImVec2(frameBb.Max.x + style.ItemInnerSpacing.x, frameBb.Min.y + style.FramePadding.y), label);
  ImGui::EndGroup();
  // The group and the child took the last item over; the field is the item callers ask about.
  if (g.LastItemData.ID == 0 || g.LastItemData.ID != ImGui::GetWindowScrollbarID(region, ImGuiAxis_Y)) {
    // With ID, flags and status back in place, calls such as IsItemHovered after this function
    // answer for the field. The region's vertical scroll bar is the exception: if it is the last
    // item, it stays so.
    g.LastItemData.ID = id;
    g.LastItemData.ItemFlags = itemData.ItemFlags;
    g.LastItemData.StatusFlags = itemData.StatusFlags | (result.edited ? ImGuiItemStatusFlags_Edited : 0);
  }
  if (result.edited) ImGui::MarkItemEdited(id);
  return result;
}

}  // namespace drelk
