#pragma once
// UTF-8 byte offsets and LSP positions (line, UTF-16 column), both ways. Every input that
// would let the two disagree is refused through Check: an offset inside a UTF-8 sequence, a
// column inside a surrogate pair, a line or column beyond the text, malformed UTF-8 where the
// text is walked, numbers that are not small non-negative integers. Pure functions.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace drelk {

int Utf8SequenceLength(std::string_view text, uint64_t offset);
nlohmann::json OffsetToLspPosition(std::string_view text, uint64_t offset);
uint64_t LspPositionToOffset(std::string_view text, const nlohmann::json& position);
uint32_t LspPositionNumber(const nlohmann::json& value);

}  // namespace drelk
