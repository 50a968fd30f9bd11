// The unified-diff model: hunk ranges, line kinds and numbers, display texts, and the two-pass
// distribution of tokenizer spans over the lines of each side.
#include "ui/diff/DiffParse.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <sstream>

#include "code/Lexer.h"
#include "code/TokenClasses.h"

namespace drelk {
namespace {

using K = DiffLineKind;

// A 0 in old_line or new_line means that the line has no number on that side; headers, meta lines
// and markers have 0 on both.
struct Expect {
  K kind;
  int32_t old_line;
  int32_t new_line;
  std::string text;
};

// Prints the parsed lines for failure messages; the brackets around the text make leading and
// trailing blanks visible.
std::string Describe(const std::vector<DiffLine>& lines) {
  std::ostringstream out;
  for (const DiffLine& l : lines)
    out << static_cast<int>(l.kind) << " " << l.old_line << " " << l.new_line << " [" << l.text << "]\n";
  return out.str();
}

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<Expect> lines;
};

TEST(DiffParse, LineKindsNumbersAndTexts) {
  // A removed line uses up one old line, an added line one new line, and a context line one of
  // each. In the whole hunk, -3,3 +3,4 starts both sides at 3: "ctx" is 3/3, "old" is old 4, "new"
  // and "more" are new 4 and 5, and "ctx2" is 5/6, which uses up both counts. Once the hunk has
  // ended, lines are meta and keep their first byte.
  const std::vector<ParseCase> cases = {
      {"empty text", "", {}},
      {"no final newline still gives the last line", "a\nb", {{K::Meta, 0, 0, "a"}, {K::Meta, 0, 0, "b"}}},
      {"final newline gives no empty line", "a\n", {{K::Meta, 0, 0, "a"}}},
      {"a lone newline is one empty line", "\n", {{K::Meta, 0, 0, ""}}},
      {"whole hunk",
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -3,3 +3,4 @@ int main()\n ctx\n-old\n+new\n+more\n ctx2\n",
       {{K::Meta, 0, 0, "diff --git a/f b/f"},
        {K::Meta, 0, 0, "--- a/f"},
        {K::Meta, 0, 0, "+++ b/f"},
        {K::HunkHeader, 0, 0, "@@ -3,3 +3,4 @@ int main()"},
        {K::Context, 3, 3, "ctx"},
        {K::Removed, 4, 0, "old"},
        {K::Added, 0, 4, "new"},
        {K::Added, 0, 5, "more"},
        {K::Context, 5, 6, "ctx2"}}},
      {"ranges without counts count one line each",
       "@@ -7 +9 @@\n-a\n+b\n c\n",
       {{K::HunkHeader, 0, 0, "@@ -7 +9 @@"}, {K::Removed, 7, 0, "a"}, {K::Added, 0, 9, "b"}, {K::Meta, 0, 0, " c"}}},
      {"header without the closing @@ is meta and ends the hunk",
       "@@ -1,2 +1,2 @@\n a\n@@ -5,2 +5,2\n b\n",
       {{K::HunkHeader, 0, 0, "@@ -1,2 +1,2 @@"},
        {K::Context, 1, 1, "a"},
        {K::Meta, 0, 0, "@@ -5,2 +5,2"},
        {K::Meta, 0, 0, " b"}}},
      {"anything may follow the closing @@", "@@ -1 +1 @@@@ x\n a\n",
       {{K::HunkHeader, 0, 0, "@@ -1 +1 @@@@ x"}, {K::Context, 1, 1, "a"}}},
      {"no-newline marker consumes no count",
       "@@ -1,1 +1,1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n",
       {{K::HunkHeader, 0, 0, "@@ -1,1 +1,1 @@"},
        {K::Removed, 1, 0, "a"},
        {K::NoNewlineMarker, 0, 0, "\\ No newline at end of file"},
        {K::Added, 0, 1, "b"},
        {K::NoNewlineMarker, 0, 0, "\\ No newline at end of file"}}},
      {"a short backslash line is not the marker", "@@ -1,2 +1,2 @@\n\\ No newlin\n a\n",
       {{K::HunkHeader, 0, 0, "@@ -1,2 +1,2 @@"}, {K::Meta, 0, 0, "\\ No newlin"}, {K::Meta, 0, 0, " a"}}},
      {"counts that run out end the hunk",
       "@@ -1,2 +1,1 @@\n-x\n y\n z\n",
       {{K::HunkHeader, 0, 0, "@@ -1,2 +1,1 @@"},
        {K::Removed, 1, 0, "x"},
        {K::Context, 2, 1, "y"},
        {K::Meta, 0, 0, " z"}}},
      {"a space line with only the old side left is meta with its prefix",
       "@@ -1,2 +1,1 @@\n+n\n k\n",
       {{K::HunkHeader, 0, 0, "@@ -1,2 +1,1 @@"}, {K::Added, 0, 1, "n"}, {K::Meta, 0, 0, " k"}}},
      {"an empty line inside a hunk neither ends it nor counts",
       "@@ -1,2 +1,2 @@\n a\n\n b\n",
       {{K::HunkHeader, 0, 0, "@@ -1,2 +1,2 @@"},
        {K::Context, 1, 1, "a"},
        {K::Meta, 0, 0, ""},
        {K::Context, 2, 2, "b"}}},
      {"another first byte ends the hunk", "@@ -1,3 +1,3 @@\n a\nxyz\n b\n",
       {{K::HunkHeader, 0, 0, "@@ -1,3 +1,3 @@"}, {K::Context, 1, 1, "a"}, {K::Meta, 0, 0, "xyz"}, {K::Meta, 0, 0, " b"}}},
      {"a removed line with no old lines left ends the hunk", "@@ -0,0 +1 @@\n-a\n",
       {{K::HunkHeader, 0, 0, "@@ -0,0 +1 @@"}, {K::Meta, 0, 0, "-a"}}},
      {"outside a hunk, signs are meta", "+a\n-b\n c\n",
       {{K::Meta, 0, 0, "+a"}, {K::Meta, 0, 0, "-b"}, {K::Meta, 0, 0, " c"}}},
      {"CRLF line ends lose the carriage return", "@@ -1 +1 @@\r\n-a\r\n+b\r\n",
       {{K::HunkHeader, 0, 0, "@@ -1 +1 @@"}, {K::Removed, 1, 0, "a"}, {K::Added, 0, 1, "b"}}},
      {"only one carriage return goes", "x\r\r\n", {{K::Meta, 0, 0, "x "}}},
      {"new file from line 0", "@@ -0,0 +1,2 @@\n+one\n+two\n",
       {{K::HunkHeader, 0, 0, "@@ -0,0 +1,2 @@"}, {K::Added, 0, 1, "one"}, {K::Added, 0, 2, "two"}}},
      {"a line numbered 0 keeps its first byte", "@@ -1,1 +0,1 @@\n+z\n",
       {{K::HunkHeader, 0, 0, "@@ -1,1 +0,1 @@"}, {K::Added, 0, 0, "+z"}}},
  };
  for (const ParseCase& c : cases) {
    const std::vector<DiffLine> lines = ParseUnifiedDiff(c.text);
    // Stops the test on a wrong size, since the loop below indexes both vectors with the same i.
    ASSERT_EQ(lines.size(), c.lines.size()) << c.name << "\n" << Describe(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].kind, c.lines[i].kind) << c.name << " line " << i << "\n" << Describe(lines);
      EXPECT_EQ(lines[i].old_line, c.lines[i].old_line) << c.name << " line " << i;
      EXPECT_EQ(lines[i].new_line, c.lines[i].new_line) << c.name << " line " << i;
      EXPECT_EQ(lines[i].text, c.lines[i].text) << c.name << " line " << i;
      // Parsing alone gives no colours; spans come from HighlightDiffLines.
      EXPECT_TRUE(lines[i].spans.empty());
    }
  }
}

