/*
 * Turns a git command line into a GitArguments record and opens the repository that holds the
 * request's folder. Parsing works from a closed list: a word before "--" is stored, ignored by
 * name or refused with an exception, so an unknown option never passes unnoticed. Opening searches
 * upward from the folder, then DescribeWorkingRepository works out the folder's place in the work
 * tree, which it can also do for a repository already open.
 */
#include "services/git/GitArguments.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <system_error>

#include <git2.h>
#include <git2/sys/errors.h>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitLooseObjects.h"

namespace drelk {
namespace {

bool HasGlobalPrefix(const std::vector<std::string>& arguments) {
  static const std::array<std::string, 6> prefix = {"--no-pager", "--literal-pathspecs", "-c",
                                                    "color.ui=false", "-c", "core.fsmonitor=false"};
  // The seventh element is the operation, so the prefix counts only when one follows it;
  // ParseGitArguments then starts at index 6.
  return arguments.size() >= 7 && std::equal(prefix.begin(), prefix.end(), arguments.begin());
}

bool IsFullObjectName(const std::string& text) {
  return text.size() == 40 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Options of a git command line that change nothing in any built-in operation.
bool IsIgnoredOption(const std::string& element) {
  // Matching is by whole word: "-10" passes and leaves max_count as it was, 10 by default, whereas
  // "-20" is refused.
  static const std::array<const char*, 18> ignored = {
      "--show-toplevel", "--porcelain=v1", "--branch",     "--untracked-files=all", "--no-ext-diff",
      "--no-textconv",   "--color=never",  "--no-show-signature", "--date-order",   "--format=%h %s",
      "--format=fuller", "--stat",         "--patch",      "--first-parent",        "-q",
      "-f",              "--ignore-unmatch", "-10"};
  return std::any_of(ignored.begin(), ignored.end(), [&](const char* word) { return element == word; });
}

}  // namespace

uint64_t ParseGitNumber(const std::string& text, uint64_t bound) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw std::runtime_error("Invalid history limit");
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With a bound of 51, "52" fails the bound check below, while "99999999999999999999" does not
  // fit 64 bits and raises out_of_range here. Leading zeros do no harm: "007" gives 7.
  if (ec == std::errc::result_out_of_range) throw std::out_of_range("History limit is out of range: " + text);
  if (ec != std::errc() || end != text.data() + text.size()) throw std::runtime_error("Invalid history limit");
  if (value > bound) throw std::runtime_error("History limit exceeded");
  return value;
}

GitArguments ParseGitArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw std::runtime_error("Missing operation");
  GitArguments parsed;
  std::size_t at = HasGlobalPrefix(arguments) ? 6 : 0;
  parsed.operation = arguments[at++];
  // Repeats are allowed and the last one wins, so "HEAD" after a full object name sets the
  // revision back to HEAD.
  for (; at < arguments.size(); ++at) {
    const std::string& element = arguments[at];
    if (element == "-z") {
      parsed.nul_terminated = true;
    } else if (element == "--cached") {
      parsed.cached = true;
    } else if (element == "--relative") {
      parsed.relative = true;
    } else if (element == "--name-status") {
      parsed.name_status = true;
    } else if (element == "--include-untracked") {
      parsed.include_untracked = true;
    } else if (element == "--format=") {
      parsed.empty_format = true;
    } else if (element == "--") {
      // Everything after "--" is a path, even a word that looks like an option, so the scan ends
      // here.
      parsed.paths.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at) + 1, arguments.end());
      break;
    } else if (element.size() >= 8 && StartsWith(element, "--stage=")) {
      parsed.stage = element.substr(8);
    } else if (element == "-m" && at + 1 < arguments.size()) {
      // The next element is consumed as it stands, so a message such as "--cached" sets no flag. A
      // final "-m" without a value falls through to the refusal below.
      parsed.message = arguments[++at];
    } else if (StartsWith(element, "--skip=")) {
      parsed.skip = ParseGitNumber(element.substr(7), 1000000);
    } else if (StartsWith(element, "--max-count=")) {
      parsed.max_count = ParseGitNumber(element.substr(12), 51);
    } else if (element == "--format=%H%x00%h%x00%an%x00%aI%x00%s") {
      parsed.log_nul_format = true;
    } else if (element == "HEAD" || IsFullObjectName(element)) {
      parsed.revision = element;
    } else if (!IsIgnoredOption(element)) {
      throw std::runtime_error("Unsupported built-in Git argument: " + element);
    }
  }
  return parsed;
}

void GitRepositoryDeleter::operator()(git_repository* repository) const {
  if (owned) git_repository_free(repository);
}

namespace {

// The standard library's file-system error, naming the step that failed.
std::filesystem::path Absolute(const std::filesystem::path& path) {
  std::error_code ec;
  auto result = std::filesystem::absolute(path, ec);
  if (ec) throw std::filesystem::filesystem_error("absolute", path, ec);
  return result;
}

std::filesystem::path WeaklyCanonical(const std::filesystem::path& path) {
  std::error_code ec;
  auto result = std::filesystem::weakly_canonical(path, ec);
  if (ec) throw std::filesystem::filesystem_error("weakly_canonical", path, ec);
  return result;
}

}  // namespace

WorkingRepository OpenWorkingRepository(const std::string& workingDirectory) {
  ThrowIfGitCancelled();
  const std::filesystem::path absolute = Absolute(std::filesystem::path(workingDirectory));
  git_repository* raw = nullptr;
  // Flags of 0 and no ceiling let libgit2 search the parent folders too, so a request from
  // "/w/repo/a/b" finds the repository at "/w/repo".
  const int rc = git_repository_open_ext(&raw, absolute.c_str(), 0, nullptr);
  WorkingRepository opened;
  // Owned before the result is looked at, so a throw further down still frees the repository.
  opened.repository.reset(raw);
  if (rc == GIT_ENOTFOUND) {
    // Drops the message libgit2 keeps for this thread, so it cannot be mistaken for the cause of a
    // later failure.
    git_error_clear();
    throw MissingRepository();
  }
  CheckGit(rc);
  GuardLooseObjectReads(opened.get());
  DescribeWorkingRepository(opened, workingDirectory);
  return opened;
}

void DescribeWorkingRepository(WorkingRepository& opened, const std::string& workingDirectory) {
  const std::filesystem::path absolute = Absolute(std::filesystem::path(workingDirectory));
  const char* workdir = git_repository_workdir(opened.get());
  if (git_repository_is_bare(opened.get()) || !workdir)
    throw std::runtime_error("A working-tree repository is required");
  // Both sides are canonicalised, so a link on the way to the work tree does not make the folder
  // seem to lie outside it. For work tree "/w/repo/" and folder "/w/repo/a/b" this gives "a/b" and
  // the prefix becomes "a/b/"; at the root the prefix stays empty.
  std::string relative = WeaklyCanonical(absolute).lexically_relative(WeaklyCanonical(workdir)).generic_string();
  // "." (or nothing) at the root; a weakly canonical folder may keep a trailing "/".
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  opened.prefix.clear();
  if (!relative.empty() && relative != ".") opened.prefix = relative + "/";
}

}  // namespace drelk
