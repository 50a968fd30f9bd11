#pragma once
// Whole-file advisory locks (flock) shared by cooperating processes of one user. A lock
// belongs to the open file, not to the process: two opens of one file in the same process
// conflict, and the kernel drops the lock when the file is closed, also when the process
// dies without cleaning up.
#include <functional>
#include <string>
#include <string_view>

namespace drelk::platform {

// Owns an open descriptor; closing it releases any lock held through it.
class LockedFile {
 public:
  LockedFile() = default;
  explicit LockedFile(int fd) : fd_(fd) {}
  LockedFile(LockedFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile() { Close(); }

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Close();

 private:
  int fd_ = -1;
};

// Opens `path` for reading and writing, creating it (0600) when missing. The descriptor is
// close-on-exec; a symbolic link is not followed and anything but a regular file is refused,
// so a planted link or FIFO can neither redirect the file nor hang the caller.
// -1 with errno set on failure.
int OpenLockFile(const std::string& path);

enum class LockOutcome { kLocked, kBusy, kFailed };

// Locks the whole file, shared or exclusive. With `wait` the call blocks until granted;
// without it a conflicting lock gives kBusy at once. kFailed leaves errno set. A held lock of
// the other kind is converted (not atomically: it is dropped first).
LockOutcome LockFile(int fd, bool exclusive, bool wait);
bool UnlockFile(int fd);

// A folder that belongs to one live run holds that run's exclusive lock on the folder
// itself, so that a later start can tell the leftovers of a killed run from a folder in use.
// Opens `path` (never through a link) and locks it, waiting for a sweep that holds it just
// now; -1 when the folder cannot be opened or the sweep removed it meanwhile.
int HoldFolder(const std::string& path);

// For each entry of `parent` whose name `match` accepts and that is a folder of this user,
// not a link, and not held by a live run: calls `remove` with the parent's descriptor and the
// name while holding the folder's lock, so that its creator, waiting in HoldFolder, sees it
// gone and takes another name.
void SweepAbandonedFolders(const std::string& parent, const std::function<bool(std::string_view)>& match,
                           const std::function<void(int parentFd, const char* name)>& remove);

}  // namespace drelk::platform
