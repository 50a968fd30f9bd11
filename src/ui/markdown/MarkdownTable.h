#pragma once
// Pipe tables of the markdown view: one table line into trimmed cells (pipes inside code
// spans and escaped pipes stay in the cell), and the delimiter row into column alignments.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drelk::markdown {

inline constexpr std::size_t kMaxTableColumns = 64;

std::vector<std::string> SplitTableRow(std::string_view line);

struct TableAlignment {
  bool valid = false;
  std::vector<int32_t> columns;  // 0 left, 1 right, 2 centre
};
TableAlignment ParseTableAlignment(const std::vector<std::string>& cells);

}  // namespace drelk::markdown
