#pragma once
// The token-class names scripts and the diff view colour by, and the editor palette index
// each stands for. The indices are palette positions: palettes and the token rules of
// registered languages are indexed by them, so they never change.
#include <cstdint>
#include <optional>
#include <string_view>

namespace drelk {

// The palette index of one of the 26 names (exact, case-sensitive, no trimming).
std::optional<int32_t> LookupTokenClass(std::string_view name);

}  // namespace drelk
