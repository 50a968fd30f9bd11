// Strict UTF-8: what counts as valid, and the repair that turns any bytes into valid text.
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace drelk::platform {
namespace {

// Runs ReplaceInvalidUtf8 over valid and broken byte strings and checks its result against
// IsValidUtf8.
constexpr const char* kBad = "\xEF\xBF\xBD";  // U+FFFD

// A lead byte with valid but too few continuation bytes counts as one fault: E2 82 gives one
// U+FFFD. Where the second byte cannot follow the first, as A0 after ED, each byte is replaced
// alone, so ED A0 80 gives three.
TEST(Utf8, EachInvalidSequenceBecomesOneReplacementCharacter) {
  struct Case {
    std::string what, in, out;
  };
  const std::string b = kBad;
  const Case cases[] = {
      {"ASCII", "plain", "plain"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"the largest scalar value", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"a Latin-1 byte", "caf\xE9", "caf" + b},
      {"two bytes that start nothing", "bad\xFF\xFE", "bad" + b + b},
      {"a character cut short is one fault", "\xE2\x82x", b + "x"},
      {"cut short at the end", "ok\xF0\x9F\x98", "ok" + b},
      {"a lone continuation byte", "a\x80z", "a" + b + "z"},
      {"an overlong form", "\xC0\xAF", b + b},
      {"an overlong three-byte form", "\xE0\x80\xAF", b + b + b},
      {"a surrogate", "\xED\xA0\x80", b + b + b},
      {"above U+10FFFF", "\xF4\x90\x80\x80", b + b + b + b},
      {"a NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    const std::string repaired = ReplaceInvalidUtf8(c.in);
    EXPECT_EQ(repaired, c.out) << c.what;
    EXPECT_TRUE(IsValidUtf8(repaired)) << c.what;
    // Valid input must come back unchanged, so equality of in and out tells which answer is due.
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out) << c.what;
  }
}

}  // namespace
}  // namespace drelk::platform
