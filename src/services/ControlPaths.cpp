// The workspace path policy of the control API: folder selection, the element checks, the
// canonical containment test, and reading text files beneath a workspace folder.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/Logger.h"
#include "services/ControlDispatcher.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// Applies to files and editor buffers alike: 262144 bytes pass, 262145 are refused.
constexpr std::size_t kTextLimit = 262144;

// dump() throws on invalid UTF-8 by default, so text that passes here can also be put into a JSON
// answer.
bool IsUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// Changes A to Z only, so the bytes of multi-byte characters stay intact and the locale plays no
// part.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool NotFound(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// The elements of a workspace path ("a//b/" gives a, "", b, "" as the library splits it).
std::vector<std::string> Elements(const std::string& text) {
  std::vector<std::string> out;
  for (const fs::path& element : fs::path(text)) out.push_back(element.string());
  return out;
}

// openat2 beneath `dir` refusing every link and every escape; glibc 2.36 has no wrapper.
int OpenBeneath(int dir, const std::string& relative, int flags) {
  // Zeroed because the kernel refuses a call whose unused fields, such as the mode without
  // O_CREAT, are not zero.
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
}

// Where openat2 is missing: one element at a time, none of them followed if it is a link.
int OpenByWalk(int dir, const fs::path& relative, int flags) {
  // The walk closes each descriptor it leaves; the duplicate keeps the caller's `dir` open. If dup
  // fails, the loop is skipped and -1 is returned with its errno.
  int current = ::dup(dir);
  std::vector<std::string> parts;
  for (const fs::path& element : relative) parts.push_back(element.string());
  for (std::size_t i = 0; i < parts.size() && current >= 0; ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part == ".") continue;
    const bool last = i + 1 == parts.size();
    if (part == "..") {
      ::close(current);
      errno = EXDEV;
      return -1;
    }
    // With O_PATH, O_NOFOLLOW alone would open a link itself; O_DIRECTORY makes that fail with
    // ENOTDIR. Only the last element gets the caller's flags.
    const int next = ::openat(current, part.c_str(), last ? flags : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // close() may overwrite errno, which the caller reads to choose its error.
    const int saved = errno;
    ::close(current);
    errno = saved;
    current = next;
  }
  return current;
}

}  // namespace

// The order of `folders` fixes the selectors: the first folder has none, the second is "@2". Roots
// are stored canonical because ResolveWorkspacePath compares them element by element with a
// canonical path.
void ControlDispatcher::SetWorkspaceRoots(const std::vector<std::string>& folders) {
  roots_.clear();
  snapshots_.Clear();  // revisions name files of the old folders
  for (const std::string& folder : folders) {
    try {
      roots_.push_back(fs::weakly_canonical(fs::path(folder)));
    } catch (const std::exception& ex) {
      // Keep the folder's place so that the selectors of the folders after it stay right.
      std::error_code ec;
      fs::path lexical = fs::absolute(fs::path(folder), ec).lexically_normal();
      if (ec) lexical = fs::path(folder).lexically_normal();
      roots_.push_back(lexical);
      LogError("control API: workspace folder " + folder + " kept as written: " + ex.what());
    }
  }
  if (!roots_.empty()) primaryRoot_ = roots_.front();
}

// Works on the text of the path alone, and the first root that contains it wins. With /b as second
// root, /b/x.txt becomes "@2/x.txt"; the first root itself becomes ".".
std::string ControlDispatcher::ToWorkspacePath(const fs::path& path) const {
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    const fs::path relative = path.lexically_relative(roots_[i]);
    if (relative.empty() || relative.is_absolute()) continue;
    bool outside = false;
    for (const fs::path& element : relative) outside = outside || element == "..";
    if (outside) continue;
    const std::string text = relative.string();
    if (!IsUtf8(text)) throw std::range_error("Workspace path is not UTF-8");
    return i == 0 ? text : "@" + std::to_string(i + 1) + "/" + text;
  }
  // Outside every root: ResolveWorkspacePath refuses this result for its ".." element, so it can't
  // be passed back as a usable path.
  return "../";
}

