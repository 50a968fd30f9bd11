#pragma once
// The multi-line text field of plug-in views: caret, selection and undo per field identity,
// visual lines laid out here (optionally word-wrapped where the font's word-wrap search ends a
// line), a buffer that grows as the text does, and the visible text drawn through a per-thread
// hook so a caller can recolour the glyphs it produced. Built on ImGui's public and internal
// interfaces; ImGui's own multi-line input has no word wrap.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "imgui.h"

struct ImGuiWindow;

namespace drelk {

// Everything the plain text draw gets; a hook receives the same.
struct TextDrawArgs {
  ImFont* font = nullptr;
  ImDrawList* drawList = nullptr;
  float fontSize = 0.0f;
  ImVec2 position;  // top left of the first visible visual line
  ImU32 colour = 0;
  ImVec4 clipRect;
  const char* bufferStart = nullptr;  // the whole zero-terminated text
  const char* visibleBegin = nullptr;
  const char* visibleEnd = nullptr;
  float wrapWidth = 0.0f;
  bool fineClip = false;
};

using TextDrawFunction = void (*)(void* user, const TextDrawArgs& args);
struct TextDrawHook {
  TextDrawFunction function = nullptr;
  void* user = nullptr;
};
// The slot the field consults while it draws; the caller sets and restores it around one field.
TextDrawHook& ThreadTextDrawHook();

// Visual lines of one laid-out text: the byte offset where each starts, and the text's end.
// A line runs to the next start; a line feed belongs to the line it ends.
struct VisualLines {
  std::vector<std::size_t> starts;
  std::size_t end = 0;
};
// The record of the field laid out last on this thread.
const VisualLines& LastFieldLines();

// Breaks `text` into visual lines: at line feeds, and with a wrap width above 0 also where the
// font's word-wrap search ends a line (blanks after a wrap stay on the line they follow).
VisualLines LayoutVisualLines(ImFont* font, float fontSize, std::string_view text, float wrapWidth);

// The visual lines of LastFieldLines() a draw covers, with the rules ImGui's text renderer uses
// to skip lines: calls fn(begin, end, top) with end before the line feed.
template <typename Fn>
void ForEachDrawnLine(const TextDrawArgs& args, Fn&& fn) {
  const VisualLines& lines = LastFieldLines();
  const auto begin = static_cast<std::size_t>(args.visibleBegin - args.bufferStart);
  const auto end = static_cast<std::size_t>(args.visibleEnd - args.bufferStart);
  std::size_t index = 0;
  while (index < lines.starts.size() && lines.starts[index] < begin) ++index;
  for (int row = 0; index < lines.starts.size() && lines.starts[index] < end; ++index, ++row) {
    const std::size_t start = lines.starts[index];
    std::size_t stop = std::min(end, index + 1 < lines.starts.size() ? lines.starts[index + 1] : lines.end);
    if (stop > start && args.bufferStart[stop - 1] == '\n') --stop;
    const float y = static_cast<float>(static_cast<int>(args.position.y + args.fontSize * static_cast<float>(row)));
    if (y > args.clipRect.w) break;
    if (y + args.fontSize < args.clipRect.y || stop <= start) continue;
    fn(start, stop, y);
  }
}

// The plain draw: each visual line of LastFieldLines() in [visibleBegin, visibleEnd), one font
// size apart from `position`, without its line feed.
void DrawFieldText(const TextDrawArgs& args);

enum MultilineFieldFlags : int {
  kFieldEnterSubmits = 1 << 0,  // Enter submits, Ctrl+Enter breaks the line; else the reverse
  kFieldReadOnly = 1 << 1,
  kFieldWordWrap = 1 << 2,
};

struct MultilineFieldResult {
  bool submitted = false;
  bool edited = false;  // the text changed this frame
  bool visible = false;
  ImGuiWindow* region = nullptr;  // the inner scrolling region
  float wrapWidth = 0.0f;         // what the layout wrapped at (0: no wrap)
};

// Edits the zero-terminated text in `buffer` (at least one byte), growing it as needed. The
// label is the identity and, unless it starts with "##", is shown beside the field. `size` uses
// ImGui's item size conventions.
MultilineFieldResult MultilineField(const char* label, std::vector<char>& buffer, const ImVec2& size, int flags);

// Stops the edited field `id` from scrolling its caret into view until the caret moves, so an
// outside scroll position holds.
void SuspendFieldCaretFollow(ImGuiID id);

}  // namespace drelk
