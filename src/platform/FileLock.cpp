/*
 * Opens files and folders and takes flock locks on them, so that processes can tell what is in
 * use. HoldFolder and SweepAbandonedFolders work as a pair on the same folder lock: the sweep
 * removes a folder while holding it, and the holder checks after locking that the folder still
 * exists.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace drelk::platform {

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void LockedFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int OpenLockFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st{};
  int failure = 0;
  if (::fstat(fd, &st) != 0) failure = errno;
  else if (!S_ISREG(st.st_mode)) failure = EINVAL;
  if (failure != 0) {
    ::close(fd);
    // close may change errno, so the reason for the refusal is restored for the caller.
    errno = failure;
    return -1;
  }
  return fd;
}

LockOutcome LockFile(int fd, bool exclusive, bool wait) {
  int op = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  for (;;) {
    if (::flock(fd, op) == 0) return LockOutcome::kLocked;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockOutcome::kBusy : LockOutcome::kFailed;
  }
}

bool UnlockFile(int fd) { return ::flock(fd, LOCK_UN) == 0; }

int HoldFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st{};
  // A removed folder keeps no link: the sweep took it between its creation and this lock.
  if (LockFile(fd, true, true) != LockOutcome::kLocked || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SweepAbandonedFolders(const std::string& parent, const std::function<bool(std::string_view)>& match,
                           const std::function<void(int parentFd, const char* name)>& remove) {
  const int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  // On success the stream owns dfd, and closedir closes it. Until then dfd still serves openat and
  // remove.
  DIR* dir = ::fdopendir(dfd);
  if (dir == nullptr) {
    ::close(dfd);
    return;
  }
  // Names are gathered first because remove may delete entries, which should not happen while
  // readdir is still walking the folder.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (match(entry->d_name)) names.emplace_back(entry->d_name);
  for (const std::string& name : names) {
    const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    // The lock attempt does not wait, so a folder in use is passed over.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && LockFile(fd, true, false) == LockOutcome::kLocked)
      remove(dfd, name.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace drelk::platform
