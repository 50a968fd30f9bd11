#include "services/AtomicSave.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/FrameScheduler.h"
#include "platform/Paths.h"
#include "platform/Random.h"

namespace drelk {
namespace {

constexpr std::size_t kWriteChunk = 1048576;

long DefaultWrite(int fd, const void* data, unsigned long size) { return ::write(fd, data, size); }
std::atomic<SaveWriteFunction> g_write{&DefaultWrite};
std::atomic<SaveReplacedHook> g_replaced{nullptr};

std::string ErrnoText(int e) { return "(error " + std::to_string(e) + ": " + std::strerror(e) + ")"; }

// "Write failed: <w> (error N: text)<tail>"; the cause is left out when no call named one.
std::string WriteFailed(const std::string& w, int cause, const char* tail) {
  return "Write failed: " + w + (cause != 0 ? " " + ErrnoText(cause) : std::string()) + tail;
}

std::string ParentOf(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// Read from the process's status, never by setting it: setting it to read it back leaves a
// moment in which files that other threads create get mode 0666 or 0777. 077 when it cannot
// be read, so that a new file is never more open than the user wanted.
mode_t CurrentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 077;
  mode_t mask = 077;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "Umask:", 6) != 0) continue;
    char* end = nullptr;
    const unsigned long value = std::strtoul(line + 6, &end, 8);
    if (end != line + 6) mask = static_cast<mode_t>(value & 0777);
    break;
  }
  std::fclose(status);
  return mask;
}

// Opens a folder to look entries up, create and rename files and sync it through; a folder
// this user may not read (a drop box) is opened for lookups alone, as the kernel allows.
int OpenFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A folder descriptor closed when it goes out of scope.
struct FolderHold {
  explicit FolderHold(int folder) : fd(folder) {}
  const int fd;
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;
  ~FolderHold() {
    if (fd >= 0) ::close(fd);
  }
};

// The target as it was examined: a descriptor of the entry itself (its final name is not
// followed), what fstat said of it and the folder it was found in, kept open. The access
// check, the metadata a replacement carries and an in-place write go through the entry; the
// temporary file, the rename, the clean-up and the sync go through the folder, so that neither
// a link or another file put in the entry's place nor another folder put at the folder's path
// after the checks is ever written.
struct Target {
  int fd = -1;
  struct stat st{};
  bool exists = false;  // a file other than a symbolic link is there
  int dir = -1;         // the folder, or -1 with `dirError` saying why it could not be opened
  int dirError = 0;
  std::string name;     // the entry's name in `dir`
  Target() = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() {
    Close();
    CloseFolder();
  }
  // Lets go of the entry; the folder stays.
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    st = {};
    exists = false;
  }
  void CloseFolder() {
    if (dir >= 0) ::close(dir);
    dir = -1;
    dirError = 0;
    name.clear();
  }
  // The name that leads to this very file while the descriptor is open.
  std::string Self() const { return "/proc/self/fd/" + std::to_string(fd); }
  // That name for calls that take a path; `w` itself where /proc is not there.
  std::string Path(const std::string& w) const {
    return fd >= 0 && ::faccessat(AT_FDCWD, Self().c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0 ? Self() : w;
  }
};

