#pragma once
// Draws one terminal session into the current window as a grid of cells and makes it
// interactive: the session follows the grid that fits, the wheel goes to the history, the
// arrow keys or the child's mouse reporting, the mouse selects, keys and typed characters go
// to the session, and copy and paste work by shortcut and context menu. Main thread only; the
// view keeps its numbers in the window's state storage, scoped by the session id.
#include <cstdint>
#include <string>

struct ImFont;

namespace drelk {

class TerminalService;

struct TerminalGrid {
  int32_t columns = 1;
  int32_t rows = 1;
};

// The grid that fits a canvas: 1..500 columns, and rows up to 500 below 132 columns, else
// as many as keep the grid within 65,536 cells.
TerminalGrid TerminalGridFor(float width, float height, float cell_width, float cell_height);
// The text size used for a requested one: clamped to 1..1024, or `own` when not positive.
float TerminalTextSize(float requested, float own);

void TerminalCanvasView(TerminalService& service, const std::string& owner, uint64_t id, float width, float height,
                        ImFont* font, float font_size, bool focus_request, ImFont* bold = nullptr,
                        ImFont* italic = nullptr, ImFont* bold_italic = nullptr);

}  // namespace drelk
