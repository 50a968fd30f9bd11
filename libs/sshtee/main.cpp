// sshtee LOG PROGRAM [ARGUMENTS...]: runs PROGRAM on this terminal with its error output
// appended to LOG, outlives Ctrl+C and Ctrl+\ while it runs, and ends with its exit status.
// The launcher writes nothing to the log; each of its own failures is one line on stderr.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace {

constexpr int kFailure = 255;

int Report(const char* step, int error) {
  std::fprintf(stderr, "SSH log launcher: %s (error %d)\n", step, error);
  return kFailure;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int Run(int argc, char** argv) {
  if (argc < 3) return kFailure;
  // The log gathers a connection's error output: private to its owner when it is created.
  // Opened without waiting, so that a pipe nobody reads fails at once instead of hanging here;
  // the program then gets an ordinary blocking descriptor.
  int log = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (log < 0) return Report("open log", errno);
  // With a standard descriptor shut the log would take its number: stand in for the terminal,
  // or receive our own failure lines. It lives above them instead.
  if (log <= STDERR_FILENO) {
    const int high = fcntl(log, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(log);
    if (high < 0) return Report("open log", error);
    log = high;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } logCloser{log};
  const int flags = fcntl(log, F_GETFL);
  if (flags < 0 || fcntl(log, F_SETFL, flags & ~O_NONBLOCK) != 0) return Report("open log", errno);

  if (!IsOpen(STDIN_FILENO) || !IsOpen(STDOUT_FILENO)) return Report("inherit terminal", errno);

  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) return Report("initialize child handles", rc);
  posix_spawnattr_t attributes;
  rc = posix_spawnattr_init(&attributes);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return Report("initialize child handles", rc);
  }
  struct Releaser {
    posix_spawn_file_actions_t* actions;
    posix_spawnattr_t* attributes;
    ~Releaser() {
      posix_spawn_file_actions_destroy(actions);
      posix_spawnattr_destroy(attributes);
    }
  } releaser{&actions, &attributes};

  // Only the terminal's input and output and the log reach the program.
  rc = posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (rc != 0) return Report("set child handles", rc);
  // The program gets the usual interrupt handling although the launcher ignores it later;
  // it stays in the launcher's process group, the terminal's foreground job.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return Report("set child handles", rc);

  pid_t child = -1;
  rc = posix_spawn(&child, argv[2], &actions, &attributes, argv + 2, environ);
  if (rc != 0) return Report("start SSH", rc);

  // Ctrl+C and Ctrl+\ are the program's to handle; hang-up and termination still end us.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);

  int status = 0;
  for (;;) {
    const pid_t waited = waitpid(child, &status, 0);
    if (waited == child) break;
    if (waited < 0 && errno == EINTR) continue;
    return Report("wait for SSH", errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return Report("read SSH exit code", 0);
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
