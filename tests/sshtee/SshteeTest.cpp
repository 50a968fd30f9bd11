// The SSH log launcher on a real pseudo-terminal, with a probe program standing in for SSH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/LibraryPaths.h"
#include "support/TestSupport.h"

namespace {

using drelk::test::ReadFile;
using drelk::test::TempDir;

struct Session {
  int exitCode = -1;
  std::string screen;  // what the terminal showed
};

// Runs argv on a new pseudo-terminal; `typing` is called with the master side and what the
// terminal has shown so far each time more arrives, and may write to it.
Session OnTerminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::function<void(int, const std::string&)>& typing = {}) {
  Session session;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once every holder of the terminal has gone
      session.screen.append(buffer, static_cast<size_t>(n));
      if (typing) typing(master, session.screen);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  session.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(master);
  return session;
}

std::vector<std::string> Launch(const std::string& log, std::vector<std::string> rest = {}) {
  std::vector<std::string> argv{drelk::test::SshteePath(), log, drelk::test::SshteeProbePath()};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return argv;
}

TEST(Sshtee, ErrorOutputIsAppendedAndTheExitCodePassesThrough) {
  TempDir dir;
  const std::string log = (dir / "ssh.log").string();
  const std::map<std::string, std::string> env{{"SSHTEE_PROBE_STDERR", "permission denied\n"}, {"SSHTEE_PROBE_EXIT", "3"}};
  Session first = OnTerminal(Launch(log), env);
  EXPECT_EQ(first.exitCode, 3);
  EXPECT_NE(first.screen.find("argc=0"), std::string::npos);
  EXPECT_EQ(first.screen.find("permission denied"), std::string::npos) << "error output reached the terminal";
  EXPECT_EQ(ReadFile(log), "permission denied\n");
  struct stat info {};
  ASSERT_EQ(stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  chmod(log.c_str(), 0640);
  EXPECT_EQ(OnTerminal(Launch(log), env).exitCode, 3);
  EXPECT_EQ(ReadFile(log), "permission denied\npermission denied\n");
  ASSERT_EQ(stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(Sshtee, RefusalsEndWith255) {
  TempDir dir;
  const std::string log = (dir / "ssh.log").string();
  Session tooFew = OnTerminal({drelk::test::SshteePath(), log}, {});
  EXPECT_EQ(tooFew.exitCode, 255);
  EXPECT_EQ(tooFew.screen, "");
  EXPECT_FALSE(std::filesystem::exists(log));

  // A bare name is not looked up on PATH.
  const auto bare = drelk::test::RunProgram({drelk::test::SshteePath(), log, "sh", "-c", "exit 0"}, {}, dir.str());
  EXPECT_EQ(bare.exitCode, 255);
  EXPECT_EQ(bare.err, "SSH log launcher: start SSH (error 2)\n");

  const auto noLog = drelk::test::RunProgram({drelk::test::SshteePath(), (dir / "missing" / "x.log").string(), "/bin/true"});
  EXPECT_EQ(noLog.exitCode, 255);
  EXPECT_EQ(noLog.err, "SSH log launcher: open log (error 2)\n");

  // A pipe that nobody reads would hold the open forever; it fails at once like a folder.
  const std::string fifo = (dir / "ssh.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<std::string, int>> logs{{fifo, ENXIO}, {dir.str(), EISDIR}};
  for (const auto& [path, error] : logs) {
    const auto started = std::chrono::steady_clock::now();
    const auto refused = drelk::test::RunProgram({drelk::test::SshteePath(), path, "/bin/true"}, {}, {}, 20);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << path;
    EXPECT_EQ(refused.exitCode, 255) << path;
    EXPECT_EQ(refused.err, "SSH log launcher: open log (error " + std::to_string(error) + ")\n") << path;
  }
  struct stat info {};
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(Sshtee, ArgumentsAndOnlyTheThreeStandardDescriptorsReachTheProgram) {
  TempDir dir;
  // A descriptor the launcher inherits without close-on-exec must not reach the program.
  const int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  Session s = OnTerminal(Launch((dir / "l").string(), {"host name", "C:\\dir\\", "say \"hi\"", "a\\\"b", "", "-p", "22"}),
                         {{"SSHTEE_PROBE", "fds"}});
  close(stray);
  EXPECT_EQ(s.exitCode, 0);
  EXPECT_NE(s.screen.find("argc=7\r\n[host name]\r\n[C:\\dir\\]\r\n[say \"hi\"]\r\n[a\\\"b]\r\n[]\r\n[-p]\r\n[22]\r\n"),
            std::string::npos)
      << s.screen;
  EXPECT_NE(s.screen.find("fds: 0 1 2\r\n"), std::string::npos) << s.screen;
}

TEST(Sshtee, TheProgramReadsTheTerminalAndHandlesCtrlC) {
  TempDir dir;
  bool typed = false;
  Session reading = OnTerminal(Launch((dir / "l").string()), {{"SSHTEE_PROBE", "read"}},
                               [&](int master, const std::string& screen) {
                                 if (!typed && screen.find("argc=0") != std::string::npos) {
                                   typed = true;
                                   (void)!write(master, "yes\n", 4);
                                 }
                               });
  EXPECT_EQ(reading.exitCode, 0);
  EXPECT_NE(reading.screen.find("got:yes"), std::string::npos) << reading.screen;

  // Ctrl+C goes to the whole foreground job: the launcher outlives it, the program traps it.
  bool interrupted = false;
  Session trap = OnTerminal(Launch((dir / "l").string()), {{"SSHTEE_PROBE", "trap"}},
                            [&](int master, const std::string& screen) {
                              if (!interrupted && screen.find("ready") != std::string::npos) {
                                interrupted = true;
                                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                (void)!write(master, "\x03", 1);
                              }
                            });
  EXPECT_EQ(trap.exitCode, 7);
}

// Runs the launcher with standard descriptor `closed` shut and its error output (when that is
// not the one shut) caught in a pipe; the exit code and what it wrote there.
drelk::test::ProgramResult WithDescriptorClosed(int closed, const std::vector<std::string>& argv) {
  drelk::test::ProgramResult result;
  int pipe_[2];
  if (pipe(pipe_) != 0) return result;
  // Built before the fork: the child makes no allocation.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(fd == 2 ? pipe_[1] : devnull, fd);
    close(closed);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipe_[1]);
  char buffer[512];
  for (ssize_t n; (n = read(pipe_[0], buffer, sizeof buffer)) > 0;) result.err.append(buffer, static_cast<size_t>(n));
  close(pipe_[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A launcher started without its terminal input or output refuses to run the program; the log
// it opened must not stand in for the missing descriptor, nor take a shut error output's place.
TEST(Sshtee, AMissingTerminalDescriptorIsRefusedAndTheLogTakesNoOnesPlace) {
  TempDir dir;
  const std::string log = (dir / "ssh.log").string();
  const std::string marker = (dir / "ran").string();
  for (const int closed : {STDIN_FILENO, STDOUT_FILENO}) {
    const auto refused = WithDescriptorClosed(
        closed, {drelk::test::SshteePath(), log, "/bin/sh", "-c", "echo ran > '" + marker + "'"});
    EXPECT_EQ(refused.exitCode, 255) << closed;
    EXPECT_EQ(refused.err, "SSH log launcher: inherit terminal (error " + std::to_string(EBADF) + ")\n") << closed;
    EXPECT_FALSE(std::filesystem::exists(marker)) << closed;
    EXPECT_EQ(ReadFile(log), "") << closed;
  }

  // Without an error output of its own the launcher's failure line goes nowhere, not into the log.
  const auto unseen = WithDescriptorClosed(STDERR_FILENO, {drelk::test::SshteePath(), log, "sh", "-c", "exit 0"});
  EXPECT_EQ(unseen.exitCode, 255);
  EXPECT_EQ(ReadFile(log), "");
  const auto logged = WithDescriptorClosed(STDERR_FILENO, {drelk::test::SshteePath(), log, "/bin/sh", "-c", "echo oops >&2"});
  EXPECT_EQ(logged.exitCode, 0);
  EXPECT_EQ(ReadFile(log), "oops\n");
}

// The built launcher as a user meets it: in a terminal multiplexer, with Ctrl+C typed.
TEST(Sshtee, UnderTmuxCtrlCReachesTheProgramOnly) {
  TempDir dir;
  const std::string socket = "sshtee-" + std::to_string(getpid());
  const std::string status = (dir / "status").string();
  const std::string log = (dir / "ssh.log").string();
  const std::string command = "SSHTEE_PROBE=trap SSHTEE_PROBE_STDERR=handshake '" + std::string(drelk::test::SshteePath()) +
                              "' '" + log + "' '" + drelk::test::SshteeProbePath() + "' host; echo $? > '" + status + "'";
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/tmux", "-L", socket, "-f", "/dev/null"});
    return drelk::test::RunProgram(args, {{"TMUX", ""}});
  };
  ASSERT_EQ(tmux({"new-session", "-d", "-x", "80", "-y", "24", command}).exitCode, 0);
  const bool ready = drelk::test::WaitFor([&] { return tmux({"capture-pane", "-p"}).out.find("ready") != std::string::npos; }, 30);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (ready) tmux({"send-keys", "C-c"});
  const bool ended = drelk::test::WaitFor([&] { return std::filesystem::exists(status) && ReadFile(status) != ""; }, 30);
  tmux({"kill-server"});
  ASSERT_TRUE(ready);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ReadFile(status), "7\n");
  EXPECT_EQ(ReadFile(log), "handshake");
}

}  // namespace
