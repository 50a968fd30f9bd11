/*
 * Checks two path helpers against tables of literal inputs: one turns an absolute target into a
 * key relative to a base, the other accepts or refuses a relative path. Malformed UTF-8 in either
 * is expected to throw.
 */
#include "code/PathForms.h"

#include <gtest/gtest.h>

#include <system_error>

namespace drelk {
namespace {

TEST(PathFormsTest, RelativePathKeyTable) {
  struct Case {
    const char* base;
    const char* target;
    const char* key;
  };
  // Normalising comes before the prefix test: "/ws/../other/x.h" starts with the base as text but
  // becomes "/other/x.h", so it stays absolute.
  const Case cases[] = {
      {"/ws", "/ws/src/a.cpp", "src/a.cpp"},
      {"/ws", "/ws/src/../inc/./b.h", "inc/b.h"},
      {"/ws", "/ws//src///a.cpp", "src/a.cpp"},
      {"/ws/", "/ws/a.cpp", "a.cpp"},
      {"/ws", "/ws", "/ws"},              // the base itself never maps to "."
      {"/ws", "/ws/", "/ws/"},
      {"/ws", "/other/x.h", "/other/x.h"},
      {"/ws", "/ws/../other/x.h", "/other/x.h"},
      {"/ws", "/WS/a.cpp", "/WS/a.cpp"},  // letter case counts
      {"/ws", "/wsx/a.cpp", "/wsx/a.cpp"},
      {"/ws", "src/a.cpp", "src/a.cpp"},  // a relative target is only normalised
      {"/ws", "src/./x/../a.cpp", "src/a.cpp"},
      {"/ws", "", ""},
      {"/ws", "/ws/src\\a.cpp", "src\\a.cpp"},  // a backslash is a name byte here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RelativePathKey(c.base, c.target), c.key) << c.base << " " << c.target;
  }
}

TEST(PathFormsTest, IsSafeRelativePathTable) {
  for (const char* safe : {"src/a.cpp", "a//b", "a/", "...", "src\\a.cpp", "C:src", ".gitignore", "a/.b"}) {
    EXPECT_TRUE(IsSafeRelativePath(safe)) << safe;
  }
  // Dot components are refused as written, even where they would cancel out as in "a/../b".
  for (const char* unsafe : {"", "/src", "//server/x", "./a", "a/./b", "a/../b", "..", ".", "a/..", "../a"}) {
    EXPECT_FALSE(IsSafeRelativePath(unsafe)) << unsafe;
  }
}

TEST(PathFormsTest, InvalidUtf8IsAnError) {
  EXPECT_THROW(IsSafeRelativePath("a/\xff.cpp"), std::system_error);
  EXPECT_THROW(RelativePathKey("/ws", "/ws/\xc0\x80"), std::system_error);
  // The target is valid here, so the base must be checked as well.
  EXPECT_THROW(RelativePathKey("/w\xfe", "/ws/a"), std::system_error);
}

}  // namespace
}  // namespace drelk