// Opens the entry `name` of the folder open at `dfd` (with AT_FDCWD, the path `name`) itself,
// never following it, and reads its status through that descriptor; false, with nothing held,
// when there is none.
bool OpenEntry(int dfd, const char* name, Target& target) {
  target.Close();
  target.fd = ::openat(dfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (target.fd >= 0 && ::fstat(target.fd, &target.st) == 0) return true;
  target.Close();
  return false;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A descriptor for writing the examined file (a regular one: the writers refuse any other)
// itself, opened again through its descriptor (by its name in its folder, not following a
// link, where /proc is not there), and refused unless it is the file that was examined and its
// name in that folder still leads to it: a save never writes a file put in the target's place,
// and never reports success for a name that now leads elsewhere.
int ReopenForWriting(const Target& target) {
  struct stat now{};
  if (::fstatat(target.dir, target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, target.st)) {
    errno = ESTALE;
    return -1;
  }
  constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(target.Self().c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) fd = ::openat(target.dir, target.name.c_str(), kFlags | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || !SameFile(now, target.st)) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// A folder opened for lookups alone cannot be synced; its entries are then left to the system.
void FsyncFolder(const Target& target) {
  if (target.dir >= 0) ::fsync(target.dir);
}

// Creates `name` in the target's folder, never through a link and never over an entry there;
// -1 with errno set (the reason the folder could not be opened, when it could not).
int CreateInFolder(const Target& target, const std::string& name, mode_t mode) {
  if (target.dir < 0) {
    errno = target.dirError != 0 ? target.dirError : EBADF;
    return -1;
  }
  return ::openat(target.dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Writes every byte in chunks of at most 1 MiB; false on a failed or empty write.
bool WriteAllBytes(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t n = std::min(kWriteChunk, bytes.size() - done);
    long w = g_write.load()(fd, bytes.data() + done, n);
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = 0;  // no cause named: a message must not take an earlier call's
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Flushes and closes `fd`, always; true when `ok` and both succeeded. The first failure's
// errno goes to `cause` unless an earlier step had already failed.
bool FlushAndClose(int fd, bool ok, int& cause) {
  if (::fsync(fd) != 0 && ok) {
    cause = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    cause = errno;
    ok = false;
  }
  return ok;
}

// Moves the file `from` of the target's folder onto the target's name there, replacing what
// is there only when `replace` is set (the examined file).
int MoveOntoTarget(const Target& target, const std::string& from, bool replace) {
  const char* to = target.name.c_str();
  if (replace) return ::renameat(target.dir, from.c_str(), target.dir, to);
  if (::renameat2(target.dir, from.c_str(), target.dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE: link() refuses an existing name as well.
  if (::linkat(target.dir, from.c_str(), target.dir, to, 0) != 0) return -1;
  ::unlinkat(target.dir, from.c_str(), 0);
  return 0;
}

// Removes the temporary file `name` of the target's folder, if one was made.
void RemoveTemp(const Target& target, std::string& name) {
  if (!name.empty() && target.dir >= 0) ::unlinkat(target.dir, name.c_str(), 0);
  name.clear();
}

// Rewrites the examined file itself, so that its inode, links, owner, group, access list and
// attributes stay; with no file examined, creates it in the examined folder (never through a
// link, never over a file that appeared meanwhile); `w` names it in messages. The new length
// is reserved before the first byte changes, so that a full disk fails while the file is still
// whole; the old tail is cut only once every new byte is written. On failure `error` is set
// and `failedErrno` holds the cause.
bool WriteInPlace(const std::string& w, const Target& target, std::string_view bytes, std::string& error,
                  int* failedErrno = nullptr, struct stat* written = nullptr) {
  int ignored = 0;
  int& cause = failedErrno ? *failedErrno : ignored;
  const bool created = !target.exists;
  const int fd = created ? CreateInFolder(target, target.name, 0666) : ReopenForWriting(target);
  if (fd < 0) {
    cause = errno;
    error = "Cannot write " + w;
    return false;
  }
  struct stat before{};
  ::fstat(fd, &before);
  const off_t length = static_cast<off_t>(bytes.size());
  // fallocate itself, not posix_fallocate: the library's stand-in for file systems without it
  // writes zeros into the file, which a failure would leave behind.
  if (length > 0 && ::fallocate(fd, 0, 0, length) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    cause = errno;
    // Some file systems grow the file while they reserve; a failure may leave it longer.
    struct stat now{};
    if (::fstat(fd, &now) == 0 && now.st_size != before.st_size) {
      if (::ftruncate(fd, before.st_size) != 0) {
        // Nothing more can be done; the old bytes themselves were not touched.
      }
    }
    ::close(fd);
    if (created) ::unlinkat(target.dir, target.name.c_str(), 0);
    error = WriteFailed(w, cause, "; the original file is unchanged");
    return false;
  }
  bool ok = WriteAllBytes(fd, bytes);
  if (!ok) cause = errno;
  if (ok && ::ftruncate(fd, length) != 0) {
    cause = errno;
    ok = false;
  }
  // The stamp of what this write left, before another program can change the file again.
  if (ok && written != nullptr && ::fstat(fd, written) != 0) *written = {};
  ok = FlushAndClose(fd, ok, cause);
  if (!ok) {
    error = WriteFailed(w, cause, "; the file on disk is incomplete");
    return false;
  }
  return true;
}

// 0 when this process may replace the examined file (its effective ids decide, as for
// open()), else the reason. A file without any write bit is refused even to root: the mark is
// its owner's word.
int ReplaceDenied(const Target& target) {
  if ((target.st.st_mode & 0222) == 0) return EACCES;
  if (::faccessat(target.fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
  // Kernels before 5.8 lack faccessat2, without which the library refuses AT_EMPTY_PATH
  // (EINVAL) or the call is missing (ENOSYS): the descriptor's name in /proc leads to the
  // same file.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::faccessat(AT_FDCWD, target.Self().c_str(), W_OK, AT_EACCESS) == 0) return 0;
  return errno;
}

constexpr const char* kAccessList = "system.posix_acl_access";

// What a file carries besides its bytes and mode that a replacement must carry too.
bool IsCarriedAttribute(std::string_view name) {
  return name.starts_with("user.") || name.starts_with("security.") || name == kAccessList;
}

// The attribute names of `path`; false on a failure other than the file system keeping none.
bool ListAttributes(const std::string& path, std::vector<std::string>& names) {
  std::string list;
  for (;;) {
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    list.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : ::listxattr(path.c_str(), list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) return false;
    list.resize(static_cast<std::size_t>(got));
    break;
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    const std::size_t stop = end == std::string::npos ? list.size() : end;
    if (stop > at) names.emplace_back(list, at, stop - at);
    at = stop + 1;
  }
  return true;
}

// One attribute's value, from a path or (path empty) an open file; false when it is absent
// or cannot be read.
bool ReadAttribute(const std::string& path, int fd, const std::string& name, std::string& value) {
  for (;;) {
    const ssize_t size = path.empty() ? ::fgetxattr(fd, name.c_str(), nullptr, 0)
                                      : ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0
                        : path.empty() ? ::fgetxattr(fd, name.c_str(), value.data(), value.size())
                                       : ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    return true;
  }
}

bool SameOwnerAndMode(const struct stat& a, const struct stat& b) {
  return a.st_uid == b.st_uid && a.st_gid == b.st_gid && (a.st_mode & 07777) == (b.st_mode & 07777);
}

// Gives the written temporary file what the examined file carries: owner and group first (a
// change of owner clears the set-id bits), then the mode, then the access list and attributes.
// Runs after the bytes are written, since a write by an unprivileged process clears set-id
// bits and file capabilities as well. False when any of it cannot be kept.
bool CarryTargetMetadata(int fd, const std::string& w, const Target& examined) {
  const struct stat& st = examined.st;
  const std::string target = examined.Path(w);
  struct stat own{};
  if (::fstat(fd, &own) != 0) return false;
  if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0) return false;
  if (::fchmod(fd, st.st_mode & 07777) != 0) return false;
  std::vector<std::string> names;
  if (!ListAttributes(target, names)) return false;
  bool hasAccessList = false;
  for (const std::string& name : names) {
    if (!IsCarriedAttribute(name)) continue;
    std::string value;
    if (!ReadAttribute(target, -1, name, value)) {
      if (errno == ENODATA) continue;  // removed since the listing
      return false;
    }
    hasAccessList = hasAccessList || name == kAccessList;
    std::string present;
    // A label the system already gave the new file is not set again: that may need a
    // privilege the writer lacks.
    if (ReadAttribute({}, fd, name, present) && present == value) continue;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  // The folder's default access list gave the new file one that the target does not have.
  if (!hasAccessList && ::fremovexattr(fd, kAccessList) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
  // Setting an access list clears the set-group-id bit of a writer outside the file's group.
  if (::fstat(fd, &own) != 0) return false;
  if (!SameOwnerAndMode(own, st) && ::fchmod(fd, st.st_mode & 07777) != 0) return false;
  return ::fstat(fd, &own) == 0 && SameOwnerAndMode(own, st);
}

enum class TempFill { kReady, kWriteFailed, kMetadataLost };

// Writes the bytes into the temporary file, gives it the target's metadata (or, for a new
// target, the new-file mode less the umask), flushes and closes it. `cause` is the errno of a
// failed write; `stamp`, when given, receives what the finished file carries (a rename keeps
// its inode, size and modification time).
TempFill FillTemp(int fd, std::string_view bytes, const std::string& w, const Target* replaced,
                  unsigned newFileMode, int& cause, struct stat* stamp = nullptr) {
  bool written = WriteAllBytes(fd, bytes);
  if (!written) cause = errno;
  bool carried = true;
  if (written && replaced != nullptr) {
    carried = CarryTargetMetadata(fd, w, *replaced);
  } else if (written) {
    ::fchmod(fd, newFileMode & ~CurrentUmask() & 07777);
  }
  if (written && stamp != nullptr && ::fstat(fd, stamp) != 0) *stamp = {};
  if (!FlushAndClose(fd, written, cause)) return TempFill::kWriteFailed;
  return carried ? TempFill::kReady : TempFill::kMetadataLost;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The name under which the kernel found the folder open at `dfd`; `fallback` without /proc.
std::string FolderName(int dfd, const std::string& fallback) {
  std::string name(PATH_MAX, '\0');
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(dfd)).c_str(), name.data(), name.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= name.size() || name[0] != '/') return fallback;
  name.resize(static_cast<std::size_t>(n));
  return name;
}

// Where a write of a path lands: the file its final chain of symbolic links ends at, whether
// or not that exists, so that the file is written and the links stay. Each link is followed
// only as the kernel would follow it (fs.protected_symlinks): in a folder that is sticky and
// writable by all, a link made by neither this user nor the folder's owner is refused: read
// in user space, such a link would lead this user's save into any file the other user chose.
// Folders are looked up by the kernel, which applies the same rule to the links among them.
struct LinkEnd {
  std::string path;     // the file the links end at; the path itself when it is no link
  std::string refused;  // the link another user made, when the chain met one
  // Why nothing may be written there, else 0: EACCES for that link, ELOOP for a loop or a
  // link that cannot be read, EISDIR or EINVAL for a folder or another node than a file (a
  // FIFO or a device is written by what reads it, not replaced by a file).
  int refusal = 0;
};

// `target` receives the entry where the chain ends, opened through the descriptor of the folder
// it was found in, and keeps that folder open for the writes: each link is checked and read
// through its own descriptor, and the end is the very entry that was found not to be a link in
// that very folder, so a name or a folder swapped meanwhile never leads the checks and the
// write to two files. Without `follow` the entry itself is the end: a link there counts as no
// target (it is replaced, never written through).
LinkEnd FollowFinalLinks(const std::string& path, bool follow, Target& target) {
  std::string current = path;
  target.CloseFolder();
  for (int hops = 0;; ++hops) {
    target.Close();
    const std::string name = std::filesystem::path(current).filename().string();
    const std::string folder = ParentOf(current);
    LinkEnd end{current, {}, 0};
    bool found = false;
    int dfd = -1;
    int folderError = 0;
    if (name.empty() || name == "." || name == "..") {
      found = OpenEntry(AT_FDCWD, current.c_str(), target);  // a folder by its form, never a link
    } else if ((dfd = OpenFolder(folder)) >= 0) {
      found = OpenEntry(dfd, name.c_str(), target);
    } else {
      folderError = errno;
    }
    const bool isLink = found && S_ISLNK(target.st.st_mode);
    if (!isLink || !follow) {
      // Named through the folder the kernel found, once a link led here.
      if (dfd >= 0 && hops > 0) end.path = Join(FolderName(dfd, folder), name);
      if (isLink) target.Close();
      target.exists = target.fd >= 0;
      target.dir = dfd;  // the writers act in this folder from here on
      target.dirError = folderError;
      target.name = name;
      if (target.exists && !S_ISREG(target.st.st_mode)) end.refusal = S_ISDIR(target.st.st_mode) ? EISDIR : EINVAL;
      return end;
    }
    constexpr mode_t kSharedFolder = S_ISVTX | S_IWOTH;
    struct stat dir{};
    const bool shared = ::fstat(dfd, &dir) != 0 || (dir.st_mode & kSharedFolder) == kSharedFolder;
    if (shared && target.st.st_uid != ::geteuid() && target.st.st_uid != dir.st_uid) {
      ::close(dfd);
      target.Close();
      return {current, current, EACCES};
    }
    // The link read is the one whose owner was checked.
    std::string link(PATH_MAX, '\0');
    const ssize_t n = hops < 40 ? ::readlinkat(target.fd, "", link.data(), link.size()) : -1;
    const std::string folderName = FolderName(dfd, folder);
    ::close(dfd);
    target.Close();
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return {current, {}, ELOOP};
    link.resize(static_cast<std::size_t>(n));
    current = link.front() == '/' ? link : Join(folderName, link);
  }
}

bool IsTempSuffix(std::string_view suffix, std::size_t digits) {
  if (suffix.size() != digits) return false;
  for (char c : suffix)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Temporary siblings of `target` that a killed writer left behind: only names of the exact
// form <name><marker><`digits` hex>, only regular files of this user, never through a link,
// and only when no live writer holds the file's lock (a writer locks its temporary file until
// the rename, and the system drops the lock of a killed one). Read in the target's own folder,
// through a descriptor of its own so that the listing's position is the sweep's alone.
void RemoveStaleTemps(const Target& target, std::string_view marker, std::size_t digits) {
  const std::string prefix = target.name + std::string(marker);
  if (target.dir < 0) return;
  int dfd = ::openat(target.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* dir = ::fdopendir(dfd);
  if (dir == nullptr) {
    ::close(dfd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + digits || name.substr(0, prefix.size()) != prefix) continue;
    if (!IsTempSuffix(name.substr(prefix.size()), digits)) continue;
    const int fd = ::openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    // Removed while the lock is held: a writer that created the file just now waits for the
    // lock, then sees that its file is gone and takes another name.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(dfd, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

SaveLock::SaveLock(SaveLock&& other) noexcept : fd_(other.fd_), error_(std::move(other.error_)) { other.fd_ = -1; }

SaveLock& SaveLock::operator=(SaveLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    error_ = std::move(other.error_);
    other.fd_ = -1;
  }
  return *this;
}

SaveLock::~SaveLock() {
  if (fd_ >= 0) ::close(fd_);
}

SaveLock AcquireSaveLock(const std::string& path, int timeoutMs) {
  const std::string lockPath = path + ".lock";
  platform::CreateFolders(std::filesystem::path(lockPath).parent_path(), 0777);
  // The lock file is opened, and found still at its name, in one folder: the one opened here.
  const FolderHold folder{OpenFolder(ParentOf(lockPath))};
  const std::string name = std::filesystem::path(lockPath).filename().string();
  if (folder.fd < 0) return SaveLock(-1, "Cannot open lock file: " + lockPath);
  const int64_t deadline = MonotonicNowNs() + static_cast<int64_t>(timeoutMs) * 1'000'000;
  for (int removed = 0;; ++removed) {
    const int fd = ::openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return SaveLock(-1, "Cannot open lock file: " + lockPath);
    bool locked = false;
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        break;
      }
      if (MonotonicNowNs() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A holder may remove its lock file before it lets go: a lock granted on the removed
    // file excludes nobody who opens the name now, so the name is opened again.
    struct stat held{}, named{};
    if (locked && ::fstat(fd, &held) == 0 && ::fstatat(folder.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(held, named))
      return SaveLock(fd, {});
    ::close(fd);
    if (!locked || removed == 8) return SaveLock(-1, "Another drelk window is still writing " + path);
  }
}

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (!platform::RandomBytes(raw.data(), bytes)) return {};
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

namespace {

// Creates the temporary file `t` beside the target in its folder (the target's name, `marker`,
// then random hex), locked until the caller's rename so that the clean-up of another writer of
// the target leaves it alone. That clean-up may take the file between its creation and the
// lock: then another name is taken. -1 with errno set, and `t` empty, when no file could be
// created.
int CreateLockedTemp(const Target& target, const char* marker, std::size_t randomBytes, std::string& t) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    t.clear();
    const std::string hex = RandomHex(randomBytes);
    if (hex.empty()) return -1;
    const std::string name = target.name + marker + hex;
    const int fd = CreateInFolder(target, name, 0600);
    if (fd < 0) return -1;
    t = name;
    ::flock(fd, LOCK_EX);
    struct stat own{};
    if (::fstat(fd, &own) != 0 || own.st_nlink != 0) return fd;
    ::close(fd);
  }
  t.clear();
  errno = ENOENT;
  return -1;
}

}  // namespace

bool AtomicSaveFile(const std::string& path, std::string_view bytes, std::string& error, struct stat* written) {
  Target target;
  std::string t;  // the temporary file's name in the target's folder, while there is one
  try {
    const LinkEnd end = FollowFinalLinks(path, true, target);
    const std::string& w = end.path;
    if (end.refusal != 0) {
      if (end.refusal == EACCES) error = end.refused + " is a link another user made; not written";
      else if (end.refusal == ELOOP) error = "Cannot replace " + path + " " + ErrnoText(ELOOP) + "; the original file is unchanged";
      else error = w + " is not a regular file";
      return false;
    }
    const bool exists = target.exists;
    if (exists) {
      if (const int denied = ReplaceDenied(target)) {
        error = "Cannot replace " + w + " " + ErrnoText(denied) + "; the original file is unchanged";
        return false;
      }
    }
    if (exists && target.st.st_nlink > 1) return WriteInPlace(w, target, bytes, error, nullptr, written);

    // A save killed midway leaves its file unlocked, for the next save of the file to remove.
    int fd = CreateLockedTemp(target, ".drelk-save-", 16, t);
    if (fd < 0) {
      int e = errno;
      // Only a folder we may not create files in justifies rewriting the target itself.
      if (e == EACCES || e == EPERM) return WriteInPlace(w, target, bytes, error, nullptr, written);
      error = "Cannot create a temporary save file";
      return false;
    }
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int cause = 0;
    struct stat stamp{};
    const TempFill filled = FillTemp(fd, bytes, w, exists ? &target : nullptr, 0666, cause, &stamp);
    if (filled != TempFill::kReady) {
      RemoveTemp(target, t);
      if (held >= 0) ::close(held);
      // A copy that cannot belong to the target's owner and group, or carry its access list
      // and attributes, would take them away: the file is rewritten where it is instead.
      if (filled == TempFill::kMetadataLost) return WriteInPlace(w, target, bytes, error, nullptr, written);
      error = WriteFailed(w, cause, exists ? "; the original file is unchanged" : "");
      return false;
    }
    int rc = MoveOntoTarget(target, t, exists);
    const int e = errno;
    if (held >= 0) ::close(held);
    if (rc == 0) {
      t.clear();
      if (written != nullptr) *written = stamp;
      if (const SaveReplacedHook hook = g_replaced.load()) hook(w);
      RemoveStaleTemps(target, ".drelk-save-", 32);
      FsyncFolder(target);
      return true;
    }
    RemoveTemp(target, t);
    error = "Cannot replace " + w + " " + ErrnoText(e) + "; the original file is unchanged";
    return false;
  } catch (const std::exception& ex) {
    RemoveTemp(target, t);
    error = std::string("Save failed: ") + ex.what();
    return false;
  } catch (...) {
    RemoveTemp(target, t);
    error = "Save failed";
    return false;
  }
}

namespace {

// The writer behind WriteFileViaTemp and ReplaceOwnFileViaTemp. An `ownFile` is neither
// followed nor given what the file it replaces carried.
bool WriteViaTemp(const std::string& path, std::string_view bytes, bool replaceExisting, unsigned newFileMode,
                  SaveFailure* failure, bool ownFile) {
  SaveFailure ignored;
  SaveFailure& failed = failure ? *failure : ignored;
  failed = {};
  const auto fail = [&failed](SaveStep step, int error) {
    failed = {step, error};
    return false;
  };
  Target target;
  std::string t;  // the temporary file's name in the target's folder, while there is one
  try {
    // A link (a dot-file set-up, say) stays a link: the file it leads to is replaced, and a
    // dangling link gets its target created. Never renamed over: a FIFO or a device would be
    // replaced by a file, a folder is no file.
    LinkEnd end = FollowFinalLinks(path, !ownFile, target);
    if (end.refusal != 0) return fail(SaveStep::kReplace, end.refusal);
    if (target.dir < 0) {
      // The folder is made, then the target looked up again in it, so that the checks and
      // the writes go through the folder that was made.
      const std::filesystem::path parent = std::filesystem::path(end.path).parent_path();
      if (!parent.empty() && !platform::CreateFolders(parent, 0777)) return fail(SaveStep::kFolders, errno);
      end = FollowFinalLinks(path, !ownFile, target);
      if (end.refusal != 0) return fail(SaveStep::kReplace, end.refusal);
    }
    const std::string& w = end.path;
    const bool replacing = target.exists && replaceExisting && !ownFile;
    if (replacing) {
      if (const int denied = ReplaceDenied(target)) return fail(SaveStep::kReplace, denied);
    }
    // Held through the rename by a second descriptor of the same open file.
    const int fd = CreateLockedTemp(target, ".tmp-", 32, t);
    if (fd < 0) return fail(SaveStep::kTemporary, errno);
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int cause = 0;
    const TempFill filled = FillTemp(fd, bytes, w, replacing ? &target : nullptr, newFileMode, cause);
    bool ok = filled == TempFill::kReady;
    if (filled == TempFill::kWriteFailed) fail(SaveStep::kTemporary, cause);
    if (ok) ok = MoveOntoTarget(target, t, replaceExisting) == 0;
    if (!ok && filled == TempFill::kReady) fail(SaveStep::kReplace, errno);
    if (!ok) RemoveTemp(target, t);
    if (held >= 0) ::close(held);
    if (filled == TempFill::kMetadataLost) {
      // As for a document: the file keeps its owner, group and attributes, written in place.
      std::string unused;  // the caller gets the step and errno, not a message
      int inPlaceError = 0;
      if (!WriteInPlace(w, target, bytes, unused, &inPlaceError)) return fail(SaveStep::kReplace, inPlaceError);
      return true;
    }
    if (!ok) return false;
    t.clear();
    RemoveStaleTemps(target, ".tmp-", 64);
    FsyncFolder(target);
    return true;
  } catch (...) {
    RemoveTemp(target, t);
    return fail(SaveStep::kTemporary, 0);
  }
}

}  // namespace

bool WriteFileViaTemp(const std::string& path, std::string_view bytes, bool replaceExisting, unsigned newFileMode,
                      SaveFailure* failure) {
  return WriteViaTemp(path, bytes, replaceExisting, newFileMode, failure, false);
}

bool ReplaceOwnFileViaTemp(const std::string& path, std::string_view bytes, unsigned newFileMode, SaveFailure* failure) {
  return WriteViaTemp(path, bytes, true, newFileMode, failure, true);
}

void SetSaveWriteFunctionForTesting(SaveWriteFunction fn) { g_write.store(fn ? fn : &DefaultWrite); }

void SetSaveReplacedHookForTesting(SaveReplacedHook hook) { g_replaced.store(hook); }

}  // namespace drelk
