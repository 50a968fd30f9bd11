#pragma once
// Per-line tables kept beside the text (sizes, widths, scan states) follow an edit by replacing
// the entries of the lines it touched.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace drelk {

// Makes the `removed` entries at `at` into `inserted` entries holding `fill`. Only a change of
// the count moves the entries after them: an erase followed by an insert of as many would move
// the whole rest of a large table twice for an edit within one line.
template <typename T>
void ReplaceTableSpan(std::vector<T>& table, std::size_t at, std::size_t removed, std::size_t inserted, const T& fill) {
  const std::size_t kept = std::min(removed, inserted);
  const auto start = table.begin() + static_cast<std::ptrdiff_t>(at);
  std::fill_n(start, kept, fill);
  if (removed > kept) {
    table.erase(start + static_cast<std::ptrdiff_t>(kept), start + static_cast<std::ptrdiff_t>(removed));
  } else if (inserted > kept) {
    table.insert(start + static_cast<std::ptrdiff_t>(kept), inserted - kept, fill);
  }
}

}  // namespace drelk
