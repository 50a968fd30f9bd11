#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pdf {
// The (page, width) pairs of a JSON value, at most 64, widths clamped to 64..3200; members
// that are not two integers are skipped. Throws on JSON that does not parse strictly.
std::vector<std::pair<std::int32_t, std::int32_t>> ParseWantedPages(const std::string& json);
}