TEST(DiffParse, RejectedHunkHeaders) {
  const char* headers[] = {
      "@@ -1,2 +1,2@@",               // no space before the closing @@
      "@@ -1,2  +1,2 @@",             // two spaces
      "@@ 1,2 +1,2 @@",               // missing sign
      "@@ -1,2 -1,2 @@",              // second sign must be +
      "@@ -,2 +1,2 @@",               // no digit
      "@@ -1, +1,2 @@",               // empty count
      "@@ -1,-2 +1,2 @@",             // negative count
      "@@ --1 +1 @@",                 // negative start
      "@@ -2147483648 +1 @@",         // beyond 32 bits
      "@@ -2147483647,1 +1 @@",       // start + count overflows
      "@@ -1 +1 @",                   // closing too short
      "@@ -1 +1",                     // no closing
      "@@ -1x +1 @@",                 // stray byte after the number
      "@@ -1 +1 @@",                  // fine, as a control (checked below)
  };
  for (const char* header : headers) {
    // The candidate header sits inside an open hunk: after " a" four lines are still due on each
    // side, so " b" would remain context if a rejected header failed to end the hunk.
    const std::string text = std::string("@@ -1,5 +1,5 @@\n a\n") + header + "\n b\n";
    const std::vector<DiffLine> lines = ParseUnifiedDiff(text);
    ASSERT_EQ(lines.size(), 4u) << header;
    // The control header opens a hunk of its own with one line per side, which is why " b" is
    // context after it.
    const bool valid = std::string(header) == "@@ -1 +1 @@";
    EXPECT_EQ(lines[2].kind, valid ? K::HunkHeader : K::Meta) << header;
    // A rejected header ends the open hunk: the next line is no longer context.
    EXPECT_EQ(lines[3].kind, valid ? K::Context : K::Meta) << header;
  }
}

