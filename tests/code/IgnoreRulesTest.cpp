/*
 * Checks how ignore text becomes a list of rules and how that list decides on a slash-separated
 * key relative to the root. The table parses each row's text afresh and asks about one key, so
 * rows do not affect each other. A second test looks at the parsed fields behind those answers,
 * and the last goes through a file on disk, with its size cap and the case of no file.
 */
#include "code/IgnoreRules.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace drelk {
namespace {

TEST(IgnoreRules, Table) {
  struct Case {
    const char* rules;
    const char* key;
    bool ignored;
  };
  const Case cases[] = {
      {"#build\n", "build/x.cpp", false},
      {"!#build\n", "#build", false},
      {"#build\n!#build\n", "#build", false},
      {"*\n!#build\n", "#build", false},
      {"*\n!#build\n", "a.cpp", true},
      {" #build\n", " #build", true},
      {"!/gen\n", "gen/a.cpp", false},
      {"*.cpp\n!/gen\n", "gen/a.cpp", false},
      {"*.cpp\n!/gen\n", "src/gen/a.cpp", true},
      {"/!gen\n", "!gen/a.cpp", true},
      {"build\n", "build/x.cpp", true},
      {"build\n", "src/build/y.h", true},
      {"build\n", "build", true},
      {"build/\n", "src/build/y.h", true},
      {"/build\n", "build/x.cpp", true},
      {"/build\n", "src/build/y.h", false},
      {"src/*.h\n", "src/a.h", true},
      {"src/*.h\n", "src/sub/b.h", true},
      {"src/*.h\n", "lib/src/c.h", false},
      {"*.o\n", "a.o", true},
      {"*.o\n", "x.o/inner.cpp", true},
      {"Build\n", "build/x.cpp", false},
      {"build \n", "build/x.cpp", false},
      {"*.cpp\n!main.cpp\n", "src/main.cpp", false},
      {"*.cpp\n!main.cpp\n", "src/other.cpp", true},
      {"!main.cpp\n*.cpp\n", "src/main.cpp", true},
      {"!main.cpp\n*.cpp\n", "src/other.cpp", true},
      {"build\n!build/keep.cpp\n", "build/keep.cpp", false},
      {"build\n!build/keep.cpp\n", "build/other.cpp", true},
      {"build\r\n", "build/x.cpp", true},
      {"bu\rild\n", "bu\rild", true},
      {"bu\rild\n", "build", false},
      {"\xEF\xBB\xBF" "build\n", "build/x.cpp", false},
      {"\xEF\xBB\xBF\nbuild", "build/x.cpp", true},
      {"**/name\n", "name", false},
      {"**/name\n", "a/name", true},
      {"/*.cpp\n", "a/b/c.cpp", true},
      {"doc/*.txt\n", "doc/a/b.txt", true},
      {"!\n/\n!/\n//\n", "x", false},
      {"\\#x\n", "#x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IgnoreRules::Parse(c.rules).IsIgnored(c.key), c.ignored) << "rules: " << c.rules << " key: " << c.key;
  }
}

TEST(IgnoreRules, ParsedForms) {
  const IgnoreRules rules = IgnoreRules::Parse("!/gen/\nsrc/*.h\nplain\n\n# note\n");
  // Of the five lines, the blank one and the note leave no rule.
  ASSERT_EQ(rules.rules().size(), 3u);
  EXPECT_EQ(rules.rules()[0].pattern, "gen");
  EXPECT_TRUE(rules.rules()[0].negated);
  EXPECT_TRUE(rules.rules()[0].anchored);
  // A slash inside the pattern anchors it to the root even without one in front.
  EXPECT_TRUE(rules.rules()[1].anchored);
  EXPECT_FALSE(rules.rules()[2].anchored);
  EXPECT_FALSE(rules.rules()[2].negated);
}

TEST(IgnoreRules, FileOfTheRootUpToItsCap) {
  test::TempDir root;
  // "build\n" then padding comment lines up to the size wanted.
  const auto write = [&](size_t size) {
    std::string text = "build\n";
    // For 65536 this adds 65529 signs: 6 bytes of rule, the padding, and 1 closing newline.
    text += std::string(size - text.size() - 1, '#');
    text += "\n";
    test::WriteFile(root / ".gitignore", text);
  };
  write(65536);
  EXPECT_TRUE(IgnoreRules::Load(root.path()).IsIgnored("build/x.cpp"));
  write(65537);
  // The rule stands at the very start, so a cut-off read would still find it; one byte too many
  // discards the whole file.
  EXPECT_FALSE(IgnoreRules::Load(root.path()).IsIgnored("build/x.cpp"));
  EXPECT_TRUE(IgnoreRules::Load(root / "missing").rules().empty());
}

}  // namespace
}  // namespace drelk
