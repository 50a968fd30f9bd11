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

std::string ErrnoText(int e) { return "(error " + std::to_string(e) + ": " + std::strerror(e) + ")"; }

std::string ParentOf(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

mode_t CurrentUmask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

void FsyncFolder(const std::string& path) {
  int dfd = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Writes every byte in chunks of at most 1 MiB; false on a failed or empty write.
bool WriteAllBytes(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t n = std::min(kWriteChunk, bytes.size() - done);
    long w = g_write.load()(fd, bytes.data() + done, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Writes, flushes and closes `fd`; true only when all three succeeded.
bool WriteFlushClose(int fd, std::string_view bytes) {
  bool ok = WriteAllBytes(fd, bytes);
  ok = (::fsync(fd) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  return ok;
}

// Moves `from` onto `to` without ever replacing an existing `to`.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE: link() refuses an existing name as well.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

bool WriteInPlace(const std::string& w, std::string_view bytes, std::string& error) {
  int fd = ::open(w.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "Cannot write " + w;
    return false;
  }
  if (!WriteFlushClose(fd, bytes)) {
    error = "Write failed: " + w;
    return false;
  }
  return true;
}

int CreateTemp(const std::string& t) {
  return ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The temp file takes the target's mode and owner, or the new-file mode less the umask.
void ApplyTargetMode(int fd, const struct stat* target, unsigned newFileMode) {
  if (target) {
    ::fchmod(fd, target->st_mode & 07777);
    if (::fchown(fd, target->st_uid, target->st_gid) != 0) {
      // Another owner can't be kept by an unprivileged writer; the file stays the writer's.
    }
  } else {
    ::fchmod(fd, newFileMode & ~CurrentUmask() & 07777);
  }
}

bool HasWriteBit(const struct stat& st) { return (st.st_mode & 0222) != 0; }

// The file a chain of symbolic links ends at, whether or not it exists, so that writing
// replaces that file and the links stay. Empty on a loop or an unreadable link.
std::string FinalLinkTarget(const std::string& path) {
  std::filesystem::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current.string();
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(target);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return {};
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
// the rename, and the system drops the lock of a killed one).
void RemoveStaleTemps(const std::string& target, std::string_view marker, std::size_t digits) {
  const std::filesystem::path p(target);
  const std::string prefix = p.filename().string() + std::string(marker);
  int dfd = ::open(ParentOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SaveLock(-1, "Cannot open lock file: " + lockPath);
  const int64_t deadline = MonotonicNowNs() + static_cast<int64_t>(timeoutMs) * 1'000'000;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return SaveLock(fd, {});
    if (MonotonicNowNs() >= deadline) {
      ::close(fd);
      return SaveLock(-1, "Another drelk window is still writing " + path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

// Creates the temporary file `t` beside `w` (`w`, `marker`, then random hex), locked until the
// caller's rename so that the clean-up of another writer of the target leaves it alone. That
// clean-up may take the file between its creation and the lock: then another name is taken.
// -1 with errno set when no file could be created.
int CreateLockedTemp(const std::string& w, const char* marker, std::size_t randomBytes, std::string& t) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string hex = RandomHex(randomBytes);
    if (hex.empty()) return -1;
    t = w + marker + hex;
    const int fd = CreateTemp(t);
    if (fd < 0) return -1;
    ::flock(fd, LOCK_EX);
    struct stat own{};
    if (::fstat(fd, &own) != 0 || own.st_nlink != 0) return fd;
    ::close(fd);
  }
  errno = ENOENT;
  return -1;
}

}  // namespace

bool AtomicSaveFile(const std::string& path, std::string_view bytes, std::string& error) {
  std::string t;
  try {
    std::string w = path;
    struct stat lst{};
    if (::lstat(w.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      if (char* resolved = ::realpath(w.c_str(), nullptr)) {
        w = resolved;
        std::free(resolved);
      }
    }
    struct stat st{};
    const bool exists = ::stat(w.c_str(), &st) == 0;
    if (exists && !HasWriteBit(st)) {
      error = "Cannot replace " + w + " " + ErrnoText(EACCES) + "; the original file is unchanged";
      return false;
    }
    if (exists && st.st_nlink > 1) return WriteInPlace(w, bytes, error);

    // A save killed midway leaves its file unlocked, for the next save of the file to remove.
    int fd = CreateLockedTemp(w, ".drelk-save-", 16, t);
    if (fd < 0) {
      int e = errno;
      t.clear();
      // Only a folder we may not create files in justifies rewriting the target itself.
      if (e == EACCES || e == EPERM) return WriteInPlace(w, bytes, error);
      error = "Cannot create a temporary save file";
      return false;
    }
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    ApplyTargetMode(fd, exists ? &st : nullptr, 0666);
    if (!WriteFlushClose(fd, bytes)) {
      ::unlink(t.c_str());
      if (held >= 0) ::close(held);
      error = "Write failed: " + w;
      return false;
    }
    int rc = exists ? ::rename(t.c_str(), w.c_str()) : RenameNoReplace(t, w);
    const int e = errno;
    if (held >= 0) ::close(held);
    if (rc == 0) {
      t.clear();
      RemoveStaleTemps(w, ".drelk-save-", 32);
      FsyncFolder(w);
      return true;
    }
    ::unlink(t.c_str());
    error = "Cannot replace " + w + " " + ErrnoText(e) + "; the original file is unchanged";
    return false;
  } catch (const std::exception& ex) {
    if (!t.empty()) ::unlink(t.c_str());
    error = std::string("Save failed: ") + ex.what();
    return false;
  } catch (...) {
    if (!t.empty()) ::unlink(t.c_str());
    error = "Save failed";
    return false;
  }
}

bool WriteFileViaTemp(const std::string& path, std::string_view bytes, bool replaceExisting, unsigned newFileMode,
                      SaveFailure* failure) {
  SaveFailure ignored;
  SaveFailure& failed = failure ? *failure : ignored;
  failed = {};
  const auto fail = [&failed](SaveStep step, int error) {
    failed = {step, error};
    return false;
  };
  std::string t;
  try {
    // A link (a dot-file set-up, say) stays a link: the file it leads to is replaced, and a
    // dangling link gets its target created.
    const std::string w = FinalLinkTarget(path);
    if (w.empty()) return fail(SaveStep::kReplace, ELOOP);
    std::filesystem::path parent = std::filesystem::path(w).parent_path();
    if (!parent.empty() && !platform::CreateFolders(parent, 0777)) return fail(SaveStep::kFolders, errno);
    struct stat st{};
    const bool exists = ::stat(w.c_str(), &st) == 0;
    if (exists && replaceExisting && !HasWriteBit(st)) return fail(SaveStep::kReplace, EACCES);
    // Held through the rename by a second descriptor of the same open file.
    const int fd = CreateLockedTemp(w, ".tmp-", 32, t);
    if (fd < 0) return fail(SaveStep::kTemporary, errno);
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    ApplyTargetMode(fd, exists ? &st : nullptr, newFileMode);
    bool ok = WriteFlushClose(fd, bytes);
    if (!ok) fail(SaveStep::kTemporary, errno);
    if (ok) ok = (replaceExisting ? ::rename(t.c_str(), w.c_str()) : RenameNoReplace(t, w)) == 0;
    if (!ok && failed.step == SaveStep::kNone) fail(SaveStep::kReplace, errno);
    if (!ok) ::unlink(t.c_str());
    if (held >= 0) ::close(held);
    if (!ok) return false;
    t.clear();
    RemoveStaleTemps(w, ".tmp-", 64);
    FsyncFolder(w);
    return true;
  } catch (...) {
    if (!t.empty()) ::unlink(t.c_str());
    return fail(SaveStep::kTemporary, 0);
  }
}

void SetSaveWriteFunctionForTesting(SaveWriteFunction fn) { g_write.store(fn ? fn : &DefaultWrite); }

}  // namespace drelk
