#pragma once
// Pipe tables of the markdown view: one table line into trimmed cells (pipes inside code
// spans and escaped pipes stay in the cell), and the delimiter row into column alignments.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"

namespace drelk::markdown {

struct MarkdownStyle;
struct SelectableText;

inline constexpr std::size_t kMaxTableColumns = 64;

std::vector<std::string> SplitTableRow(std::string_view line);

struct TableAlignment {
  bool valid = false;
  std::vector<int32_t> columns;  // 0 left, 1 right, 2 centre
};
TableAlignment ParseTableAlignment(const std::vector<std::string>& cells);

// Draws the rows (header first) as an ImGui table at the cursor, each cell by the inline
// layout in its column's alignment; a table wider than the view scrolls sideways inside
// "table-scroll". `style` is normalised; `codeFont` and `selectable` may be null.
void DrawMarkdownTable(const std::vector<std::vector<std::string>>& rows, const std::vector<int32_t>& alignments,
                       int id, ImFont* codeFont, const MarkdownStyle& style, float rightEdge,
                       SelectableText* selectable);

}  // namespace drelk::markdown
