#include "code/ContentHash.h"

#include <gtest/gtest.h>

namespace drelk {
namespace {

TEST(ContentHashTest, KnownValuesAndWidth) {
  EXPECT_EQ(ContentHashHex(""), "cbf29ce484222325");
  EXPECT_EQ(ContentHashHex("foobar"), "85944171f73967e8");
  EXPECT_NE(ContentHashHex("a\nb"), ContentHashHex("a\r\nb"));
  // Leading zero digits are written: every fingerprint has 16 characters.
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(ContentHashHex(std::to_string(i)).size(), 16u);
}

}  // namespace
}  // namespace drelk
