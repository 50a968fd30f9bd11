// The console's text of a stream: which records the severity and text filters keep, and the
// link and colour every text line carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/console/ErrorConsole.h"

namespace drelk {
namespace {

// The fixed time stamp lets the tests spell out whole output lines, and a record built without a
// file is expected to give an empty link.
LogEntry Record(LogLevel level, const std::string& text, const std::string& file = {}) {
  return LogEntry{level, "12:00:00.000", text, file};
}

// The last two records must stay neighbours: one message ends in "e" and the next begins with
// "rr", so a search running across records would find "err" there. The info record with "Error" in
// its message is the one a filter in another case has to find.
const std::vector<LogEntry> kRecords = {
    Record(kLogTrace, "tracing"),       Record(kLogDebug, "debugging"),  Record(kLogInfo, "an Error word"),
    Record(kLogWarn, "careful"),        Record(kLogError, "disk full"),  Record(kLogInfo, "ends with e"),
    Record(kLogInfo, "rr starts next"),
};

// Only text closed by a newline becomes a line: "a\nb" yields just "a", so output that lacks its
// final newline shows up as a missing line.
std::vector<std::string> Messages(const FilteredOutput& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The step moves start first, because the search for the next newline begins there.
  for (std::size_t end = out.text.find('\n'); end != std::string::npos; start = end + 1, end = out.text.find('\n', start))
    lines.push_back(out.text.substr(start, end - start));
  return lines;
}

TEST(ErrorConsoleFilter, LevelAndTextFilters) {
  struct Case {
    int32_t min_level;
    const char* filter;
    std::vector<std::string> lines;
  };
  // Both filters must pass: at level 3, "err" loses the info record whose message contains "Error"
  // and keeps the error record.
  const std::vector<Case> cases = {
      {0, "", {"12:00:00.000 [trace] tracing", "12:00:00.000 [debug] debugging", "12:00:00.000 [info] an Error word",
               "12:00:00.000 [warn] careful", "12:00:00.000 [error] disk full", "12:00:00.000 [info] ends with e",
               "12:00:00.000 [info] rr starts next"}},
      {3, "", {"12:00:00.000 [warn] careful", "12:00:00.000 [error] disk full"}},
      {4, "", {"12:00:00.000 [error] disk full"}},
      // ERR: every error record by its bracketed level, and "err" in any case of a message;
      // "e" ending one record and "rr" starting the next never make a match.
      {0, "ERR", {"12:00:00.000 [info] an Error word", "12:00:00.000 [error] disk full"}},
      {3, "err", {"12:00:00.000 [error] disk full"}},
      {0, "DISK FULL", {"12:00:00.000 [error] disk full"}},
      {0, "nothing like it", {}},
  };
  for (const Case& c : cases) {
    const FilteredOutput out = FilterConsoleRecords(kRecords, c.min_level, c.filter);
    EXPECT_EQ(Messages(out), c.lines) << c.min_level << " " << c.filter;
    // Each record here has a single line, so links and spans must match the number of records
    // kept.
    EXPECT_EQ(out.links.size(), c.lines.size());
    EXPECT_EQ(out.spans.size(), c.lines.size());
  }
}

TEST(ErrorConsoleFilter, EveryLineOfARecordKeepsItsLinkAndColour) {
  const std::vector<LogEntry> records = {Record(kLogInfo, "plain"),
                                         Record(kLogError, "first\nsecond\nthird", "/w/src/main.cpp"),
                                         Record(kLogWarn, "warned", "/w/b.txt")};
  const FilteredOutput out = FilterConsoleRecords(records, 0, "");
  EXPECT_EQ(out.text, "12:00:00.000 [info] plain\n12:00:00.000 [error] first\nsecond\nthird\n12:00:00.000 [warn] warned\n");
  // A record without a file still takes an entry, which keeps index i of the links on text line i.
  EXPECT_EQ(out.links, (std::vector<std::string>{"", "/w/src/main.cpp", "/w/src/main.cpp", "/w/src/main.cpp", "/w/b.txt"}));
  ASSERT_EQ(out.spans.size(), 5u);
  const int32_t colours[] = {0, 3, 3, 3, 2};
  // Columns count the whole line, prefix included: 12 for the time, a blank, 6 for "[info]", a
  // blank and 5 for "plain" make 25. Continuation lines have no prefix, so "second" ends at 6.
  const int32_t ends[] = {25, 26, 6, 5, 26};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(out.spans[i].line, i);
    EXPECT_EQ(out.spans[i].first_column, 0);
    EXPECT_EQ(out.spans[i].end_column, ends[i]) << i;
    EXPECT_EQ(out.spans[i].palette_index, colours[i]) << i;
    EXPECT_EQ(out.spans[i].attribute, 255);
  }
}

}  // namespace
}  // namespace drelk
