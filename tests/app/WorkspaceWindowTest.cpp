// Opening a folder in a new program window: the checks, and the launch as a real process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/WorkspaceWindow.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

// A stand-in program that writes what it was started with into <folder>/report.
void WriteReporter(const std::filesystem::path& path) {
  test::WriteFile(path, R"py(#!/usr/bin/python3
import os, sys
fds = sorted(int(name) for name in os.listdir("/proc/self/fd"))  # the listing itself holds one
lines = [
    "argc=%d" % (len(sys.argv) - 1),
    "arg1=%s" % sys.argv[1],
    "ppid=%d" % os.getppid(),
    "session_leader=%d" % (os.getsid(0) == os.getpid()),
    "fds=%s" % " ".join(str(fd) for fd in fds),
    "stdin=%s stdout=%s stderr=%s" % tuple(os.readlink("/proc/self/fd/%d" % fd) for fd in (0, 1, 2)),
]
folder = sys.argv[1]
with open(os.path.join(folder, "report.tmp"), "w") as out:
    out.write("\n".join(lines) + "\n")
os.rename(os.path.join(folder, "report.tmp"), os.path.join(folder, "report"))
)py");
  ::chmod(path.c_str(), 0755);
}

std::string WaitForFile(const std::filesystem::path& path) {
  for (int i = 0; i < 400 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::filesystem::exists(path) ? test::ReadFile(path) : std::string();
}

TEST(WorkspaceWindowTest, RefusesWhatIsNotAFolder) {
  test::TempDir dir;
  test::WriteFile(dir / "file.txt", "x");
  struct Case {
    std::string folder;
    const char* message;
  };
  const Case cases[] = {
      {"", "Choose a workspace folder"},
      {"  \t", "Choose a workspace folder"},
      {std::string("a\0b", 3), "Choose a workspace folder"},
      {(dir / "file.txt").string(), "Workspace folder does not exist"},
      {(dir / "missing").string(), "Workspace folder does not exist"},
      {(dir / "file.txt/below").string(), "Workspace folder does not exist"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(OpenWorkspaceWindow(c.folder, error)) << c.folder;
    EXPECT_EQ(error, c.message) << c.folder;
  }
}

TEST(WorkspaceWindowTest, LaunchPassesTheFolderAsTheOnlyArgumentWithNothingInherited) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "the stand-in program needs /usr/bin/python3";
  test::TempDir dir;
  const std::filesystem::path program = dir / "fake drelk";
  WriteReporter(program);
  // A folder whose name a shell would split or expand, and which has a backslash.
  const std::filesystem::path folder = dir / "my folder $HOME \\ 'q'";
  std::filesystem::create_directories(folder);
  // A descriptor that is not close-on-exec must still not reach the new window.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  ASSERT_TRUE(LaunchWorkspaceWindow(program.string(), folder.string()));
  ::close(leaked);
  const std::string report = WaitForFile(folder / "report");
  ASSERT_FALSE(report.empty());
  EXPECT_NE(report.find("argc=1\n"), std::string::npos) << report;
  EXPECT_NE(report.find("arg1=" + folder.string() + "\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << report;
  // Only the standard streams exist, besides the one the listing opened.
  EXPECT_NE(report.find("fds=0 1 2 3\n"), std::string::npos) << report;
  EXPECT_NE(report.find("stdin=/dev/null stdout=/dev/null stderr=/dev/null"), std::string::npos) << report;
  EXPECT_NE(report.find("session_leader=1\n"), std::string::npos) << report;
  // The intermediate process was reaped: no child of ours is left.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(WorkspaceWindowTest, LaunchFailsForWhatCannotRun) {
  test::TempDir dir;
  test::WriteFile(dir / "not-executable", "#!/bin/sh\n");
  EXPECT_FALSE(LaunchWorkspaceWindow((dir / "missing").string(), dir.str()));
  EXPECT_FALSE(LaunchWorkspaceWindow((dir / "not-executable").string(), dir.str()));
  EXPECT_FALSE(LaunchWorkspaceWindow("/bin/true", "relative/folder"));
  EXPECT_FALSE(LaunchWorkspaceWindow("/bin/true", "--selftest"));
  EXPECT_TRUE(LaunchWorkspaceWindow("/bin/true", dir.str()));
}

}  // namespace
}  // namespace drelk
