// Splitting and reading the rows of a markdown pipe table.
#include "ui/markdown/MarkdownTable.h"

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

}  // namespace drelk::markdown
