#pragma once
// File-system helpers of the workspace index: the per-user folder of the external index,
// the workspace's own ".drelk/index" folder (never used through a link), a whole-file read
// with a byte limit, and the replacement of a file through a temporary sibling.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

// The user's data folder + "/index" ($XDG_DATA_HOME/drelk/index, else
// ~/.local/share/drelk/index), created 0700 when missing; "" when neither variable gives an
// absolute folder, which switches the external index off.
std::string ExternalIndexDirectory();

// Checks root/.drelk and then root/.drelk/index without following links; with `create`
// a missing one is made (0700). False when either is missing (without `create`), cannot be
// made, or is anything but a plain folder.
bool EnsureIndexDirectory(const std::filesystem::path& root, bool create);

// Reads a regular file whole in 8192-byte blocks. False when it cannot be opened (out is
// untouched), is not a regular file, a read fails, or it holds more than `limit` bytes.
bool ReadFileLimited(const std::filesystem::path& path, uint64_t limit, std::string& out);

// Writes "<stem>-<monotonic ns>.tmp" beside the target (a fresh file, never a link),
// flushes it, renames it over the target and flushes the folder. On failure the target is
// untouched and the temporary file is gone.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text);
// The same with the text given as pieces one after the other, which are never joined.
bool WriteFileAtomically(const std::filesystem::path& target, const std::vector<std::string_view>& pieces);

// The same written piece by piece as the pieces are made, so that they need not all be held
// at once: nothing reaches the target before Commit, and a writer dropped uncommitted
// removes its temporary file.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::filesystem::path& target);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  bool Append(std::string_view piece);  // false from the first failure on
  bool Commit();                        // false, with the target untouched, after a failure

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool ok_ = false;
};

// Whether a file holds exactly the pieces given one after the other, read along with them
// rather than whole. A file that cannot be read, or is not a regular file, holds nothing.
class FileComparison {
 public:
  FileComparison(const std::filesystem::path& path, uint64_t limit);
  ~FileComparison();
  FileComparison(const FileComparison&) = delete;
  FileComparison& operator=(const FileComparison&) = delete;
  void Next(std::string_view piece);
  bool Same();  // the pieces so far are the whole file

 private:
  int fd_ = -1;
  bool same_ = false;
  uint64_t left_ = 0;
};

// Tests fix the clock that names temporary files, to plant something at that name.
using IndexClock = int64_t (*)();
void SetIndexClockForTesting(IndexClock clock);

}  // namespace drelk
