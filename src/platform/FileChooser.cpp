/*
 * Shows a file dialog by running a helper program and reading the chosen paths from its standard
 * output. RunFileChooser picks the helper, has the request turned into that program's own
 * arguments, and waits while RunCapturingOutput collects the text and exit status. The status is
 * judged before the text: SplitPaths runs only after a normal exit with 0. Start errors pass
 * through FailureFromErrno, so a caller sees a ChooserResult and no errno value.
 */
#include "platform/FileChooser.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Process.h"
#include "platform/Utf8.h"

namespace drelk::platform {
namespace {

// zenity joins several chosen files with this. Helper paths are absolute and canonical, so
// "//" never occurs inside one and the split is unambiguous even for names with newlines.
constexpr const char* kZenitySeparator = "//";

// Decides both the argument syntax and the separator SplitPaths looks for, so the two must come
// from the same choice.
enum class Helper { kZenity, kKdialog };

std::string JoinPatterns(const std::vector<std::string>& patterns) {
  std::string out;
  for (const auto& p : patterns) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::vector<std::string> ZenityArguments(const ChooserRequest& r) {
  std::vector<std::string> args = {"--file-selection", "--title=" + r.title};
  switch (r.kind) {
    case ChooserRequest::Kind::kSaveFile:
      args.push_back("--save");
      if (r.overwritePrompt) args.push_back("--confirm-overwrite");
      if (!r.initialName.empty()) args.push_back("--filename=" + r.initialName);
      break;
    case ChooserRequest::Kind::kOpenFile:
      break;
    case ChooserRequest::Kind::kOpenFiles:
      args.push_back("--multiple");
      args.push_back(std::string("--separator=") + kZenitySeparator);
      break;
    case ChooserRequest::Kind::kFolder:
      args.push_back("--directory");
      break;
  }
  // Gives one argument per filter, for example "--file-filter=Scripts | *.lua *.txt".
  for (const auto& f : r.filters) args.push_back("--file-filter=" + f.label + " | " + JoinPatterns(f.patterns));
  return args;
}

// kdialog always asks before overwriting; it has no way to turn that off.
std::vector<std::string> KdialogArguments(const ChooserRequest& r) {
  using Kind = ChooserRequest::Kind;
  std::vector<std::string> args = {"--title", r.title};
  // A start name beginning with "-" would be read as an option.
  std::string start = r.kind == Kind::kSaveFile && !r.initialName.empty() ? r.initialName : ".";
  // A name such as "-a.txt" becomes "./-a.txt", which means the same file. start is never empty
  // here, because an empty name was replaced by ".", so front() is valid.
  if (start.front() == '-') start = "./" + start;
  args.push_back(r.kind == Kind::kSaveFile   ? "--getsavefilename"
                 : r.kind == Kind::kFolder ? "--getexistingdirectory"
                                           : "--getopenfilename");
  args.push_back(start);
  std::string filter;
  for (const auto& f : r.filters) {
    if (!filter.empty()) filter += '\n';
    // Here all filters share one argument, a line each with the patterns first, for example "*.lua
    // *.txt|Scripts".
    filter += JoinPatterns(f.patterns) + "|" + f.label;
  }
  if (!filter.empty()) args.push_back(filter);
  if (r.kind == Kind::kOpenFiles) args.insert(args.end(), {"--multiple", "--separate-output"});
  return args;
}

int32_t FailureFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kChooserHelperMissing;
    case EACCES:
    case EPERM:
      return kChooserAccessDenied;
    case ENOMEM:
      return kChooserOutOfMemory;
    default:
      return kChooserFailed;
  }
}

ChooserResult Failed(int32_t code) {
  ChooserResult r;
  r.outcome = ChooserResult::Outcome::kFailed;
  r.failure = code;
  return r;
}

// status and out mean something only while spawnError is 0.
struct Captured {
  int spawnError = 0;  // errno of a failed start
  int status = 0;      // waitpid status
  std::string out;
};

// The helper reads nothing and its chatter on standard error is not ours to show.
Captured RunCapturingOutput(const std::string& program, const std::vector<std::string>& args) {
  Captured c;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    c.spawnError = errno;
    return c;
  }
  SpawnRequest request;
  request.executable = program;
  request.args = args;
  request.stdout_fd = fds[1];
  pid_t pid = -1;
  const int rc = Spawn(request, pid);
  // The parent's copy of the write end has to go before reading starts. While it stays open, read
  // would never report the end of the output and the loop below would hang.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    c.spawnError = rc;
    return c;
  }
  char buf[16384];
  // The pipe is drained before waitpid. In the other order, a helper with more output than the
  // pipe holds would block on writing while this process waits for it to exit.
  for (;;) {
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    c.out.append(buf, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  while (waitpid(pid, &c.status, 0) < 0 && errno == EINTR) {
  }
  return c;
}

std::vector<std::string> SplitPaths(std::string out, Helper helper, bool several) {
  // Removes just the one newline the helper adds, so a file name that itself ends in a newline
  // keeps it.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (out.empty()) return {};
  if (!several) return {out};
  const std::string separator = helper == Helper::kZenity ? kZenitySeparator : "\n";
  std::vector<std::string> paths;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = out.find(separator, start);
    paths.push_back(out.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    // With "//" the text "/a///b" splits at offset 2 into "/a", and the search resumes at offset
    // 4, which leaves "/b" with its leading slash.
    start = at + separator.size();
  }
  return paths;
}

}  // namespace

ChooserResult RunFileChooser(const ChooserRequest& request) {
  Helper helper = Helper::kZenity;
  std::string program = FindOnPath("zenity");
  if (program.empty()) {
    helper = Helper::kKdialog;
    program = FindOnPath("kdialog");
  }
  if (program.empty()) return Failed(kChooserHelperMissing);

  Captured run = RunCapturingOutput(
      program, helper == Helper::kZenity ? ZenityArguments(request) : KdialogArguments(request));
  if (run.spawnError != 0) return Failed(FailureFromErrno(run.spawnError));
  // A helper killed by a signal has no exit status, so this test must precede WEXITSTATUS.
  if (!WIFEXITED(run.status)) return Failed(kChooserFailed);
  if (WEXITSTATUS(run.status) == 1) {
    ChooserResult cancelled;
    cancelled.outcome = ChooserResult::Outcome::kCancelled;
    return cancelled;
  }
  if (WEXITSTATUS(run.status) != 0) return Failed(kChooserFailed);

  ChooserResult chosen;
  chosen.outcome = ChooserResult::Outcome::kChosen;
  chosen.paths = SplitPaths(std::move(run.out), helper, request.kind == ChooserRequest::Kind::kOpenFiles);
  // One unacceptable path fails the whole selection; the caller never gets a partial list.
  for (const auto& p : chosen.paths) {
    if (!IsValidUtf8(p)) return Failed(kChooserNotUtf8);
    if (p.empty() || p.front() != '/') return Failed(kChooserFailed);
  }
  return chosen;
}

}  // namespace drelk::platform
