#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace drelk::platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// `text` with every invalid sequence (the longest start of a character that does not go on,
// or a byte that starts none) replaced by U+FFFD; valid text comes back unchanged.
std::string ReplaceInvalidUtf8(std::string_view text);

// Appends the UTF-8 form of `cp`; the caller makes sure it is a scalar value.
void AppendUtf8(std::string& out, char32_t cp);

// The length of the longest prefix of at most `cap` bytes that does not end inside a
// character: a cut there never splits one.
inline std::size_t Utf8PrefixLength(std::string_view text, std::size_t cap) {
  if (text.size() <= cap) return text.size();
  while (cap > 0 && (static_cast<unsigned char>(text[cap]) & 0xC0) == 0x80) --cap;
  return cap;
}

}  // namespace drelk::platform
