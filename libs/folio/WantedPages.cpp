/*
 * Turns a JSON text into a bounded list of page and width pairs, taking the members of an array or
 * object in their iteration order.
 */
#include "folio/WantedPages.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace pdf {

namespace {
std::int32_t As32(const nlohmann::json& v) {
  return v.is_number_unsigned() ? std::int32_t(v.get<std::uint64_t>()) : std::int32_t(v.get<std::int64_t>());
}
}  // namespace

std::vector<std::pair<std::int32_t, std::int32_t>> ParseWantedPages(const std::string& json) {
  nlohmann::json value = nlohmann::json::parse(json, nullptr, true, false);
  std::vector<std::pair<std::int32_t, std::int32_t>> wanted;
  auto take = [&](const nlohmann::json& member) {
    if (!member.is_array() || member.size() != 2) return;
    if (!member[0].is_number_integer() || !member[1].is_number_integer()) return;
    wanted.emplace_back(As32(member[0]), std::clamp(As32(member[1]), 64, 3200));
  };
  // `[[3, 800], [4, 10]]` gives (3, 800) and (4, 64). A bare `[3, 800]` gives nothing, since its
  // members are numbers, not pairs.
  if (value.is_structured()) {
    for (const auto& member : value) {
      // Counts accepted pairs; skipped members do not use up the limit.
      if (wanted.size() >= 64) break;
      take(member);
    }
  } else if (!value.is_null()) {
    take(value);
  }
  return wanted;
}

}  // namespace pdf
