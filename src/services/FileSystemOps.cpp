/*
 * Path text helpers and file operations on top of the POSIX calls. The public functions that work
 * on paths throw std::invalid_argument for text that is not UTF-8, and report system errors
 * through their return values. The text helpers only cut and join strings, while the others ask
 * the file system and mostly follow links; removal works on the link itself. RemoveTree splits its
 * target into parent and name and hands them to RemoveAt, which recurses through open folder
 * descriptors. RenamePath falls back to ReadWholeFile and a temporary-file write when the two
 * paths lie on different file systems.
 */
#include "services/FileSystemOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/Paths.h"
#include "platform/Utf8.h"
#include "services/AtomicSave.h"

namespace drelk {
namespace {

namespace stdfs = std::filesystem;

std::string Reason(int err) { return std::strerror(err); }

// Closes a descriptor when the scope ends.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// ENOTDIR arises for "a.txt/b" when a.txt is a file, and an overlong name cannot exist either, so
// all three count as absence.
bool IsNotFound(int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; }

// Stops at one character so that "/" survives: "a//" gives "a" and "//" gives "/".
std::string StripTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void RequireUtf8Path(std::string_view path) {
  if (!platform::IsValidUtf8(path)) throw std::invalid_argument(Reason(EILSEQ));
}

// System calls stop at the first NUL, so "a\0b" would silently act on "a"; callers test this
// before passing a path on.
bool HasNulByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string JoinPathText(const std::string& a, const std::string& b) {
  RequireUtf8Path(a);
  RequireUtf8Path(b);
  // An absolute second part replaces the first: "/a" joined with "/b" is "/b".
  return (stdfs::path(a) / stdfs::path(b)).generic_string();
}

// Gives "" for a bare name and drops repeated separators: "a//b" has the parent "a". A trailing
// slash counts as a cut, so "/a/" gives "/a".
std::string ParentPathText(const std::string& path) {
  RequireUtf8Path(path);
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  std::string head = path.substr(0, slash);
  while (!head.empty() && head.back() == '/') head.pop_back();
  // Never shorter than the root: the parent of "/a" is "/".
  return head.empty() ? std::string("/") : head;
}

std::string BaseNameText(const std::string& path) {
  RequireUtf8Path(path);
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtensionText(const std::string& path) {
  const std::string name = BaseNameText(path);
  // Without this test ".." would pass the check below, since its last dot is at index 1.
  if (name == "." || name == "..") return {};
  const auto dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension; a trailing dot is an empty one.
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Works on text alone: "a/../b" becomes "b" even when a is a link to somewhere else.
std::string NormalizePathText(const std::string& path) {
  RequireUtf8Path(path);
  return stdfs::path(path).lexically_normal().generic_string();
}

PathResult CanonicalPathText(const std::string& path) {
  RequireUtf8Path(path);
  if (path.empty()) return {};
  if (HasNulByte(path)) return {{}, Reason(EINVAL)};
  std::error_code ec;
  const stdfs::path absolute = stdfs::absolute(path, ec);
  if (ec) return {{}, ec.message()};
  // The ".." parts are folded as text before any link is followed, so "link/../x" means x beside
  // the link, not beside its target.
  const stdfs::path normal = absolute.lexically_normal();

  // Resolve the longest prefix that exists; the rest stays as lexical text.
  std::vector<stdfs::path> parts(normal.begin(), normal.end());
  // For "/home/new/x.txt" where only /home exists, prefixes of 4 and 3 parts fail, the one of 2
  // resolves, and "new" and "x.txt" are appended to the resolved text.
  for (std::size_t keep = parts.size(); keep > 0; --keep) {
    stdfs::path prefix;
    for (std::size_t i = 0; i < keep; ++i) prefix /= parts[i];
    char resolved[PATH_MAX];
    if (::realpath(prefix.c_str(), resolved) != nullptr) {
      stdfs::path out(resolved);
      for (std::size_t i = keep; i < parts.size(); ++i) {
        // A trailing slash leaves an empty last part, which would only add a separator again.
        if (!parts[i].empty()) out /= parts[i];
      }
      return {StripTrailingSeparators(out.lexically_normal().generic_string()), {}};
    }
    // Only absence justifies a shorter prefix. A refusal such as EACCES is returned, since going
    // on would present an unresolved path as canonical.
    if (!IsNotFound(errno)) return {{}, Reason(errno)};
  }
  return {normal.generic_string(), {}};
}

bool SameFile(const std::string& a, const std::string& b) {
  RequireUtf8Path(a);
  RequireUtf8Path(b);
  if (HasNulByte(a) || HasNulByte(b)) return false;
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both must agree. stat follows links, so a
  // link equals its target, and hard links equal each other.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

ReadResult ReadWholeFile(const std::string& path) {
  RequireUtf8Path(path);
  ReadResult result;
  if (HasNulByte(path)) {
    result.error = "cannot open: " + path;
    return result;
  }
  // O_NONBLOCK keeps a FIFO from blocking the open; a folder opens on Linux, so it is refused
  // by kind before reading.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // fstat asks about the file already open, so the kind tested is that of the file read below,
  // even if the path is replaced meanwhile.
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    result.error = "cannot open: " + path;
    return result;
  }
  // Blocking mode is restored for the reads; otherwise a pipe whose writer has sent nothing yet
  // would fail with EAGAIN.
  const int flags = ::fcntl(file.fd, F_GETFL);
  if (flags >= 0) ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
  // The size is only a hint for the allocation. Files under /proc can report 0 and still have
  // content, so the loop reads until end of file.
  if (S_ISREG(st.st_mode) && st.st_size > 0) result.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Drops what was read so far, so an error never comes with partial content.
      result.bytes.clear();
      result.error = "cannot read: " + path;
      return result;
    }
    result.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return result;
}

bool WriteWholeFile(const std::string& path, std::string_view content) {
  RequireUtf8Path(path);
  if (path.empty() || HasNulByte(path)) return false;
  const std::string parent = ParentPathText(path);
  // The result is not needed: if the folder is still missing, open fails below.
  if (!parent.empty()) platform::CreateFolders(parent, 0777);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // write may take only part of the data: after 60 of 100 bytes the next call starts at 60 with
    // 40 left. A return of 0 counts as failure, or the loop could spin forever.
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // A full disk or a network file system may report its error only at close.
  if (::close(fd) != 0) ok = false;
  return ok;
}

ExistsResult PathExists(const std::string& path) {
  RequireUtf8Path(path);
  if (path.empty() || HasNulByte(path)) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {true, {}};
  const int err = errno;
  // A dangling link gives ENOENT and a link loop gives ELOOP; both count as not existing. An error
  // such as EACCES is passed on, because existence is then unknown.
  if (IsNotFound(err) || err == ELOOP) return {};
  return {false, Reason(err)};
}

bool IsDirectory(const std::string& path) {
  RequireUtf8Path(path);
  if (path.empty() || HasNulByte(path)) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

StatResult StatPath(const std::string& path) {
  RequireUtf8Path(path);
  StatResult result;
  if (path.empty() || HasNulByte(path)) {
    result.error = Reason(path.empty() ? ENOENT : EINVAL);
    return result;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    result.error = Reason(errno);
    return result;
  }
  result.is_dir = S_ISDIR(st.st_mode);
  result.is_file = S_ISREG(st.st_mode);
  struct stat lst {};
  // The other fields describe the target, so a link to a folder has is_dir and is_symlink both
  // set. A dangling link has already failed at stat.
  result.is_symlink = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  result.size = result.is_file ? static_cast<int64_t>(st.st_size) : 0;
  // Seconds counted from 1601, cut to steps of 100 ns: 123456789 ns becomes 1234567 steps, or
  // 0.1234567 s.
  result.mtime = static_cast<double>(st.st_mtim.tv_sec) + kSecondsFrom1601To1970 +
                 static_cast<double>(st.st_mtim.tv_nsec / 100) / 1e7;
  return result;
}

ListResult ListDirectory(const std::string& path) {
  RequireUtf8Path(path);
  ListResult result;
  // Clears the entries first, so a failed listing never returns part of a folder. Callers save
  // errno before closing, because the close may overwrite it.
  auto fail = [&](int err) {
    result.entries.clear();
    result.error = "cannot list " + path + ": " + Reason(err);
    return result;
  };
  if (path.empty()) return fail(ENOENT);
  if (HasNulByte(path)) return fail(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  // On success the stream owns fd and closedir closes it, so fd must not be closed separately; on
  // failure it is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  for (;;) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
    // zeroed before each call.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int err = errno;
      if (err != 0) {
        ::closedir(dir);
        return fail(err);
      }
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat lst {};
    if (::fstatat(fd, entry->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      ::closedir(dir);
      return fail(err);
    }
    DirectoryEntry item{name, S_ISDIR(lst.st_mode), S_ISLNK(lst.st_mode)};
    if (item.is_symlink) {
      struct stat st {};
      // A dangling link is still listed, as a non-folder.
      item.is_dir = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    result.entries.push_back(std::move(item));
  }
  ::closedir(dir);
  // Folds ASCII letters only; taking bytes as unsigned sorts multi-byte characters after ASCII
  // rather than before it.
  auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
  // Folders come first, then names without regard to case. "A" and "a" compare equal, and the
  // stable sort leaves them in the order readdir gave.
  std::stable_sort(result.entries.begin(), result.entries.end(), [&](const DirectoryEntry& a, const DirectoryEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return std::lexicographical_compare(
        a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
        [&](char x, char y) { return fold(static_cast<unsigned char>(x)) < fold(static_cast<unsigned char>(y)); });
  });
  return result;
}

bool MakeDirectories(const std::string& path) {
  RequireUtf8Path(path);
  if (path.empty() || HasNulByte(path)) return false;
  // The second test makes true mean that a folder, or a link to one, stands at the path.
  return platform::CreateFolders(path, 0777) && IsDirectory(path);
}

UniqueDirectoryResult MakeUniqueDirectory(const std::string& parent, const std::string& prefix) {
  RequireUtf8Path(parent);
  RequireUtf8Path(prefix);
  const UniqueDirectoryResult failed{{}, "Cannot create unique directory"};
  // A separator in the prefix would place the new folder somewhere other than directly below
  // parent. The length 3 includes the NUL.
  if (prefix.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return failed;
  if (!MakeDirectories(parent)) return failed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string digits = RandomHex(16);
    if (digits.empty()) return failed;
    const std::string candidate = (stdfs::path(parent) / (prefix + digits)).generic_string();
    // mkdir creates the folder or fails with EEXIST in one step, so two callers can never both get
    // the same name. Testing for existence first would lose that.
    if (::mkdir(candidate.c_str(), 0777) == 0) return {candidate, {}};
    if (errno != EEXIST) return failed;
    struct stat st {};
    // Only a clash with an existing folder earns another try, up to 16 in all; a file or link of
    // that name ends the search.
    if (::lstat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failed;
  }
  return failed;
}

namespace {

// Removes one name inside the open folder `dirFd`: a file or link with unlinkat, a folder by
// emptying it through a descriptor opened without following links.
bool RemoveAt(int dirFd, const char* name) {
  struct stat st {};
  // A name that is already gone counts as removed, here and in the calls below, so something else
  // deleting the same tree does no harm.
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
  // An empty folder goes at once without being opened. Either ENOTEMPTY or EEXIST may report that
  // it has content.
  if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0) return true;
  if (errno != ENOTEMPTY && errno != EEXIST) return false;
  // O_NOFOLLOW makes the open fail if the folder was replaced by a link since the check above, so
  // the removal cannot wander into the link's target.
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  // The names are collected first, because removing entries during a readdir pass leaves it
  // unspecified what later calls return. Each level keeps its own descriptor open while its
  // children are removed.
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  // errno must be read before another call changes it. If the listing broke off, no child is
  // removed.
  const bool listed = errno == 0;
  bool ok = listed;
  for (const std::string& child : names) {
    if (!ok) break;
    ok = RemoveAt(fd, child.c_str());
  }
  ::closedir(dir);
  if (!ok) return false;
  // The folder may have gained an entry or be busy for a moment, so these errors are retried up to
  // 10 times without a pause; others end the attempt.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (errno != ENOTEMPTY && errno != EEXIST && errno != EACCES && errno != EBUSY) return false;
  }
  return false;
}

}  // namespace

// Never recurses: a folder with content makes rmdir fail and gives false, while a path that does
// not exist gives true.
bool RemoveSingle(const std::string& path) {
  RequireUtf8Path(path);
  if (path.empty() || HasNulByte(path)) return false;
  const std::string target = StripTrailingSeparators(path);
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return ::rmdir(target.c_str()) == 0;
  return ::unlink(target.c_str()) == 0 || errno == ENOENT;
}

bool RemoveTree(const std::string& path) {
  RequireUtf8Path(path);
  if (path.empty() || HasNulByte(path)) return false;
  // "link/" names the link's target to the system; only the link itself is removed here.
  const std::string target = StripTrailingSeparators(path);
  if (target == "/") return false;
  const std::string parent = ParentPathText(target);
  const std::string name = BaseNameText(target);
  // Unlinking needs a real entry name in the parent, which "." and ".." do not provide.
  if (name.empty() || name == "." || name == "..") return false;
  // A bare name has the parent "", which stands for the current folder. From here on names are
  // resolved relative to descriptors, not from the full path again.
  Fd dirFd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.fd < 0) return errno == ENOENT;
  return RemoveAt(dirFd.fd, name.c_str());
}

bool RenamePath(const std::string& from, const std::string& to) {
  RequireUtf8Path(from);
  RequireUtf8Path(to);
  if (from.empty() || to.empty() || HasNulByte(from) || HasNulByte(to)) return false;
  struct stat target {};
  // Only a file is ever replaced: rename(2) would also swap an empty folder for another.
  if (::stat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return false;
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // EXDEV means the paths are on different file systems, where rename cannot work and the content
  // has to be copied.
  if (errno != EXDEV) return false;
  struct stat source {};
  // lstat keeps a link from being copied as its target's content; links and folders are not moved
  // across file systems.
  if (::lstat(from.c_str(), &source) != 0 || !S_ISREG(source.st_mode)) return false;
  const ReadResult content = ReadWholeFile(from);
  if (!content.error.empty()) return false;
  // The mask 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file
  // type. The source is unlinked only after the copy succeeded; if that last step fails, both
  // files exist and the result is false.
  if (!WriteFileViaTemp(to, content.bytes, true, source.st_mode & 07777)) return false;
  return ::unlink(from.c_str()) == 0;
}

}  // namespace drelk
