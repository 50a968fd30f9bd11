// Script-defined languages read from real Lua tables: every refusal with its exact message,
// the records a good table becomes, and the registry's keys, file names and revision.
#include "editor/ScriptLanguages.h"

#include <gtest/gtest.h>

#include "code/Lexer.h"
#include "editor/LanguageRegistry.h"
#include "script/Sol.h"

namespace drelk {
namespace {

// Small Lua table literals are run in a real interpreter and the resulting tables go to
// ParseLanguageTable, either directly or through LanguageRegistry::RegisterLanguage. A refusal
// comes back as an empty result or false plus text in an error string, and success as a
// definition, a rule set and a list of file names. The tokenizers are called on raw character
// ranges with no table involved. The registry test runs as one long sequence on a single registry,
// so its later checks depend on the registrations made before them.
class ScriptLanguages : public ::testing::Test {
 protected:
  // The string library has to be open because some chunks call string.rep while their table is
  // being built.
  ScriptLanguages() { lua.open_libraries(sol::lib::base, sol::lib::string, sol::lib::table); }
  // The added return turns a bare table literal into a complete chunk: "{name = 3}" runs as
  // "return {name = 3}". Globals set by an earlier script in the same state are visible to the
  // chunk, which the limits test relies on. The table refers to this state, so it must not outlive
  // lua.
  sol::table Table(const std::string& chunk) { return lua.script("return " + chunk).get<sol::table>(); }

