/*
 * Checks how the program's log becomes a console stream: registration returns a nonzero id and the
 * stream then follows the log, or it returns 0 and leaves an error record. Each test has its own
 * console, but both share the one Logger of the process, so they look at its last record and not
 * at its whole content.
 */
#include "app/ApplicationLogStream.h"

#include <gtest/gtest.h>

#include "base/Logger.h"
#include "services/ConsoleService.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

TEST(ApplicationLogStream, ShowsTheProgramLogWithoutOpeningTheConsole) {
  test::TempDir dir;
  ConsoleService console(dir.str());
  Logger& log = Logger::Instance();
  const uint64_t id = RegisterApplicationLogStream(console, log);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(console.TakeFocusRequest(), 0u);
  LogInfo("application stream probe");
  const ConsoleStreamInfo info = console.GetStream(id);
  EXPECT_EQ(info.source, "application");
  EXPECT_EQ(info.name, "Application");
  // Compared with the logger's own count, not a fixed number, because other tests in the process
  // may have logged before.
  EXPECT_EQ(info.total, log.WrittenCount());
  ASSERT_FALSE(info.entries.empty());
  EXPECT_EQ(info.entries.back().text, "application stream probe");
}

// A console that takes no more streams refuses it; the refusal is an error record and the
// program goes on without the stream.
TEST(ApplicationLogStream, ARefusalIsLoggedAsAnError) {
  test::TempDir dir;
  ConsoleService console(dir.str());
  std::string error;
  for (int i = 0; i < 128; ++i)
    ASSERT_NE(console.RegisterNamedOutput(
                  "filler", "Filler " + std::to_string(i), "", [] { return std::vector<LogEntry>{}; }, [] {},
                  nullptr, error),
              0u)
        << error;
  EXPECT_EQ(RegisterApplicationLogStream(console, Logger::Instance()), 0u);
  const std::vector<LogEntry> recent = Logger::Instance().Recent();
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent.back().level, kLogError);
  EXPECT_EQ(recent.back().text, "Console stream limit (128) reached");
}

}  // namespace
}  // namespace drelk
