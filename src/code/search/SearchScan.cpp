#include "code/search/SearchScan.h"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

bool Equal(const char* text, std::string_view needle, bool caseSensitive) {
  return caseSensitive ? std::memcmp(text, needle.data(), needle.size()) == 0
                       : EqualFolded(text, needle.data(), needle.size());
}

// Candidates are the places where both the needle's first and its last byte fit (either case
// of a letter when folding), sixteen places at a time, each then compared in full. Two bytes
// some way apart rule out far more places than one, so text full of the needle's first letter
// costs little more than any other.
std::size_t FindPair(const char* base, std::size_t from, std::size_t limit, std::string_view needle,
                     bool caseSensitive) {
  const std::size_t last = needle.size() - 1;
  // With folding, a letter's case bit is set before comparing: only its two cases then equal
  // the lowercase needle byte.
  const char firstBit = !caseSensitive && IsLower(needle[0]) ? 0x20 : 0;
  const char lastBit = !caseSensitive && IsLower(needle[last]) ? 0x20 : 0;
  std::size_t pos = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i lastByte = _mm_set1_epi8(needle[last]);
  const __m128i firstFold = _mm_set1_epi8(firstBit);
  const __m128i lastFold = _mm_set1_epi8(lastBit);
  for (; pos + 16 <= limit; pos += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos + last));
    const __m128i fits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, firstFold), first),
                                       _mm_cmpeq_epi8(_mm_or_si128(b, lastFold), lastByte));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(fits)); mask != 0; mask &= mask - 1) {
      const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
      if (Equal(base + at + 1, needle.substr(1), caseSensitive)) return at;
    }
  }
#endif
  for (; pos < limit; ++pos) {
    if (static_cast<char>(base[pos] | firstBit) != needle[0] || static_cast<char>(base[pos + last] | lastBit) != needle[last])
      continue;
    if (Equal(base + pos + 1, needle.substr(1), caseSensitive)) return pos;
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t FindLiteral(std::string_view haystack, std::string_view needle, bool caseSensitive, std::size_t from) {
  constexpr std::size_t npos = std::string_view::npos;
  if (from > haystack.size() || needle.size() > haystack.size() - from) return npos;
  if (needle.empty()) return from;
  const char* base = haystack.data();
  const std::size_t limit = haystack.size() - needle.size() + 1;  // one past the last start
  if (needle.size() == 1 && caseSensitive) {
    const std::size_t pos = Next(base, from, limit, needle[0]);
    return pos == limit ? npos : pos;
  }
  return FindPair(base, from, limit, needle, caseSensitive);
}

bool IsStrictUtf8Fast(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Runs of ASCII, 32 bytes at a time.
    while (i + 32 <= n) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
      if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
      i += 32;
    }
#endif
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
