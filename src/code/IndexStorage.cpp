/*
 * Turns stored index text into files and back with plain POSIX calls, reporting failure by return
 * value. Writing goes through AtomicFileWriter: its constructor opens a temporary sibling, Append
 * fills it, and Commit flushes and renames it, in that order. FileComparison runs along an
 * existing file with the same kind of pieces, its verdict sticking at false from the first
 * difference. The clock that stamps temporary names is the one piece of state shared between
 * writers, hence atomic.
 */
#include "code/IndexStorage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "code/IndexRecords.h"
#include "platform/Paths.h"

namespace drelk {
namespace {

constexpr size_t kReadBlock = 8192;
constexpr int kTempAttempts = 64;

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<IndexClock> g_clock{&SteadyNanoseconds};

// A write may take fewer bytes than offered, so the loop resumes at the first byte not yet taken;
// a signal just repeats the call.
bool WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Makes a rename itself durable, since the folder entry is separate from the file's data. Best
// effort: a failure here is not reported. A bare file name has an empty parent path, which stands
// for the current folder.
void FlushFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// Converts Unix time to 100-nanosecond ticks since 1601: 1 s and 250 ns give 116444736010000002,
// the last 50 ns being cut off.
int64_t IndexFileTime(int64_t seconds, int64_t nanoseconds) {
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
  return (seconds + kSecondsFrom1601To1970) * 10000000LL + nanoseconds / 100;
}

std::string ExternalIndexDirectory() {
  const std::filesystem::path data = platform::DataFolder();
  // The data folder falls back to a folder below the current one; an index there would
  // follow the program around, so the external index is off instead.
  if (!data.is_absolute()) return {};
  const std::filesystem::path folder = data / "index";
  if (!platform::CreateFolders(folder, 0700)) return {};
  return folder.string();
}

bool EnsureIndexDirectory(const std::filesystem::path& root, bool create) {
  // The parent comes first, because the inner folder can neither be checked nor made without it.
  for (const std::filesystem::path& folder : {root / ".drelk", root / ".drelk" / "index"}) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno != ENOENT || !create) return false;
      if (platform::MakeFolderAt(AT_FDCWD, folder.c_str(), 0700) != 0) return false;
      // The first lstat failed and left nothing usable in st, so the folder type test below needs
      // this second one.
      if (::lstat(folder.c_str(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

bool ReadFileLimited(const std::filesystem::path& path, uint64_t limit, std::string& out) {
  // Non-blocking, so that a FIFO planted under the name cannot hang the index thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out.clear();
  char block[kReadBlock];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // Tested before appending, so out never grows past the limit; a file of exactly `limit` bytes
    // still passes.
    if (out.size() + static_cast<uint64_t>(n) > limit) {
      ok = false;
      break;
    }
    out.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text) {
  return WriteFileAtomically(target, std::vector<std::string_view>{text});
}

bool WriteFileAtomically(const std::filesystem::path& target, const std::vector<std::string_view>& pieces) {
  AtomicFileWriter writer(target);
  for (std::string_view piece : pieces) {
    if (!writer.Append(piece)) return false;
  }
  return writer.Commit();
}

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& target) : target_(target) {
  const std::filesystem::path folder = target.parent_path();
  const std::string stem = target.stem().string();
  const int64_t stamp = g_clock.load()();
  // A fresh file only: something already at the name (a planted link, a stray file of a
  // killed writer) is never opened, the next name is tried instead.
  for (int attempt = 0; attempt < kTempAttempts && fd_ < 0; ++attempt) {
    // For "snapshot.json" and stamp 5 the names tried are "snapshot-5.tmp", "snapshot-5-1.tmp" and
    // so on.
    std::string name = stem + "-" + std::to_string(stamp);
    if (attempt > 0) name += "-" + std::to_string(attempt);
    temp_ = folder / (name + ".tmp");
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Another name helps only against a collision; a missing folder or denied access would fail
    // the same way 64 times.
    if (fd_ < 0 && errno != EEXIST) break;
  }
  ok_ = fd_ >= 0;
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_.c_str());
  }
}

bool AtomicFileWriter::Append(std::string_view piece) {
  if (ok_) ok_ = WriteAll(fd_, piece);
  return ok_;
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) return false;
  // The data must be on disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  bool ok = ok_ && ::fsync(fd_) == 0;
  if (::close(fd_) != 0) ok = false;
  // Marks the descriptor as spent, so the destructor does not close it again and a second Commit
  // returns false.
  fd_ = -1;
  if (ok) ok = ::rename(temp_.c_str(), target_.c_str()) == 0;
  ok_ = false;
  if (!ok) {
    ::unlink(temp_.c_str());
    return false;
  }
  FlushFolder(target_.parent_path());
  return true;
}

FileComparison::FileComparison(const std::filesystem::path& path, uint64_t limit) {
  // Non-blocking, as ReadFileLimited opens: a FIFO under the name cannot hang the thread.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st{};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit) {
    same_ = true;
    left_ = limit;
  }
}

FileComparison::~FileComparison() {
  if (fd_ >= 0) ::close(fd_);
}

void FileComparison::Next(std::string_view piece) {
  char block[kReadBlock];
  while (same_ && !piece.empty()) {
    // Reading no more than the piece still holds keeps the file position in step with the pieces,
    // even after short reads.
    const std::size_t want = std::min(piece.size(), sizeof block);
    const ssize_t n = ::read(fd_, block, want);
    if (n < 0 && errno == EINTR) continue;
    // left_ catches a file that grew past the limit after the size check in the constructor.
    if (n <= 0 || static_cast<uint64_t>(n) > left_ || piece.compare(0, static_cast<std::size_t>(n),
                                                                     std::string_view(block, static_cast<std::size_t>(n))) != 0) {
      same_ = false;
      break;
    }
    left_ -= static_cast<uint64_t>(n);
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool FileComparison::Same() {
  if (!same_) return false;
  char byte;
  for (;;) {
    // One more byte means the file is longer than the pieces; only end of file confirms equality.
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    same_ = n == 0;
    return same_;
  }
}

void SetIndexClockForTesting(IndexClock clock) { g_clock.store(clock ? clock : &SteadyNanoseconds); }

}  // namespace drelk