// Turns a caller's path into a canonical one in three stages: text checks and folder choice, an
// lstat of each element, then containment of the resolved result. A failed check ends in
// "forbidden".
fs::path ControlDispatcher::ResolveWorkspacePath(const std::string& workspacePath, bool allowMissingLeaf) const {
  Require(!workspacePath.starts_with("/") && workspacePath.find('\\') == std::string::npos &&
              workspacePath.find(':') == std::string::npos,
          "forbidden", "Expected a workspace-relative path");
  Require(!roots_.empty(), "forbidden", "No workspace folder is open");
  std::vector<std::string> elements = Elements(workspacePath);
  fs::path folder = roots_.front();
  // With a single root "@2" is an ordinary name. With more, "./@2" still reaches an entry of that
  // name in the first folder, since only the first element can select.
  if (roots_.size() >= 2 && !elements.empty()) {
    const std::string& first = elements.front();
    const bool selector = first.size() >= 2 && first[0] == '@' &&
                          first.find_first_not_of("0123456789", 1) == std::string::npos;
    if (selector) {
      // At most two digits, so stoul can't overflow; a bare "@" is no selector and never gets
      // here.
      Require(first.size() <= 3, "forbidden", "Unknown workspace folder");
      const std::size_t n = std::stoul(first.substr(1));
      // "@1" is refused as well: the first folder is addressed without a selector.
      Require(n >= 2 && n <= roots_.size(), "forbidden", "Unknown workspace folder");
      folder = roots_[n - 1];
      elements.erase(elements.begin());
    }
  }
  fs::path current = folder;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::string& element = elements[i];
    const std::string lower = AsciiLower(element);
    const bool badEnd = !element.empty() && element != "." && (element.back() == '.' || element.back() == ' ');
    // Holds for each element at any depth, so "a/.GIT/config" is refused too, and ".git." fails by
    // its last character.
    Require(element != ".." && lower != ".drelk" && lower != ".git" && !badEnd, "forbidden",
            "Path is outside the public workspace");
    if (element.empty() || element == ".") continue;
    current /= element;
    // lstat looks at the entry itself; stat would follow a link and hide it from the S_ISLNK test.
    struct stat st{};
    const bool found = ::lstat(current.c_str(), &st) == 0;
    const int error = found ? 0 : errno;
    // Trailing "" and "." elements name nothing: in "a/new.txt/" the element "new.txt" still
    // counts as the last. A missing "a" is refused even with allowMissingLeaf, because a named
    // element follows it.
    bool lastNamed = true;
    for (std::size_t j = i + 1; j < elements.size(); ++j) lastNamed = lastNamed && (elements[j].empty() || elements[j] == ".");
    if (!found && allowMissingLeaf && lastNamed && NotFound(error)) break;
    Require(found && !S_ISLNK(st.st_mode), "forbidden", "Missing or symbolic-link path");
  }
  const fs::path canonical = fs::weakly_canonical(current);
  auto c = canonical.begin();
  // Compared by whole elements: a plain string prefix would take /work/apple for a path inside
  // /work/app.
  for (const fs::path& element : folder) {
    Require(c != canonical.end() && *c == element, "forbidden", "Path leaves the workspace");
    ++c;
  }
  return canonical;
}

// Returns the raw bytes; the tests for NUL and UTF-8 are left to ReadCurrentText.
std::string ControlDispatcher::ReadTextFile(const fs::path& path) const {
  // Opened beneath the folder that holds it, without following a link at any element: a
  // file checked by the resolution and swapped for a link since is not read through.
  const fs::path* root = nullptr;
  fs::path relative;
  for (const fs::path& candidate : roots_) {
    const fs::path r = path.lexically_relative(candidate);
    bool outside = r.empty() || r.is_absolute();
    for (const fs::path& element : r) outside = outside || element == "..";
    if (!outside) {
      root = &candidate;
      relative = r;
      break;
    }
  }
  Require(root != nullptr, "io_error", "Cannot read file");
  const int dir = ::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  Require(dir >= 0, "io_error", "Cannot read file");
  // Non-blocking, so that a FIFO never stalls the main thread; only regular files are read.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = OpenBeneath(dir, relative.string(), flags);
  // ENOSYS means a kernel without openat2, EPERM can come from a system call filter that blocks
  // it. Other errors are real answers and must not be retried by the walk.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = OpenByWalk(dir, relative, flags);
  const int openError = errno;
  ::close(dir);
  if (fd < 0) {
    Require(!NotFound(openError), "invalid_argument", "Expected a regular text file");
    Require(false, "io_error", "Cannot read file");
  }
  struct stat st{};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Closed before the checks below, since a failing Require leaves the function and nothing else
  // would release the descriptor.
  if (!regular || static_cast<std::size_t>(st.st_size) > kTextLimit) ::close(fd);
  Require(regular, "invalid_argument", "Expected a regular text file");
  Require(static_cast<std::size_t>(st.st_size) <= kTextLimit, "too_large", "File exceeds 256 KiB");
  // One byte more than allowed, so a file that grew after fstat shows itself: `done` reaches
  // 262145 and the read fails instead of returning a cut text.
  std::string bytes(kTextLimit + 1, '\0');
  std::size_t done = 0;
  bool failed = false;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  Require(!failed && done <= kTextLimit, "io_error", "File read failed or grew too large");
  bytes.resize(done);
  return bytes;
}

// Compares device and inode rather than names, so a document opened through a hard link or another
// spelling is found as well. An empty result means that no open document matches or that the path
// can't be examined.
std::string ControlDispatcher::FindOpenDocument(const fs::path& path) const {
  struct stat target{};
  if (::stat(path.c_str(), &target) != 0) return {};
  for (const ControlDocument& document : editor_.ListDocuments()) {
    if (document.path.empty()) continue;
    struct stat st{};
    if (::stat(document.path.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
      return document.id;
  }
  return {};
}

std::string ControlDispatcher::ReadCurrentText(const fs::path& path) const {
  const std::string id = FindOpenDocument(path);
  // The buffer, saved or not, is what a caller edits against; disk only when nothing is open.
  const std::string text = id.empty() ? ReadTextFile(path) : editor_.DocumentText(id);
  // Repeated for the buffer's sake, which did not pass ReadTextFile's limit. NUL needs its own
  // test because it is valid UTF-8.
  Require(text.size() <= kTextLimit && text.find('\0') == std::string::npos, "too_large",
          "Binary or oversized text is unsupported");
  Require(IsUtf8(text), "invalid_argument", "File is not UTF-8 text");
  return text;
}

}  // namespace drelk
