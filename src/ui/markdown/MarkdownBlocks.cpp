// Line classification of the markdown renderer.
#include "ui/markdown/MarkdownBlocks.h"

#include "ui/markdown/MarkdownTable.h"

namespace drelk::markdown {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Always returns at least one line, and a final line feed leaves an empty last one: "a\r\nb\n"
// gives "a", "b" and "". The lines are views, so `text` must outlive them.
std::vector<std::string_view> SplitMarkdownLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return lines;
}

// The order of the tests decides between kinds that share a first character: "***" is a rule,
// while "* * *" contains blanks and goes on to become a bullet.
MarkdownLine ClassifyMarkdownLine(std::string_view raw) {
  MarkdownLine line;
  line.raw = raw;
  while (line.indentation < raw.size() && IsBlank(raw[line.indentation])) ++line.indentation;
  std::string_view content = raw.substr(line.indentation);
  while (!content.empty() && IsBlank(content.back())) content.remove_suffix(1);
  line.content = content;
  if (content.empty()) {
    line.kind = LineKind::Blank;
    return line;
  }
  const char first = content.front();
  if (first == '`' || first == '~') {
    std::size_t run = 0;
    while (run < content.size() && content[run] == first) ++run;
    // Set for any line that begins with these characters, so a paragraph starting with inline code
    // has a run of 1. Code that reads these fields has to check the length itself, as ClosesFence
    // does.
    line.fenceChar = first;
    line.fenceRun = run;
    // Only an opening candidate here; whether it closes depends on the open fence.
    if (run >= 3 && line.indentation < 4) {
      line.kind = LineKind::Fence;
      return line;
    }
  }
  // A rule: three or more of one of * - _ and nothing else (blanks trimmed already).
  if ((first == '*' || first == '-' || first == '_') && content.size() >= 3 &&
      content.find_first_not_of(first) == std::string_view::npos) {
    line.kind = LineKind::Rule;
    return line;
  }
  // Trailing blanks are gone by now, so a lone "- " is one byte long and stays a paragraph.
  if (content.size() >= 2 && (first == '-' || first == '*' || first == '+') && IsBlank(content[1])) {
    line.kind = LineKind::Bullet;
    line.markerLength = 2;
    return line;
  }
  if (IsDigit(first)) {
    std::size_t digits = 0;
    while (digits < content.size() && IsDigit(content[digits])) ++digits;
    if (digits + 1 < content.size() && (content[digits] == '.' || content[digits] == ')') &&
        content[digits + 1] == ' ') {
      line.kind = LineKind::Numbered;
      // Counts the digits, the sign and the space: 4 for "12. text".
      line.markerLength = digits + 2;
      return line;
    }
  }
  if (first == '#') {
    std::size_t marks = 0;
    while (marks < content.size() && content[marks] == '#') ++marks;
    // One to six marks and a space make a heading; "#tag", a lone "#" and seven marks become a
    // HashLine.
    if (marks <= 6 && marks < content.size() && content[marks] == ' ') {
      line.kind = LineKind::Heading;
      line.level = static_cast<int>(marks);
    } else {
      line.kind = LineKind::HashLine;
    }
    return line;
  }
  if (first == '>') line.kind = LineKind::Quote;
  return line;
}

// The closing run may be longer than the opening one but nothing may follow it: "````" closes
// "```", and "```cpp" does not.
bool ClosesFence(const MarkdownLine& line, char fenceChar, std::size_t fenceLength) {
  return line.fenceChar == fenceChar && line.fenceRun >= 3 && line.indentation < 4 && line.fenceRun >= fenceLength &&
         line.content.size() == line.fenceRun;
}

// "``` cpp title" gives "cpp".
std::string FenceInfo(const MarkdownLine& line) {
  std::string_view rest = line.content.substr(line.fenceRun);
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  return std::string(rest.substr(0, end));
}

bool EndsTable(const MarkdownLine& line) {
  switch (line.kind) {
    case LineKind::Blank:
    case LineKind::Rule:
    case LineKind::Quote:
    case LineKind::Heading:
    case LineKind::Bullet:
    case LineKind::Numbered:
      return true;
    default:
      break;
  }
  // Fence lines are caught by their text rather than their kind, which also covers those indented
  // by four or more that are not classified as a fence.
  return line.content.substr(0, 3) == "```" || line.content.substr(0, 3) == "~~~";
}

bool StartsTable(std::string_view line, std::string_view next) {
  // Most lines have no pipe, so this spares them the parsing of two rows.
  if (line.empty() || line.find('|') == std::string_view::npos) return false;
  const TableAlignment alignment = ParseTableAlignment(SplitTableRow(next));
  return alignment.valid && SplitTableRow(line).size() == alignment.columns.size();
}

}  // namespace drelk::markdown