// A missing count reads as 1, and start plus count must fit into 32 signed bits: 2147483646 + 1
// just fits, 2147483647 + 1 does not, and 2147483647 with count 0 does.
TEST(DiffParse, HunkRange) {
  struct Case {
    std::string text;
    char sign;
    bool ok;
    int32_t start, count;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"-12,3 x", '-', true, 12, 3, " x"},
      {"+5 @@", '+', true, 5, 1, " @@"},
      {"+0,0", '+', true, 0, 0, ""},
      {"-2147483646,1", '-', true, 2147483646, 1, ""},
      {"-2147483647", '-', false, 0, 0, ""},  // 2147483647 + 1 exceeds the range
      {"-2147483647,0", '-', true, 2147483647, 0, ""},
      {"-99999999999", '-', false, 0, 0, ""},
      {"+1", '-', false, 0, 0, ""},
      {"-", '-', false, 0, 0, ""},
      {"-a", '-', false, 0, 0, ""},
      {"-1,", '-', false, 0, 0, ""},
      {"--3", '-', false, 0, 0, ""},
      {"", '-', false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    // The cursor is a view into c.text that a successful read moves past the range, so "-12,3 x"
    // leaves " x" for the caller to go on with.
    std::string_view cursor = c.text;
    // No case expects -7, so a read that reports success without setting its outputs is noticed.
    int32_t start = -7, count = -7;
    EXPECT_EQ(ParseHunkRange(cursor, c.sign, start, count), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(start, c.start) << c.text;
      EXPECT_EQ(count, c.count) << c.text;
      EXPECT_EQ(cursor, c.rest) << c.text;
    } else {
      EXPECT_EQ(cursor, c.text) << c.text;  // a failed read leaves the cursor alone
    }
  }
}

