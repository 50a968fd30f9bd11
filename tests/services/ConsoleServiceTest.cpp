// Console streams: the tab-name rule and the stream limit, the held entries against their log
// files, sources and named outputs, and a writer thread beside the main thread.
#include "services/ConsoleService.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// These tests drive a ConsoleService rooted in a temporary folder and compare what it reports with
// what it leaves on disk. Text appended to a stream goes both to a bounded list in memory, read
// back through GetStream, and to a log file in the run's own folder. A named output instead pulls
// its entries from callbacks. Several checks depend on a service's lifetime, so inner blocks end
// it before the folder is looked at again. LineCount counts newline characters, so a last line
// without one would not be counted.
std::size_t LineCount(const std::string& path) {
  const std::string text = test::ReadFile(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ConsoleService, TabNamesAndTheStreamLimit) {
  test::TempDir dir;
  ConsoleService console(dir.str());
  const std::string bad = "Tab name must be 1..160 bytes, not blank, without line breaks or NUL";
  struct Case { std::string source, name, error; };
  // The string with a NUL needs its explicit length, since a plain literal would end at "a". An
  // empty source is refused with the tab-name message too. A name of 160 bytes passes and 161
  // fails; spaces around text are fine, but a name of blanks alone is not.
  const std::vector<Case> cases = {
      {"s", "", bad}, {"s", " \t ", bad}, {"s", std::string(161, 'n'), bad}, {"s", "a\nb", bad},
      {"s", "a\rb", bad}, {"s", std::string("a\0b", 3), bad}, {"", "fine", bad},
      {"s", std::string(160, 'n'), ""}, {"s", " inner spaces ", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    const uint64_t id = console.OpenStream(c.source, c.name, error);
    EXPECT_EQ(error, c.error) << c.name.size();
    EXPECT_EQ(id != 0, c.error.empty());
  }
  // The two accepted names got ids 1 and 2, so refused names use up no id. The request names the
  // last stream opened and is handed out once; the next call gives 0.
  EXPECT_EQ(console.TakeFocusRequest(), 2u);
  EXPECT_EQ(console.TakeFocusRequest(), 0u);
  std::string error;
  // Two streams are open already, so the loop adds 126 to reach 128. Each is closed at once, yet
  // the next opening is refused: closed streams still count against the limit.
  for (std::size_t i = 2; i < ConsoleService::kMaxStreams; ++i) {
    const uint64_t id = console.OpenStream("s", "tab", error);
    ASSERT_NE(id, 0u) << error;
    console.CloseStream("s", id);
  }
  EXPECT_EQ(console.OpenStream("s", "one too many", error), 0u);
  EXPECT_EQ(error, "Console stream limit (128) reached");

  // Each run logs into a folder of its own, private to the user.
  ConsoleService second(dir.str());
  EXPECT_NE(second.log_directory(), console.log_directory());
  EXPECT_EQ(fs::path(second.log_directory()).parent_path(), fs::path(dir.str()) / "data" / "console");
  struct stat st{};
  ASSERT_EQ(::stat(second.log_directory().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A run's folder goes with the service when it holds no log, and stays when it holds one.
TEST(ConsoleService, TheRunsFolderIsRemovedOnlyWhenItHoldsNoLog) {
  test::TempDir dir;
  std::string quiet, logged;
  {
    // The inner block ends the service before the folder is checked; the removal belongs to its
    // destruction.
    ConsoleService console(dir.str());
    quiet = console.log_directory();
    ASSERT_TRUE(fs::is_directory(quiet));
  }
  EXPECT_FALSE(fs::exists(quiet));
  {
    ConsoleService console(dir.str());
    logged = console.log_directory();
    std::string error;
    const uint64_t id = console.OpenStream("s", "tab", error);
    ASSERT_NE(id, 0u) << error;
    ASSERT_TRUE(console.AppendToStream("s", id, "kept", 2));
  }
  // The text is found at 13 because a line starts with a 12-character time and a space. The file
  // is named after the stream's id, 1 for the first stream of a run.
  EXPECT_EQ(test::ReadFile(fs::path(logged) / "1.log").find("[info] kept"), 13u);
}

// A run in a forked child, killed outright once its folder exists (and, when asked, holds a
// log); the folder it leaves.
std::string KilledRun(const std::string& base, bool logs) {
  // The pipe tells the parent when the child is ready: the child writes its folder's path only
  // after the folder, and the log if asked for, exist.
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ConsoleService console(base);
    if (logs) {
      std::string error;
      console.AppendToStream("s", console.OpenStream("s", "tab", error), "kept", 2);
    }
    const std::string line = console.log_directory() + "\n";
    if (::write(report[1], line.data(), line.size()) < 0) ::_exit(1);
    // The child never leaves this loop by itself, so the service's destructor does not run and its
    // folder stays behind.
    for (;;) ::pause();
  }
  ::close(report[1]);
  // The path is read byte by byte up to the newline. The parent has closed its own write end, so a
  // child that ends early gives end of file here and not an endless wait. The child is then killed
  // and reaped, so its process is gone when the path is returned.
  std::string path;
  char c = 0;
  while (::read(report[0], &c, 1) == 1 && c != '\n') path += c;
  ::close(report[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return path;
}

// What a run killed outright leaves is swept at the next start as its own end would have
// done; a live run's folder, logs, links and other names stay.
TEST(ConsoleService, EmptyFoldersOfKilledRunsAreSweptAtStart) {
  test::TempDir dir;
  const fs::path root = dir / "data" / "console";
  // The logged run first: the start of the other one would sweep an empty folder already.
  const std::string logged = KilledRun(dir.str(), true);
  const std::string quiet = KilledRun(dir.str(), false);
  ASSERT_TRUE(fs::is_directory(quiet));
  ASSERT_TRUE(fs::is_regular_file(fs::path(logged) / "1.log"));
  ConsoleService live(dir.str());
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", root / "12-34");
  // These folders are empty as well, which shows that being empty is not enough for a folder to be
  // swept.
  fs::create_directories(root / "notarun");
  fs::create_directories(root / "5-");

  {
    // The sweep runs beside the start; the service's end waits for it.
    ConsoleService next(dir.str());
    EXPECT_TRUE(fs::is_directory(next.log_directory()));
  }
  EXPECT_FALSE(fs::exists(quiet));
  EXPECT_TRUE(fs::is_regular_file(fs::path(logged) / "1.log"));
  // This run opened no stream, so its folder is as empty as the swept one; it stays because its
  // service is still alive.
  EXPECT_TRUE(fs::is_directory(live.log_directory()));
  EXPECT_TRUE(fs::is_symlink(root / "12-34"));
  EXPECT_TRUE(fs::is_directory(dir / "elsewhere"));
  EXPECT_TRUE(fs::is_directory(root / "notarun"));
  EXPECT_TRUE(fs::is_directory(root / "5-"));
}

TEST(ConsoleService, HeldEntriesAreBoundedWhileTheFileKeepsAll) {
  test::TempDir dir;
  ConsoleService console(dir.str());
  std::string error;
  const uint64_t many = console.OpenStream("s", "many", error);
  // With 2001 appends against 2000 held entries, only "entry 0" leaves memory. The total and the
  // file still count it.
  for (int i = 0; i < 2001; ++i) ASSERT_TRUE(console.AppendToStream("s", many, "entry " + std::to_string(i), 2));
  ConsoleStreamInfo info = console.GetStream(many);
  EXPECT_EQ(info.entries.size(), 2000u);
  EXPECT_EQ(info.total, 2001u);
  EXPECT_EQ(info.entries.front().text, "entry 1");
  EXPECT_EQ(LineCount(info.path), 2001u);
  EXPECT_EQ(info.path, console.log_directory() + "/" + std::to_string(many) + ".log");
  const std::string line = test::ReadFile(info.path).substr(0, test::ReadFile(info.path).find('\n'));
  // The first 12 characters are the time, as in 10:00:00.000; level 2 is written as "info".
  EXPECT_EQ(line.substr(12), " [info] entry 0");
  EXPECT_EQ(line[2], ':');

  const uint64_t big = console.OpenStream("s", "big", error);
  const std::string block(ConsoleService::kMaxMessageBytes, 'b');
  // Seventeen entries are far below the 2000 allowed, yet only 16 of these largest messages are
  // held, so the size of the text bounds the list too.
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(console.AppendToStream("s", big, block, 3));
  EXPECT_EQ(console.GetStream(big).entries.size(), 16u);
  // One byte over the largest message is refused whole, not cut. The calls after it fail for a
  // NUL, for a source that does not own the stream and for an id that was never given out.
  EXPECT_FALSE(console.AppendToStream("s", big, block + "b", 3));
  EXPECT_FALSE(console.AppendToStream("s", big, std::string("a\0b", 3), 3));
  EXPECT_FALSE(console.AppendToStream("other", big, "x", 3));
  EXPECT_FALSE(console.AppendToStream("s", 999, "x", 3));

  // Clearing empties only the held entries; the total and the log file keep their 2001 lines.
  console.ClearStream(many);
  info = console.GetStream(many);
  EXPECT_TRUE(info.entries.empty());
  EXPECT_EQ(info.total, 2001u);
  EXPECT_EQ(LineCount(info.path), 2001u);
  EXPECT_FALSE(console.CloseStream("other", many));
  EXPECT_TRUE(console.CloseStream("s", many));
  // Closing twice succeeds both times, but a closed stream takes no more text.
  EXPECT_TRUE(console.CloseStream("s", many));
  EXPECT_FALSE(console.AppendToStream("s", many, "late", 2));
  EXPECT_EQ(console.GetStream(12345).id, 0u);
}

TEST(ConsoleService, NamedOutputReadsThroughCallbacksUntilClosed) {
  test::TempDir dir;
  ConsoleService console(dir.str());
  std::vector<LogEntry> held = {{2, "10:00:00.000", "one", ""}, {3, "10:00:00.001", "two", ""}};
  int clears = 0;
  std::string error;
  // Without a read callback the registration fails and returns 0, the value that stands for no
  // stream.
  EXPECT_EQ(console.RegisterNamedOutput("app", "Out", "/log", nullptr, [] {}, nullptr, error), 0u);
  EXPECT_EQ(error, "Named output and read/clear callbacks required");
  const uint64_t id = console.RegisterNamedOutput(
      "app", "Out", "/log", [&] { return held; }, [&] { ++clears; held.clear(); }, [] { return uint64_t{7}; }, error);
  ASSERT_NE(id, 0u) << error;
  // Even the source that registered the output cannot append to it; its entries come from the read
  // callback alone.
  EXPECT_FALSE(console.AppendToStream("app", id, "x", 2));
  // This listing gives the total from the count callback, 7, and leaves the entries out. GetStream
  // fetches them, which is why it sees 2.
  ConsoleStreamInfo info = console.ListStreams(false).back();
  EXPECT_EQ(info.total, 7u);
  EXPECT_TRUE(info.entries.empty());
  EXPECT_EQ(info.path, "/log");
  EXPECT_EQ(console.GetStream(id).entries.size(), 2u);
  ASSERT_TRUE(console.CloseStream("app", id));
  // Closing took a last copy of the entries, so a line added to the source afterwards does not
  // show.
  held.push_back({2, "10:00:00.002", "after", ""});
  info = console.GetStream(id);
  EXPECT_EQ(info.entries.size(), 2u);  // frozen
  EXPECT_TRUE(info.closed);
  // On a closed output this empties the frozen copy without calling the clear callback, so the
  // source keeps its entries.
  console.ClearStream(id);
  EXPECT_EQ(clears, 0);
  EXPECT_TRUE(console.GetStream(id).entries.empty());
  // The change flag is reset by reading it.
  EXPECT_TRUE(console.TakeChanged());
  EXPECT_FALSE(console.TakeChanged());
}

TEST(ConsoleService, WriterThreadBesideTheApplicationOutput) {
  test::TempDir dir;
  ConsoleService console(dir.str());
  std::atomic<int> wakes{0};
  console.SetChangeCallback([&] { ++wakes; });
  std::string error;
  Logger& log = Logger::Instance();
  const uint64_t app = console.RegisterNamedOutput(
      "application", "Application", log.Path(), [&log] { return log.Recent(); }, [&log] { log.Clear(); },
      [&log] { return log.WrittenCount(); }, error);
  const uint64_t ext = console.OpenStream("external", "ext", error);
  std::thread writer([&] {
    for (int i = 0; i < 500; ++i) console.AppendToStream("external", ext, "line", 2);
  });
  // Logging, listing and reading go on here while the writer appends, so both threads use the
  // service at the same time.
  for (int i = 0; i < 200; ++i) {
    LogInfo("main " + std::to_string(i));
    console.ListStreams(false);
    console.GetStream(app);
  }
  // The exact count of 500 holds only after the join. It also proves that no append was refused,
  // since the thread ignores the results.
  writer.join();
  EXPECT_EQ(console.GetStream(ext).total, 500u);
  // The logger is shared by the whole process and may hold lines from elsewhere, so this is a
  // lower bound.
  EXPECT_GE(console.GetStream(app).total, 200u);
  // The 500 appends and the two openings make up the 502 wakes.
  EXPECT_GE(wakes.load(), 502);
}

}  // namespace
}  // namespace drelk
