/*
 * Checks the log file, the list of recent records kept in memory and the escaping of text. The
 * children report through their exit code: 0 means success and another number tells which check
 * failed. Where the file matters, the parent reads what the child left in the temporary folder
 * once the child has ended.
 */
#include "base/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace drelk {
namespace {

// "HH:MM:SS.mmm [level] text": returns level and text, or false when the line has another shape.
bool SplitLine(const std::string& line, std::string& level, std::string& text) {
  // The length is tested first, because it keeps the fixed positions up to 13 inside the line.
  if (line.size() < 16 || line[2] != ':' || line[5] != ':' || line[8] != '.' || line[12] != ' ' || line[13] != '[')
    return false;
  // The cast matters for bytes above 127: where char is signed they would be negative, which
  // isdigit does not accept.
  for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 11})
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  const size_t close = line.find("] ", 14);
  if (close == std::string::npos) return false;
  // In "12:34:56.789 [warn] after open" the level starts at 14, the closing bracket is at 18 and
  // the text starts at 20.
  level = line.substr(14, close - 14);
  text = line.substr(close + 2);
  return true;
}

// The logger is process-wide and opens its file once, so file behaviour is checked in
// forked children that each start with a fresh one.
TEST(Logger, FileLinesAndOpenOnce) {
  test::TempDir dir;
  const std::string first = (dir / "cfg/drelk/drelk.log").string();
  const std::string second = (dir / "other.log").string();
  int rc = test::RunInChild([&] {
    // Kept in memory but not copied to the file when it opens, hence four recent records and only
    // three lines.
    LogInfo("before open");
    Logger::Instance().Open(first);
    // Has no effect once a file is open: Path keeps the first name and other.log is not created.
    Logger::Instance().Open(second);
    LogWarn("after open");
    LogInfoWithFile("saved shot", "/tmp/shot.png");
    // A level without a name is still written, with a question mark in place of the name.
    Logger::Instance().Write(7, "odd level");
    auto recent = Logger::Instance().Recent();
    if (recent.size() != 4 || recent[2].file != "/tmp/shot.png" || Logger::Instance().Path() != first) return 1;
    return 0;
  });
  ASSERT_EQ(rc, 0);
  std::string text = test::ReadFile(first);
  std::istringstream lines(text);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 3u) << text;
  std::string level, body;
  for (const auto& line : got) EXPECT_TRUE(SplitLine(line, level, body)) << line;
  EXPECT_NE(got[0].find("[warn] after open"), std::string::npos);
  EXPECT_NE(got[1].find("[info] saved shot"), std::string::npos);
  // The attached path stays with the record in memory and is not part of the line.
  EXPECT_EQ(got[1].find("/tmp/shot.png"), std::string::npos);
  EXPECT_NE(got[2].find("[?] odd level"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(second));

  struct stat st{};
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  // The log is for its owner alone, and so is the cfg folder, which did not exist before Open.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir / "cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Logger, UnopenableFileIsReported) {
  test::TempDir dir;
  test::WriteFile(dir / "file", "x");
  int rc = test::RunInChild([&] {
    Logger::Instance().Open((dir / "file/drelk.log").string());  // a file stands where a folder must be
    return Logger::Instance().Path().empty() ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

TEST(Logger, RecentKeepsTheLatest2000AndCountsAll) {
  int rc = test::RunInChild([] {
    auto& log = Logger::Instance();
    const uint64_t base = log.WrittenCount();
    for (int i = 0; i < 2001; ++i) log.Write(kLogDebug, "r" + std::to_string(i));
    auto recent = log.Recent();
    // r0 to r2000 are 2001 records for 2000 places, so r0 drops out and r1 is the oldest left. The
    // total still counts r0.
    if (recent.size() != 2000 || recent.front().text != "r1" || log.WrittenCount() != base + 2001) return 1;
    log.Clear();
    // Clear empties the list but leaves the total, so WrittenCount never goes back here.
    if (!log.Recent().empty() || log.WrittenCount() != base + 2001) return 2;
    LogError("next");
    return log.WrittenCount() == base + 2002 && log.Recent().size() == 1 ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

TEST(Logger, ThreadsNeverInterleaveLines) {
  test::TempDir dir;
  const std::string path = (dir / "drelk.log").string();
  int rc = test::RunInChild([&] {
    if (!freopen("/dev/null", "w", stderr)) return 1;
    Logger::Instance().Open(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 1000; ++i) LogInfo("thread " + std::to_string(t) + " record " + std::to_string(i));
      });
    for (auto& th : threads) th.join();
    // Memory holds just 2000 of the 8000 records, so completeness has to be checked in the file.
    return Logger::Instance().Recent().size() == 2000 ? 0 : 2;
  });
  ASSERT_EQ(rc, 0);
  std::istringstream lines(test::ReadFile(path));
  std::set<std::string> seen;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::string level, text;
    ASSERT_TRUE(SplitLine(line, level, text)) << line;
    ASSERT_EQ(level, "info");
    ASSERT_EQ(text.rfind("thread ", 0), 0u) << line;
    seen.insert(text);
  }
  // The line count shows lost or split records. The set shows repeated ones, since each thread and
  // record number pair is unique.
  EXPECT_EQ(count, 8000);
  EXPECT_EQ(seen.size(), 8000u);
}

TEST(LoggerTest, EscapedTextCannotStartAnotherRecord) {
  // Line breaks get short forms, and other control bytes become a two-digit upper-case hex code.
  // UTF-8 letters pass unchanged. The length 12 is given because a plain literal would end at its
  // zero byte.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text, 100% ok", "plain text, 100% ok"},
      {"a\nb", "a\\nb"},
      {"a\r\n[error] forged", "a\\r\\n[error] forged"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7F"},
      {"Grüße ✓", "Grüße ✓"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLogText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace drelk