TEST(DiffParse, DisplayTexts) {
  struct Case {
    std::string in, out;
  };
  // Tab stops lie every four columns, and columns count characters, not bytes: after "ab" a tab
  // fills two columns, after the two-byte character three, and after "abcd" a full four. Control
  // bytes turn into one blank each. The literal with \x01 and \x7f is split because the letters
  // after them are hex digits and would be read as part of the escape.
  const std::vector<Case> cases = {
      {"\tx", "    x"},
      {"ab\tx", "ab  x"},
      {"abcd\tx", "abcd    x"},
      {"\xc3\xa9\tx", "\xc3\xa9   x"},                  // one column for the two-byte e-acute
      {"\xe4\xb8\xad\xe6\x96\x87\tx", "\xe4\xb8\xad\xe6\x96\x87  x"},  // two CJK characters
      {"a\x01" "b\x7f" "c\x1b", "a b c "},
      {"\x01\t", "    "},  // a replaced byte takes its column
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandTabsForDisplay(c.in), c.out) << c.in;
  // The sign is taken off before tabs are expanded; if it counted as a column, the first tab would
  // give three blanks instead of four.
  const std::vector<DiffLine> lines = ParseUnifiedDiff("@@ -1 +1 @@\n-\tif (a)\n+\t\tb;\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].text, "    if (a)");
  EXPECT_EQ(lines[2].text, "        b;");
}

// A tokenizer for the tests: every maximal run of letters is a span of class 1 (keyword) when
// it is "int", else 0 (identifier); a "/*" ... "*/" comment is one span of class 4, across lines.
std::vector<HighlightSpan> WordTokenizer(std::string_view text, std::vector<std::string>* seen) {
  // Keeps a copy of each buffer so that a test can check what was tokenized and in which order;
  // null turns this off.
  if (seen) seen->emplace_back(text);
  std::vector<HighlightSpan> spans;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "/*") == 0) {
      const std::size_t close = text.find("*/", i + 2);
      // A comment that is never closed runs to the end of the text.
      const std::size_t end = close == std::string_view::npos ? text.size() : close + 2;
      spans.push_back({i, end, 4});
      i = end;
    } else if (std::isalpha(static_cast<unsigned char>(text[i]))) {
      std::size_t j = i;
      while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
      // Begin and end are byte offsets into the whole buffer, with end exclusive.
      spans.push_back({i, j, text.substr(i, j - i) == "int" ? 1 : 0});
      i = j;
    } else {
      ++i;
    }
  }
  return spans;
}

TEST(DiffParse, HighlightBuildsOneBufferPerSideAndDistributesSpans) {
  // The two removed lines hold one comment, opened on the first and closed on the second, so its
  // colour is right only if the old side is tokenized as one text.
  std::vector<DiffLine> lines = ParseUnifiedDiff(
      "--- a/x.c\n@@ -1,3 +1,3 @@\n int a;\n-int b; /* old\n-tail */ c\n+int d;\n+e\n@@ -9 +9 @@\n f\n");
  std::vector<std::string> seen;
  const DiffTokenizer tokenize = [&](std::string_view text) { return WordTokenizer(text, &seen); };
  HighlightDiffLines(lines, tokenize);
  // One call per side, the old side first.
  ASSERT_EQ(seen.size(), 2u);
  // Old side: numbered old lines with "\n" each, a hunk header adds only "\n".
  EXPECT_EQ(seen[0], "\nint a;\nint b; /* old\ntail */ c\n\nf\n");
  // Added lines appear only here and removed lines only in the old buffer; the context lines "int
  // a;" and "f" are in both.
  EXPECT_EQ(seen[1], "\nint a;\nint d;\ne\n\nf\n");

  using S = std::vector<HighlightSpan>;
  EXPECT_TRUE(lines[0].spans.empty());  // meta
  EXPECT_TRUE(lines[1].spans.empty());  // hunk header
  EXPECT_EQ(lines[2].spans, (S{{0, 3, 1}, {4, 5, 0}}));            // context: new-side spans
  // In the old buffer this line starts at 8 and the next at 22. The comment covers 15 to 29, which
  // gives 7 to 13 here and 0 to 7 on the next line.
  EXPECT_EQ(lines[3].spans, (S{{0, 3, 1}, {4, 5, 0}, {7, 13, 4}}));  // the comment is cut at the line end
  EXPECT_EQ(lines[4].spans, (S{{0, 7, 4}, {8, 9, 0}}));            // and continues from column 0
  EXPECT_EQ(lines[5].spans, (S{{0, 3, 1}, {4, 5, 0}}));
  EXPECT_EQ(lines[6].spans, (S{{0, 1, 0}}));
  // The newline added for the second hunk header counts in the offsets: "f" lies at 18 in the new
  // buffer and must come out as column 0.
  EXPECT_EQ(lines[8].spans, (S{{0, 1, 0}}));
}

