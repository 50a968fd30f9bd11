/*
 * Converts by walking the text from its start, one UTF-8 sequence at a time, with no index kept
 * between calls, so the cost grows with the offset. A four-byte sequence counts as two UTF-16
 * units and a shorter one as one. Utf8SequenceLength validates a sequence before either walk steps
 * over it, but LspPositionToOffset skips whole lines by searching for `\n` alone.
 */
#include "code/clangd/LspPosition.h"

#include "code/clangd/LspFraming.h"

namespace drelk {

int Utf8SequenceLength(std::string_view text, uint64_t offset) {
  Check(offset < text.size(), "Invalid UTF-8 position");
  const auto lead = static_cast<unsigned char>(text[offset]);
  int length = 0;
  if (lead < 0x80) length = 1;
  else if (lead >= 0xC0 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF7) length = 4;
  // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up matches no range above, so an offset
  // inside a character is refused here.
  Check(length > 0, "Invalid UTF-8 position");
  Check(offset + length <= text.size(), "Invalid UTF-8 position");
  for (int k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[offset + k]);
    Check(next >= 0x80 && next <= 0xBF, "Invalid UTF-8 continuation");
  }
  return length;
}

nlohmann::json OffsetToLspPosition(std::string_view text, uint64_t target) {
  Check(target <= text.size(), "Position exceeds document");
  uint64_t line = 0, column = 0, at = 0;
  while (at < target) {
    const int length = Utf8SequenceLength(text, at);
    Check(at + length <= target, "Position splits UTF-8 character");
    if (text[at] == '\n') {
      ++line;
      column = 0;
    } else {
      column += length == 4 ? 2 : 1;
    }
    at += length;
  }
  return nlohmann::json{{"line", line}, {"character", column}};
}

uint32_t LspPositionNumber(const nlohmann::json& value) {
  Check(value.is_number_integer(), "Invalid LSP position");
  // An unsigned value above the int64_t maximum turns negative in this conversion and is refused
  // too.
  Check(value.get<int64_t>() >= 0, "Invalid LSP position");
  const uint64_t number = value.get<uint64_t>();
  Check(number < 4294967296ULL, "LSP position overflow");
  return static_cast<uint32_t>(number);
}

uint64_t LspPositionToOffset(std::string_view text, const nlohmann::json& position) {
  const uint32_t line = LspPositionNumber(position.at("line"));
  uint32_t remaining = LspPositionNumber(position.at("character"));
  uint64_t at = 0;
  for (uint32_t i = 0; i < line; ++i) {
    const std::size_t feed = at < text.size() ? text.find('\n', at) : std::string_view::npos;
    Check(feed != std::string_view::npos, "LSP line exceeds document");
    at = feed + 1;
  }
  while (remaining > 0) {
    // A column equal to the line's length is accepted, since the loop ends before it looks at the
    // terminator.
    Check(at < text.size() && text[at] != '\n' && text[at] != '\r', "LSP column exceeds line");
    const int length = Utf8SequenceLength(text, at);
    const uint32_t units = length == 4 ? 2 : 1;
    Check(remaining >= units, "LSP position splits surrogate pair");
    at += length;
    remaining -= units;
  }
  return at;
}

}  // namespace drelk
