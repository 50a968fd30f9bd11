#include "services/ByteRange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/Utf8.h"

namespace drelk {
namespace {

constexpr const char* kNotRegularFile = "Not a readable regular file";
constexpr const char* kCannotOpenForReading = "Cannot open file for reading";

std::atomic<FileByteRange::WriteFunction> g_write{&::pwrite};

class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string SystemMessage(int err) {
  char buffer[256];
  return strerror_r(err, buffer, sizeof buffer);  // the GNU form returns the text
}

// The check of CheckExactFile, keeping the file open for the caller. O_NONBLOCK and the
// S_ISREG test before opening keep a FIFO or a device from ever blocking the thread. A file
// that passes the check but cannot be opened (no read permission) gives
// kCannotOpenForReading with its size known: the check alone does not need to read it.
std::string OpenExactFile(const std::string& path, uint64_t& size, FileHandle& file) {
  if (path.empty() || path.find('\0') != std::string::npos) return "Invalid file path";
  if (!platform::IsValidUtf8(path)) throw std::invalid_argument("File path is not valid UTF-8");
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kNotRegularFile;
  size = static_cast<uint64_t>(st.st_size);
  if (size >= kMaxExactByteOffset) return "File exceeds exact byte-offset range";
  file.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return kCannotOpenForReading;
  if (::fstat(file.get(), &st) != 0) {
    const int err = errno;
    size = kUnknownFileSize;
    return SystemMessage(err);
  }
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;  // replaced since the stat
  size = static_cast<uint64_t>(st.st_size);
  if (size >= kMaxExactByteOffset) return "File exceeds exact byte-offset range";
  return {};
}

// Fills `out` from `offset`; false on an error or when the file ends early.
bool ReadExactly(int fd, uint64_t offset, std::string& out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteExactly(int fd, uint64_t offset, std::string_view bytes) {
  const FileByteRange::WriteFunction write = g_write.load();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string FileByteRange::CheckExactFile(const std::string& path, uint64_t& size) {
  FileHandle file;
  const std::string error = OpenExactFile(path, size, file);
  return error == kCannotOpenForReading ? std::string() : error;
}

RangeRead FileByteRange::ReadRange(const std::string& path, uint64_t offset, uint64_t length) {
  RangeRead result;
  if (offset >= kMaxExactByteOffset || length > kMaxByteRangeLength) {
    result.error = "Invalid range (maximum 65536 bytes)";
    return result;
  }
  // The descriptor opened by the check is the one read, so no other file can take its place.
  FileHandle file;
  result.error = OpenExactFile(path, result.size, file);
  if (!result.error.empty()) return result;
  if (offset > result.size) {
    result.error = "Offset is beyond end of file";
    return result;
  }
  const uint64_t count = std::min(result.size - offset, length);
  if (count == 0) return result;
  result.bytes.resize(static_cast<std::size_t>(count));
  if (!ReadExactly(file.get(), offset, result.bytes)) {
    result.bytes.clear();
    result.error = "Read failed or file changed; reload";
  }
  return result;
}

std::string FileByteRange::PatchRange(const std::string& path, uint64_t offset, std::string_view expected,
                                      std::string_view replacement) {
  if (offset >= kMaxExactByteOffset || expected.empty() || expected.size() > kMaxByteRangeLength ||
      replacement.size() != expected.size())
    return "Overwrite requires equal, nonempty byte ranges (maximum 65536 bytes)";
  uint64_t size = 0;
  {
    FileHandle checked;
    std::string error = OpenExactFile(path, size, checked);
    if (!error.empty() && error != kCannotOpenForReading) return error;
  }
  if (offset > size || size - offset < expected.size()) return "Range is beyond end of file";

  FileHandle file;
  file.Reset(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "Cannot open file for writing";

  std::string current(expected.size(), '\0');
  if (!ReadExactly(file.get(), offset, current) || current != expected)
    return "File bytes changed; reload before writing";

  if (!WriteExactly(file.get(), offset, replacement)) {
    if (!WriteExactly(file.get(), offset, expected)) return "Write and rollback failed; check file contents";
    return "Write failed; original bytes restored";
  }
  return {};
}

void FileByteRange::SetWriteFunctionForTesting(WriteFunction fn) { g_write.store(fn ? fn : &::pwrite); }

}  // namespace drelk
