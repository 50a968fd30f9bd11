#pragma once
// Crash-safe file writing: a random sibling file, flushed, then renamed over the target,
// and the cross-process lock that settings writers share.
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace drelk {

// An exclusive lock on path + ".lock" (flock: it belongs to the open file, so two fds of one
// process conflict too). Released when destroyed. The lock file is not removed here; a holder
// that removes it before letting go is safe, since a lock granted on a file no longer at the
// name is given up and the name opened again.
class SaveLock {
 public:
  SaveLock() = default;
  SaveLock(int fd, std::string error) : fd_(fd), error_(std::move(error)) {}
  SaveLock(SaveLock&& other) noexcept;
  SaveLock& operator=(SaveLock&& other) noexcept;
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  ~SaveLock();

  bool held() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

SaveLock AcquireSaveLock(const std::string& path, int timeoutMs);

// The careful save of a document: keeps symbolic links (the file they point to is replaced)
// and hard links (rewritten in place), and refuses a target that this process may not write
// or that has no write permission bit, one that is not a regular file (a FIFO, a device, a
// folder: nothing is written) and a link the kernel would not follow for this user (another
// user's link in a sticky folder writable by all). The replacement carries the target's owner,
// group, mode (set-id bits included), access list and user and security attributes; where it
// cannot, the target is rewritten in place, after its new length has been reserved. On failure
// returns false with `error` set. `written`, when given, receives the status of the file as
// this save left it, taken from the file itself before anyone else could change it.
bool AtomicSaveFile(const std::string& path, std::string_view bytes, std::string& error,
                    struct stat* written = nullptr);

// Temp file, flush, rename. Without `replaceExisting` an existing target is never touched.
// A new target gets `newFileMode` (less the umask); a replaced one keeps what it carries, as
// for a document, and is rewritten in place when the replacement could not carry it. A
// symbolic link is written through (the file it leads to is replaced or created) where the
// kernel would follow it, and a target that is not a regular file is never replaced. A
// successful write removes the temporary siblings of the target that killed writers left
// behind.
// `failure`, when given, names the step that failed and its errno.
enum class SaveStep { kNone, kFolders, kTemporary, kReplace };
struct SaveFailure {
  SaveStep step = SaveStep::kNone;
  int error = 0;
};
bool WriteFileViaTemp(const std::string& path, std::string_view bytes, bool replaceExisting,
                      unsigned newFileMode = 0666, SaveFailure* failure = nullptr);
// The same write for a file that this program keeps for itself (drafts, say): the entry at
// `path` is replaced whatever it carried, a link there included (never written through), and
// the new file always gets `newFileMode` less the umask. A folder or a node there is refused.
bool ReplaceOwnFileViaTemp(const std::string& path, std::string_view bytes, unsigned newFileMode,
                           SaveFailure* failure = nullptr);

// 2n lowercase hexadecimal characters from n random bytes; empty when the generator fails.
std::string RandomHex(std::size_t bytes);

// Tests replace the write call to inject failures such as a full disk.
using SaveWriteFunction = long (*)(int fd, const void* data, unsigned long size);
void SetSaveWriteFunctionForTesting(SaveWriteFunction fn);
// Tests run this right after a save's rename put the new file in place (another program's
// write landing at that moment).
using SaveReplacedHook = void (*)(const std::string& target);
void SetSaveReplacedHookForTesting(SaveReplacedHook hook);

}  // namespace drelk