  sol::state lua;
};

// Messages are compared as whole strings, so a change of wording, spacing or index in the parser
// has to be made here too.
TEST_F(ScriptLanguages, EveryRefusalHasItsExactMessage) {
  // Pairs of a chunk and the message it must give. The last chunk is unescaped twice: C++ leaves
  // a\\b inside the Lua quotes and Lua reads that as a\b, so the name holds one backslash. The
  // chunk with three token rules expects tokens[3], which shows that indexes count from 1 as in
  // Lua and that two good rules with the same palette pass before the bad one is reached. Its
  // regex a* is refused because it can match without consuming anything.
  const std::pair<std::string, std::string> cases[] = {
      {"{[1] = 'x'}", "language definition keys must be strings"},
      {"{nmae = 'x'}", "unknown language key: nmae"},
      {"{name = 3}", "name must be a string"},
      {"{line_comment = {}}", "line_comment must be a string"},
      {"{block_comment = {'/*'}}", "block_comment must be {start, stop}"},
      {"{block_comment = {'/*', ''}}", "block_comment stop cannot be empty"},
      {"{case_sensitive = 'yes'}", "case_sensitive must be boolean"},
      {"{auto_indent = 1}", "auto_indent must be boolean"},
      {"{lexer = 2}", "lexer must be a string enum"},
      {"{lexer = 'Lua'}", "unknown lexer: Lua"},
      {"{keywords = 'if'}", "keywords must be a table"},
      {"{keywords = {'if', 3}}", "keywords must contain strings or arrays of strings"},
      {"{keywords = {{'a', 1}}}", "keywords groups must contain strings"},
      {"{tokens = 'x'}", "tokens must be an array"},
      {"{tokens = {'x'}}", "tokens[1] must be a table"},
      {"{tokens = {{regex = 'a', palette = 'keyword', extra = 1}}}", "tokens[1]: unknown key"},
      {"{tokens = {{regex = 'a', palette = 'keyword', [1] = 'x'}}}", "tokens[1]: unknown key"},
      {"{tokens = {{regex = 'a'}}}", "tokens[1]: palette and regex must be strings"},
      {"{tokens = {{regex = 'a', palette = 'x'}}}", "unknown palette id: x"},
      {"{tokens = {{regex = 'a', palette = 'Keyword'}}}", "unknown palette id: Keyword"},
      {"{tokens = {{regex = 'a', palette = ' keyword'}}}", "unknown palette id:  keyword"},
      {"{tokens = {{regex = '', palette = 'string'}}}", "tokens[1] has empty regex"},
      {"{tokens = {{regex = 'a', palette = 'string'}, {regex = 'b', palette = 'string'},"
       " {regex = 'a*', palette = 'string'}}}",
       "tokens[3].regex must consume text"},
      {"{tokens = {{regex = '(', palette = 'string'}}}", "tokens[1].regex is invalid"},
      {"{symbols = 'x'}", "symbols must be a table"},
      {"{symbols = {[1] = {}}}", "symbols: invalid key"},
      {"{symbols = {classes = {}}}", "symbols: unknown key classes"},
      {"{symbols = {builtin_types = 'int'}}", "symbols.builtin_types: keywords must be a table"},
      {"{symbols = {type_declarations = {''}}}", "symbols.type_declarations: invalid word"},
      {"{symbols = {builtin_types = {string.rep('a', 257)}}}", "symbols.builtin_types: invalid word"},
      {"{symbols = {qualified_names = 'x'}}", "symbols.qualified_names must be a table"},
      {"{symbols = {qualified_names = {[1] = 'type'}}}", "symbols.qualified_names expects name = role strings"},
      {"{symbols = {qualified_names = {['std::'] = 'type'}}}",
       "symbols.qualified_names: invalid name/role or too many entries"},
      {"{symbols = {qualified_names = {x = 'class'}}}",
       "symbols.qualified_names: invalid name/role or too many entries"},
      {"{symbols = {qualified_names = {[string.rep('a', 257)] = 'type'}}}",
       "symbols.qualified_names: invalid name/role or too many entries"},
      {"{filenames = 'x'}", "filenames must be an array"},
      {"{filenames = {a = 'x'}}", "filenames must be an array of strings"},
      {"{filenames = {'a/b'}}", "filenames must be literal basenames"},
      {"{filenames = {'..'}}", "filenames must be literal basenames"},
      {"{filenames = {'*.c'}}", "filenames must be literal basenames"},
      {"{filenames = {''}}", "filenames must be literal basenames"},
      {"{filenames = {'a\\\\b'}}", "filenames must be literal basenames"},
  };
  for (const auto& [chunk, message] : cases) {
    // Declared inside the loop so that a message left by one case cannot satisfy the next.
    std::string error;
    EXPECT_FALSE(ParseLanguageTable(Table(chunk), error).has_value()) << chunk;
    EXPECT_EQ(error, message) << chunk;
  }
}

TEST_F(ScriptLanguages, LimitsOfWordSetsNamesAndFileNames) {
  // The tables are stored as Lua globals so the chunks below can refer to them by name. Entries
  // are all distinct, t1 to t4097 for instance, so removing duplicates would not bring a count
  // under its limit.
  lua.script(R"(
    many_types = {}
    for i = 1, 4097 do many_types[i] = 't' .. i end
    many_names = {}
    for i = 1, 4097 do many_names['n' .. i] = 'type' end
    files128, files129 = {}, {}
    for i = 1, 129 do files129[i] = 'f' .. i end
    for i = 1, 128 do files128[i] = 'f' .. i end
  )");
  std::string error;
  EXPECT_FALSE(ParseLanguageTable(Table("{symbols = {builtin_types = many_types}}"), error));
  EXPECT_EQ(error, "symbols.builtin_types: too many entries");
  EXPECT_FALSE(ParseLanguageTable(Table("{symbols = {qualified_names = many_names}}"), error));
  EXPECT_EQ(error, "symbols.qualified_names: invalid name/role or too many entries");
  EXPECT_FALSE(ParseLanguageTable(Table("{filenames = files129}"), error));
  EXPECT_EQ(error, "too many filenames");
  // The file name limit is checked from both sides: 129 names are refused above and 128 pass here.
  // The error string may still hold the previous refusal, so has_value decides.
  const auto parsed = ParseLanguageTable(Table("{filenames = files128}"), error);
  ASSERT_TRUE(parsed.has_value()) << error;
  EXPECT_EQ(parsed->file_names.size(), 128u);
}

TEST_F(ScriptLanguages, AGoodTableBecomesDefinitionAndRules) {
  std::string error;
  // One table that mixes the accepted shapes: keywords as a plain string, as a nested group and
  // under a string key, and a block comment with a third element that is not read.
  const auto parsed = ParseLanguageTable(
      Table(R"({name = 'C', lexer = 'c_like', keywords = {'if', {'else', 'for'}, w = 'while'},
                line_comment = '//', block_comment = {'/*', '*/', 'ignored'}, case_sensitive = false,
                tokens = {{palette = 'keyword', regex = 'if|else'}},
                symbols = {builtin_types = {'int'}, qualified_names = {['std::vector'] = 'type', f = 'function'}},
                filenames = {'CMakeLists.txt', 'Makefile'}})"),
      error);
  ASSERT_TRUE(parsed.has_value()) << error;
  const LanguageDefinition& def = parsed->definition;
  EXPECT_EQ(def.name, "C");
  // The three keyword shapes flatten into one set. The group {'else', 'for'} gives two words, and
  // the entry w = 'while' gives its value and drops its key.
  EXPECT_EQ(def.keywords, (std::unordered_set<std::string>{"if", "else", "for", "while"}));
  EXPECT_EQ(def.block_comment_start, "/*");
  EXPECT_EQ(def.block_comment_stop, "*/");
  EXPECT_FALSE(def.case_sensitive);
  // The lexer name c_like selects the tokenizer function and also sets the preprocessor character
  // checked next; the table has no key for either.
  EXPECT_EQ(def.tokenizer, &TokenizeCLike);
  EXPECT_EQ(def.preprocessor_char, '#');
  ASSERT_EQ(def.token_rules.size(), 1u);  // a tokenizer language gets no identifier rule
  // The palette name keyword is stored as its index, 1. The rule is found by its named keys, so
  // writing palette before regex in the table makes no difference.
  EXPECT_EQ(def.token_rules[0], (TokenRule{"if|else", 1}));
  // The same table also fills a second record, the rules, and the words and comment marks in it
  // have to agree with the definition.
  EXPECT_EQ(parsed->rules.lexer, kLexerCLike);
  EXPECT_EQ(parsed->rules.keywords, def.keywords);
  EXPECT_EQ(parsed->rules.line_comment, "//");
  EXPECT_EQ(parsed->rules.builtin_types.count("int"), 1u);
  // Role words become token kinds, and a qualified name keeps its :: as part of the key.
  EXPECT_EQ(parsed->rules.qualified_names.at("std::vector"), kTokenType);
  EXPECT_EQ(parsed->rules.qualified_names.at("f"), kTokenFunction);
  // File names are lowercased on the way in but keep the order of the table, since the comparison
  // is between vectors.
  EXPECT_EQ(parsed->file_names, (std::vector<std::string>{"cmakelists.txt", "makefile"}));

