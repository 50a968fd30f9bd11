#pragma once
// How the markdown renderer's line loop reads one source line: its indentation and trimmed
// content and what kind of block line it is, and whether a line and its successor start a
// pipe table. Pure functions; the renderer walks the text with them every frame.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace drelk::markdown {

enum class LineKind { Paragraph, Blank, Fence, Bullet, Numbered, Rule, Heading, HashLine, Quote };

struct MarkdownLine {
  std::string_view raw;      // without its line feed and one trailing carriage return
  std::string_view content;  // without leading and trailing blanks
  std::size_t indentation = 0;
  LineKind kind = LineKind::Paragraph;
  int level = 0;             // heading level
  char fenceChar = 0;        // fence lines: the character and the length of its run
  std::size_t fenceRun = 0;
  std::size_t markerLength = 0;  // bullet and numbered items: bytes of the marker and its blank
};

// The lines of a text: cut at line feeds, the part after the last one is the last line.
std::vector<std::string_view> SplitMarkdownLines(std::string_view text);

MarkdownLine ClassifyMarkdownLine(std::string_view raw);

// A fence line that closes an open fence of `fenceChar` and `fenceLength`.
bool ClosesFence(const MarkdownLine& line, char fenceChar, std::size_t fenceLength);

// The info string of an opening fence line: after the run, blanks skipped, up to a blank.
std::string FenceInfo(const MarkdownLine& line);

// A body row of a table continues until a blank, rule, quote, fence, heading or list line.
bool EndsTable(const MarkdownLine& line);

// Whether `line` (not the last line) and the delimiter row `next` start a table, with the
// header's cell count equal to the valid alignment row's.
bool StartsTable(std::string_view line, std::string_view next);

}  // namespace drelk::markdown
