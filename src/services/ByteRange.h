#pragma once
// Reading and verified overwriting of exact byte ranges of a file. Offsets and sizes stay
// below 2^53 so that scripts, which hold them as doubles, see them exactly.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelk {

constexpr uint64_t kMaxExactByteOffset = uint64_t{1} << 53;
constexpr std::size_t kMaxByteRangeLength = 65536;
constexpr uint64_t kUnknownFileSize = UINT64_MAX;

struct RangeRead {
  std::string bytes;   // empty on failure
  std::string error;   // empty on success
  uint64_t size = 0;   // the file's size; kUnknownFileSize when it could not be read, 0 before the check
};

// Failures come back as English sentences; only a path that is not valid UTF-8 throws
// (std::invalid_argument). Stateless; any thread. No lock is taken on the file: a patch
// guarantees that the caller's bytes matched just before the write, not that nobody wrote since.
class FileByteRange {
 public:
  // Empty when `path` is a regular file (links followed) whose size is below 2^53.
  static std::string CheckExactFile(const std::string& path, uint64_t& size);

  // At most 65536 bytes from `offset`; a range past the end is cut at the end.
  static RangeRead ReadRange(const std::string& path, uint64_t offset, uint64_t length);

  // Writes `replacement` over `expected` (same nonzero length, at most 65536) after checking
  // that the file still holds `expected` there; puts `expected` back when the write fails.
  static std::string PatchRange(const std::string& path, uint64_t offset, std::string_view expected,
                                std::string_view replacement);

  // Tests replace pwrite to inject failures; nullptr restores it.
  using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size, off_t offset);
  static void SetWriteFunctionForTesting(WriteFunction fn);
};

}  // namespace drelk