  // Every key is optional. With no lexer given the regex lexer is chosen, and it receives one
  // built-in rule that gives identifiers palette index 7.
  const auto empty = ParseLanguageTable(Table("{}"), error);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->rules.lexer, kLexerRegex);
  EXPECT_EQ(empty->definition.preprocessor_char, 0);
  ASSERT_EQ(empty->definition.token_rules.size(), 1u);
  EXPECT_EQ(empty->definition.token_rules[0], (TokenRule{"[a-zA-Z_][a-zA-Z0-9_]*", 7}));

  // The plain lexer ends up with neither a tokenizer nor the identifier rule, unlike the empty
  // table above.
  const auto plain = ParseLanguageTable(Table("{lexer = 'plain', block_comment = {'', '*/'}}"), error);
  ASSERT_TRUE(plain.has_value()) << error;  // an empty start with a stop passes
  EXPECT_TRUE(plain->definition.token_rules.empty());
  EXPECT_EQ(plain->definition.tokenizer, nullptr);
  EXPECT_EQ(plain->definition.preprocessor_char, 0);
}

TEST_F(ScriptLanguages, TokenizersSkipBlanksAndMapKinds) {
  // Offsets matter here: two blanks, foo at 2 to 4, the parenthesis at 5 and the opening quote at
  // 6. The returned begin and end point into this string, so it has to stay alive and unchanged
  // while they are read.
  const std::string line = "  foo(\"s\") -- x";
  const char* begin = nullptr;
  const char* end = nullptr;
  int32_t palette = -1;
  ASSERT_TRUE(TokenizeLua(line.data(), line.data() + line.size(), begin, end, palette));
  EXPECT_EQ(std::string(begin, end), "foo");
  EXPECT_EQ(palette, 7);
  // Starting at offset 6 steps over the parenthesis, so the next token is the string literal,
  // quotes included.
  ASSERT_TRUE(TokenizeLua(line.data() + 6, line.data() + line.size(), begin, end, palette));
  EXPECT_EQ(std::string(begin, end), "\"s\"");
  EXPECT_EQ(palette, 3);
  // The same text starts with an ordinary identifier for Lua, index 7, but with a command for
  // CMake, so the index depends on the tokenizer as well as the characters.
  ASSERT_TRUE(TokenizeCMake(line.data(), line.data() + line.size(), begin, end, palette));
  EXPECT_EQ(palette, 22);  // a command name
  const std::string blanks = " \t ";
  // 99 is a marker: when nothing but blanks is left, the call returns false and must leave the
  // palette output as it was.
  palette = 99;
  EXPECT_FALSE(TokenizeJson(blanks.data(), blanks.data() + blanks.size(), begin, end, palette));
  EXPECT_EQ(palette, 99);
  const std::string punct = "->";
  ASSERT_TRUE(TokenizeCLike(punct.data(), punct.data() + punct.size(), begin, end, palette));
  EXPECT_EQ(palette, 5);
}

