// The highlighter's token lists for script-defined languages: the rule path and the analysis
// path, the size limits, resolution by name, and the cache with its eviction and invalidation.
#include "editor/CodeHighlighter.h"

#include <gtest/gtest.h>

#include "editor/LanguageRegistry.h"
#include "script/Sol.h"

namespace drelk::markdown {
namespace {

// The three languages cover the separate ways to a token list: sql is described by rules, lua
// names a tokenizer, and txt is plain and yields nothing. The highlighter gets no theme or fonts,
// because Highlight needs only the registry.
class CodeHighlighterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lua.open_libraries(sol::lib::base);
    Register("sql", R"({name = 'SQL', case_sensitive = false, keywords = {'SELECT', 'FROM'},
                        line_comment = '--', block_comment = {'/*', '*/'},
                        tokens = {{palette = 'number', regex = '[0-9]+'}}})");
    Register("lua", "{name = 'Lua', lexer = 'lua', line_comment = '--', keywords = {'local', 'function', 'end', 'return'}}");
    Register("txt", "{name = 'Text', lexer = 'plain'}");
  }

  // The leading "return" turns the table text into a chunk whose value is the table. A failed
  // assertion leaves only this helper, not the test that called it.
  void Register(const std::string& id, const std::string& table) {
    std::string error;
    ASSERT_TRUE(registry.RegisterLanguage(id, lua.script("return " + table).get<sol::table>(), error)) << error;
  }

  sol::state lua;
  LanguageRegistry registry;
  // Takes the registry's address, so it is declared after the registry and destroyed before it.
  CodeHighlighter highlighter{&registry, nullptr, nullptr};
};

using Tokens = std::vector<HighlightSpan>;

TEST_F(CodeHighlighterTest, RuleLanguagesGiveKeywordsCommentsAndRuleKinds) {
  // Spans are half-open byte ranges: "select" is 0 to 6, "12" is 10 to 12, "from" is 13 to 17, and
  // the line comment stops at 27, before the newline. The keywords are registered in capitals and
  // match in lower case because case_sensitive is false.
  const std::string text = "select x, 12 from t -- note\n/* open";
  EXPECT_EQ(highlighter.Highlight("sql", text),
            (Tokens{{0, 6, "keyword"}, {10, 12, "number"}, {13, 17, "keyword"}, {20, 27, "comment"},
                    {28, text.size(), "comment"}}))
      << "identifiers that are not keywords make no token; an unclosed block comment runs to the end";
  EXPECT_EQ(highlighter.Highlight("sql", "/* a */ 7"), (Tokens{{0, 7, "comment"}, {8, 9, "number"}}));
}

TEST_F(CodeHighlighterTest, TokenizerLanguagesNameEveryTokenByItsKind) {
  const Tokens tokens = highlighter.Highlight("lua", "local x = 1 -- hi");  // a copy: the next call may move it
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(tokens.front(), (HighlightSpan{0, 5, "keyword"}));
  bool sawOperator = false, sawNumber = false, sawComment = false, sawIdentifier = false;
  for (const HighlightSpan& token : tokens) {
    sawOperator |= token.kind == "operator" && token.start == 8;
    sawNumber |= token.kind == "number" && token.start == 10;
    sawComment |= token.kind == "comment" && token.start == 12;
    // The name at byte 6 must have a token, unlike in a rule language, but its kind is left open.
    sawIdentifier |= token.start == 6;
  }
  // Lists all tokens as start-end:kind, to be printed if the check below fails.
  std::string seen;
  for (const HighlightSpan& token : tokens)
    seen += std::to_string(token.start) + "-" + std::to_string(token.end) + ":" + token.kind + " ";
  EXPECT_TRUE(sawOperator && sawNumber && sawComment && sawIdentifier) << seen;
  // The language is found as a path is: by file name with its extension too.
  EXPECT_EQ(highlighter.Highlight("init.lua", "local x = 1 -- hi"), tokens);
}

TEST_F(CodeHighlighterTest, NothingColoursUnknownPlainOrOversizedText) {
  EXPECT_TRUE(highlighter.Highlight("", "select").empty());
  EXPECT_TRUE(highlighter.Highlight("cobol", "select").empty());
  EXPECT_TRUE(highlighter.Highlight("txt", "select").empty());
  // Without a registry even a language known elsewhere gives an empty list.
  CodeHighlighter none(nullptr, nullptr, nullptr);
  EXPECT_TRUE(none.Highlight("sql", "select").empty());

  // Lines of "select\n": exactly 65536 bytes are coloured, one more byte is not.
  std::string text;
  while (text.size() + 7 <= CodeHighlighter::kMaxText) text += "select\n";
  // The loop stops at 9362 lines, or 65534 bytes, since seven more would pass the limit; two
  // filler bytes bring the text to exactly 65536.
  text.append(CodeHighlighter::kMaxText - text.size(), 'x');
  ASSERT_EQ(text.size(), 65536u);
  EXPECT_FALSE(highlighter.Highlight("sql", text).empty());
  EXPECT_TRUE(highlighter.Highlight("sql", text + "y").empty());

  // One line over 4096 bytes anywhere leaves a rule language's whole text plain.
  const std::string lines = "select\n" + std::string(4096, 'a') + "\nselect";
  // The line limit counts the bytes between newlines: 4096 are still accepted and 4097 are not,
  // even though the keywords sit on other lines.
  EXPECT_FALSE(highlighter.Highlight("sql", lines).empty());
  EXPECT_TRUE(highlighter.Highlight("sql", "select\n" + std::string(4097, 'a') + "\nselect").empty());
}

TEST_F(CodeHighlighterTest, TheCacheKeepsTwentyFourEntriesInInsertionOrder) {
  // Twenty-four different texts fill the cache exactly, with nothing evicted yet.
  for (int i = 0; i < 24; ++i) highlighter.Highlight("sql", "select " + std::to_string(i));
  ASSERT_EQ(highlighter.cache().size(), 24u);
  highlighter.Highlight("sql", "select 0");  // a hit moves nothing
  EXPECT_EQ(highlighter.cache().front().text, "select 0");
  // The twenty-fifth text pushes out the front entry, "select 0", in spite of the hit just before.
  highlighter.Highlight("sql", "select 24");
  ASSERT_EQ(highlighter.cache().size(), 24u);
  EXPECT_EQ(highlighter.cache().front().text, "select 1") << "the first one inserted goes, though just used";
  EXPECT_EQ(highlighter.cache().back().text, "select 24");

  // The new language has nothing to do with sql, yet the next Highlight call starts from an empty
  // cache and computes "select 24" again, leaving that as the sole entry.
  Register("ini", "{name = 'Ini'}");
  EXPECT_EQ(highlighter.Highlight("sql", "select 24"), (Tokens{{0, 6, "keyword"}, {7, 9, "number"}}));
  EXPECT_EQ(highlighter.cache().size(), 1u) << "registering a language drops every cached result";
}

}  // namespace
}  // namespace drelk::markdown
