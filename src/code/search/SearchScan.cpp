#include "code/search/SearchScan.h"

#include <cstdint>
#include <cstring>
#include <string>


namespace drelk {
namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFolded(const char* text, const char* lowered, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (Fold(text[i]) != lowered[i]) return false;
  }
  return true;
}

// Next byte at or after `from` (before `limit`) equal to `c`, or `limit`.
std::size_t Next(const char* base, std::size_t from, std::size_t limit, char c) {
  if (from >= limit) return limit;
  const void* hit = std::memchr(base + from, static_cast<unsigned char>(c), limit - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : limit;
}

}  // namespace

std::size_t FindLiteral(std::string_view haystack, std::string_view needle, bool caseSensitive, std::size_t from) {
  constexpr std::size_t npos = std::string_view::npos;
  if (from > haystack.size() || needle.size() > haystack.size() - from) return npos;
  if (needle.empty()) return from;
  const char* base = haystack.data();
  if (caseSensitive) {
    const void* hit = ::memmem(base + from, haystack.size() - from, needle.data(), needle.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : npos;
  }
  // Candidates are the first byte in either case; the two scans keep their positions so
  // a run of one case never makes the other rescan the same bytes.
  const std::size_t limit = haystack.size() - needle.size() + 1;  // one past the last start
  const char lower = needle[0];
  const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
  std::size_t nextLower = Next(base, from, limit, lower);
  std::size_t nextUpper = upper == lower ? limit : Next(base, from, limit, upper);
  for (;;) {
    const std::size_t pos = nextLower < nextUpper ? nextLower : nextUpper;
    if (pos >= limit) return npos;
    if (EqualFolded(base + pos + 1, needle.data() + 1, needle.size() - 1)) return pos;
    if (pos == nextLower) nextLower = Next(base, pos + 1, limit, lower);
    else nextUpper = Next(base, pos + 1, limit, upper);
  }
}

bool IsStrictUtf8Fast(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The shortest form only, no surrogates, nothing above U+10FFFF.
    std::size_t len;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + len > n || s[i + 1] < low || s[i + 1] > high) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace drelk