TEST_F(ScriptLanguages, RegistryKeysFileNamesAndRevision) {
  // Text and expected key. An extension is lowercased and keeps its dot, and only the last one
  // counts, so archive.tar.gz gives .gz. Text with no dot at all gets one in front, which turns
  // /src/Makefile into ./src/makefile. A dot in a directory name is no extension, so /a.b/Makefile
  // is merely lowercased.
  const std::pair<std::string, std::string> keys[] = {
      {"lua", ".lua"},           {".LUA", ".lua"}, {"init.lua", ".lua"},
      {"archive.tar.gz", ".gz"}, {"", "."},        {"/a.b/Makefile", "/a.b/makefile"},
      {"/src/Makefile", "./src/makefile"}, {"a\\b.TXT", ".txt"},
  };
  for (const auto& [text, key] : keys) EXPECT_EQ(LanguageKeyOf(text), key) << text;
  EXPECT_EQ(LowercaseBaseName("/p/CMakeLists.TXT"), "cmakelists.txt");
  // A backslash does not separate folders for this function, so the whole text is the base name.
  EXPECT_EQ(LowercaseBaseName("a\\B"), "a\\b");

  LanguageRegistry registry;
  std::string error;
  ASSERT_TRUE(registry.RegisterLanguage("lua", Table("{}"), error)) << error;
  // One successful registration leaves the counter at 2; the refusals further down must not move
  // it.
  EXPECT_EQ(registry.revision, 2u);
  ASSERT_NE(registry.FindDefinition("/x/INIT.Lua"), nullptr);
  // A table without a name takes its key as the name.
  EXPECT_EQ(registry.FindDefinition("/x/INIT.Lua")->name, ".lua");
  // x.LUA reduces to the key .lua, so the second registration hits the same entry. Pointers handed
  // out earlier must stay valid and show the new contents.
  const LanguageDefinition* address = registry.FindDefinition("lua");
  ASSERT_TRUE(registry.RegisterLanguage("x.LUA", Table("{name = 'Lua'}"), error));
  EXPECT_EQ(registry.FindDefinition("lua"), address);  // replaced in place
  EXPECT_EQ(address->name, "Lua");

  // Sets up a conflict: cmakelists.txt is claimed by name for .cmake while its extension belongs
  // to .txt.
  ASSERT_TRUE(registry.RegisterLanguage("cmake", Table("{filenames = {'CMakeLists.txt'}}"), error));
  ASSERT_TRUE(registry.RegisterLanguage("txt", Table("{name = 'Text'}"), error));
  EXPECT_EQ(registry.ResolveLanguageKey("/p/cmakelists.TXT"), ".cmake");  // the file name wins
  EXPECT_EQ(registry.ResolveLanguageKey("/p/other.txt"), ".txt");
  // This asks about claimed base names alone, so a file whose extension is registered still gives
  // false.
  EXPECT_TRUE(registry.IsRegisteredFileName("/p/CMAKELISTS.TXT"));
  EXPECT_FALSE(registry.IsRegisteredFileName("/p/other.txt"));

  const uint64_t revision = registry.revision;
  // The table itself parses, but its file name belongs to .cmake. The check has to come before
  // anything is stored, or the name would read Changed and the revision would have moved.
  EXPECT_FALSE(registry.RegisterLanguage("txt", Table("{name = 'Changed', filenames = {'cmakelists.txt'}}"), error));
  EXPECT_EQ(error, "filename is already registered: cmakelists.txt");
  EXPECT_EQ(registry.revision, revision);
  EXPECT_EQ(registry.FindDefinition(".txt")->name, "Text");
  EXPECT_FALSE(registry.RegisterLanguage("txt", Table("{tokens = 1}"), error));  // parse fails first
  EXPECT_EQ(error, "tokens must be an array");
  EXPECT_EQ(registry.revision, revision);

  // Registering a key again replaces its file names as well. With the claim gone, the path falls
  // back to its extension.
  ASSERT_TRUE(registry.RegisterLanguage("cmake", Table("{}"), error));  // drops its file names
  EXPECT_EQ(registry.ResolveLanguageKey("/p/CMakeLists.txt"), ".txt");
  // An empty key becomes a single dot, which is also the key of a path that ends in a dot.
  ASSERT_TRUE(registry.RegisterLanguage("", Table("{}"), error));
  EXPECT_NE(registry.FindRules("/p/name."), nullptr);
  EXPECT_EQ(registry.FindRules("/p/name.none"), nullptr);
}

}  // namespace
}  // namespace drelk