TEST(DiffParse, HighlightSkipsShortSpansBehindALongOneAndEmptyLines) {
  std::vector<DiffLine> lines = ParseUnifiedDiff("@@ -1,3 +1,3 @@\n abc\n\n de\n fg\n");
  // One long span over the first two lines, then a short one inside the first line that a
  // tokenizer sorted by begin may still deliver after it.
  const DiffTokenizer tokenize = [](std::string_view) {
    // Offsets refer to "\nabc\nde\nfg\n", where "abc" starts at 1, "de" at 5 and "fg" at 8. The
    // span 1 to 6 therefore covers "abc", the newline and the "d".
    return std::vector<HighlightSpan>{{1, 6, 4}, {2, 3, 7}, {9, 10, 2}};
  };
  HighlightDiffLines(lines, tokenize);
  using S = std::vector<HighlightSpan>;
  // Buffer per side: "\nabc\nde\nfg\n" (the empty meta line adds nothing).
  EXPECT_EQ(lines[1].spans, (S{{0, 3, 4}, {1, 2, 7}}));
  // The empty line is not in the buffer, so it gets no part of the long span although it stands
  // between the two lines that span covers.
  EXPECT_TRUE(lines[2].spans.empty());
  // The long span must still be found here after the shorter one behind it has already ended.
  EXPECT_EQ(lines[3].spans, (S{{0, 1, 4}}));
  // Offsets 9 to 10 less the line start 8 give columns 1 to 2, the "g".
  EXPECT_EQ(lines[4].spans, (S{{1, 2, 2}}));
}

TEST(DiffParse, NoTokenizerLeavesLinesUncoloured) {
  std::vector<DiffLine> lines = ParseUnifiedDiff("@@ -1 +1 @@\n-a\n+b\n");
  // An empty tokenizer is accepted and leaves the spans as the parser made them.
  HighlightDiffLines(lines, DiffTokenizer{});
  for (const DiffLine& line : lines) EXPECT_TRUE(line.spans.empty());
}

TEST(TokenClassNames, SemanticClassesResolveToPaletteEntries) {
  // Pairs of a token class and its palette entry. The two numberings differ and meet only through
  // the name: class 4, for example, has to arrive at entry 10.
  const std::pair<int32_t, int32_t> expected[] = {{0, 7},   {1, 1},   {2, 2},   {3, 3},   {4, 10},  {5, 6},
                                                  {6, 5},   {7, 21},  {8, 22},  {9, 23},  {10, 24}, {11, 25},
                                                  {12, 29}, {13, 30}, {14, 31}, {15, 32}, {16, 33}};
  for (const auto& [semantic, palette] : expected) {
    const std::optional<int32_t> index = LookupTokenClass(TokenKindName(semantic));
    // Must stop the test here, because reading an empty optional below would be undefined.
    ASSERT_TRUE(index.has_value()) << semantic;
    EXPECT_EQ(*index, palette) << TokenKindName(semantic);
  }
  // Classes run from 0 to 16; a number on either side of that range gives an empty name, which the
  // last loop shows has no palette entry.
  EXPECT_EQ(TokenKindName(-1), "");
  EXPECT_EQ(TokenKindName(17), "");
  // Several names may share an entry, as "control" and "keyword" do with 1, or "operator" and
  // "punctuation" with 5.
  const std::pair<const char*, int32_t> names[] = {{"control", 1},  {"constant", 2},           {"operator", 5},
                                                   {"char", 4},     {"known_identifier", 8},   {"preproc_identifier", 9},
                                                   {"default", 0},  {"multi_line_comment", 11}, {"line_number", 17},
                                                   {"keyword", 1},  {"number", 2},             {"punctuation", 5},
                                                   {"template_param", 33}};
  // An empty optional never equals a number, so an unknown name fails here without a separate
  // check.
  for (const auto& [name, palette] : names) EXPECT_EQ(LookupTokenClass(name), palette) << name;
  // Names must match exactly: another case, a blank at either end or a plural is already unknown.
  for (const char* unknown : {"Keyword", " keyword", "keyword ", "keywords", "", "background", "class"})
    EXPECT_FALSE(LookupTokenClass(unknown).has_value()) << unknown;
}

}  // namespace
}  // namespace drelk
