/*
 * Folds each byte into a 64-bit state, xor before multiply; empty input yields the starting value,
 * "cbf29ce484222325".
 */
#include "code/ContentHash.h"

#include <cstdint>
#include <cstdio>

namespace drelk {

std::string ContentHashHex(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace drelk
