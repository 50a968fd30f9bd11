// Splitting and reading the rows of a markdown pipe table.
#include "ui/markdown/MarkdownTable.h"

#include <algorithm>

#include "imgui_internal.h"
#include "ui/markdown/InlineLayout.h"
#include "ui/markdown/MarkdownStyle.h"
#include "ui/markdown/TextSelection.h"

namespace drelk::markdown {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text, bool carriageReturnsInFront) {
  while (!text.empty() && (IsBlank(text.front()) || (carriageReturnsInFront && text.front() == '\r')))
    text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::string> SplitTableRow(std::string_view line) {
  std::vector<std::string> cells;
  const std::string_view trimmed = Trim(line, false);
  if (trimmed.empty()) return cells;
  std::string_view rest = trimmed;
  if (rest.front() == '|') rest.remove_prefix(1);
  std::string cell;
  std::size_t openTicks = 0;
  auto endCell = [&] {
    cells.emplace_back(Trim(cell, true));
    cell.clear();
  };
  for (std::size_t i = 0; i < rest.size();) {
    const char c = rest[i];
    if (c == '\\' && i + 1 < rest.size() && rest[i + 1] == '|') {
      cell += '|';
      i += 2;
      continue;
    }
    if (c == '`') {
      std::size_t run = 0;
      while (i + run < rest.size() && rest[i + run] == '`') ++run;
      const std::string_view ticks = rest.substr(i, run);
      if (openTicks == run) {
        openTicks = 0;
      } else if (openTicks == 0 && rest.find(ticks, i + run) != std::string_view::npos) {
        openTicks = run;
      }
      cell += ticks;
      i += run;
      continue;
    }
    if (c == '|' && openTicks == 0) {
      endCell();
      ++i;
      continue;
    }
    cell += c;
    ++i;
  }
  // A closing pipe adds no empty last cell; a lone pipe is one empty cell.
  if (!(Trim(cell, true).empty() && trimmed.back() == '|' && !cells.empty())) endCell();
  return cells;
}

TableAlignment ParseTableAlignment(const std::vector<std::string>& cells) {
  TableAlignment result;
  if (cells.empty() || cells.size() > kMaxTableColumns) return result;
  for (const std::string& cell : cells) {
    std::string_view rest = cell;
    if (rest.empty()) return {};
    const bool leading = rest.front() == ':';
    if (leading) rest.remove_prefix(1);
    const bool trailing = !rest.empty() && rest.back() == ':';
    if (trailing) rest.remove_suffix(1);
    if (rest.empty() || rest.find_first_not_of('-') != std::string_view::npos) return {};
    result.columns.push_back(leading && trailing ? 2 : trailing ? 1 : 0);
  }
  result.valid = true;
  return result;
}

void DrawMarkdownTable(const std::vector<std::vector<std::string>>& rows, const std::vector<int32_t>& alignments,
                       int id, ImFont* codeFont, const MarkdownStyle& style, float rightEdge,
                       SelectableText* selectable) {
  const int columns = static_cast<int>(alignments.size());
  if (columns < 1 || columns > static_cast<int>(kMaxTableColumns)) return;
  ImGui::PushID(id);
  const float fontSize = ImGui::GetFontSize();
  const float available = std::max(rightEdge - ImGui::GetCursorScreenPos().x, 1.0f);
  const float minimum = fontSize * static_cast<float>(columns) * style.table_min_column_width;
  const float outer = std::max(minimum, available);
  const bool scrolls = minimum > available;
  if (scrolls) {
    const ImGuiStyle& s = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, s.Colors[ImGuiCol_FrameBg]);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, s.Colors[ImGuiCol_Button]);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, s.Colors[ImGuiCol_ButtonHovered]);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, s.Colors[ImGuiCol_ButtonActive]);
    // The region is opened only when the table is wider than the view, so its horizontal bar is
    // always there: saying so lets the height fitted to the content make room for the bar, and
    // the last row neither hides under it nor calls for a vertical bar.
    ImGui::BeginChild("table-scroll", ImVec2(available, 0.0f), ImGuiChildFlags_AutoResizeY,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar);
  }
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(style.table_pad_x * fontSize, style.table_pad_y * fontSize));
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                                     ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersInnerV |
                                     ImGuiTableFlags_BordersOuterV | ImGuiTableFlags_SizingStretchSame;
  if (ImGui::BeginTable("markdown-table", columns, kFlags, ImVec2(outer, 0.0f), 0.0f)) {
    // Cells are drawn over row backgrounds: their highlight goes in front (see the selection pass).
    if (selectable != nullptr) selectable->redraw = true;
    // One copy for all cells: the style's callbacks are costly to copy, and only the alignment
    // differs from cell to cell.
    MarkdownStyle cellStyle = style;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      ImGui::TableNextRow(r == 0 ? ImGuiTableRowFlags_Headers : ImGuiTableRowFlags_None);
      if (selectable != nullptr && !selectable->plain.empty()) selectable->plain += '\n';
      for (int c = 0; c < columns; ++c) {
        ImGui::TableSetColumnIndex(c);
        if (c > 0 && selectable != nullptr) selectable->plain += '\t';
        cellStyle.text_align = static_cast<TextAlign>(alignments[static_cast<std::size_t>(c)]);
        const bool bold = r == 0 && style.bold_font != nullptr;
        if (bold) ImGui::PushFont(style.bold_font, 0.0f);
        const std::string empty;
        const std::string& cell = static_cast<std::size_t>(c) < rows[r].size() ? rows[r][static_cast<std::size_t>(c)] : empty;
        DrawMarkdownBlock(cell, cellStyle, ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x, codeFont,
                          selectable, false);
        if (bold) ImGui::PopFont();
      }
    }
    if (selectable != nullptr) selectable->redraw = false;
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  if (scrolls) {
    ImGui::EndChild();
    ImGui::PopStyleColor(4);
  }
  ImGui::PopID();
}

}  // namespace drelk::markdown
