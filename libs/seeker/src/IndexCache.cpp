/*
 * Saves a finished index to one file and loads it back, so that a later build can skip the folder
 * walk. Both directions pass the same fields in the same order through the u32 and string codecs,
 * which reach the descriptor through a 64 KiB stream buffer. Loading fills a fresh Index and hands
 * it to the context only once the last byte has been checked, so a refused file leaves the context
 * untouched. Saving writes a temporary file, syncs and closes it, renames it over the target and
 * then syncs the folder, and relies on that order.
 */
#include "IndexCache.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/Utf8.h"

namespace seeker {
namespace {

// A buffered stream over a descriptor that the caller opens and closes, so that the flags of
// the open and the result of the close stay in the caller's hands.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd), buffer_(1 << 16) {}

 protected:
  // End of file and a read error both come back as eof; the stream's read then fails and the field
  // readers throw.
  int_type underflow() override {
    ssize_t n;
    do n = read(fd_, buffer_.data(), buffer_.size());
    while (n < 0 && errno == EINTR);
    if (n <= 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    // to_int_type turns a 0xFF byte into 255; a plain signed char would give -1, which reads as
    // eof.
    return traits_type::to_int_type(*gptr());
  }

  // There is no put area before the first Drain, so the first byte written lands here: Drain finds
  // a null pbase, writes nothing and opens the whole buffer. After a successful Drain there is
  // always room for c.
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
      return c;
    }
    return traits_type::not_eof(c);
  }

  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    const char* data = pbase();
    std::size_t left = data ? static_cast<std::size_t>(pptr() - pbase()) : 0;
    while (left > 0) {
      // write may take less than asked: with 100 bytes left and 60 taken, the next round sends the
      // other 40.
      const ssize_t n = write(fd_, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return true;
  }

  int fd_;
  std::vector<char> buffer_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // The close's own result: a delayed write error shows up here.
  bool Close() {
    const int fd = fd_;
    // Cleared before the close, so that the destructor cannot close the same number again after
    // another thread has been given it.
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// "/a/b" gives "/a", "a//b" gives "a", "/x" gives "/", and a bare "x" gives an empty string,
// meaning the current folder.
std::string ParentFolder(const std::string& target) {
  std::size_t end = target.rfind('/');
  if (end == std::string::npos) return {};
  while (end > 0 && target[end - 1] == '/') --end;
  return end == 0 && target[0] == '/' ? std::string("/") : target.substr(0, end);
}

// Makes a finished rename last through a power loss. Failures are ignored because the new cache is
// already in place.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void WriteEntries(SearchContext& context, Index& index, const std::string& folder, std::ostream& out) {
  ChunkList chunks;
  uint32_t count = 0;
  {
    // Chunks and count are taken under one lock so that they agree: the reader expects exactly
    // count entries and then the end of the file.
    std::lock_guard<std::mutex> hold(index.lock);
    chunks = index.chunks;
    count = index.count;
  }
  WriteLengthPrefixedString(out, kCacheMagic);
  WriteLengthPrefixedString(out, folder);
  WriteU32LittleEndian(out, count);
  WriteU32LittleEndian(out, context.skipped.load());
  WriteU32LittleEndian(out, context.truncated.load());
  for (const auto& chunk : chunks) {
    // This leaves a file shorter than its count; WriteIndexCache tests the same flag before the
    // rename and deletes it.
    if (context.cancelRequested.load()) return;
    for (const Entry& entry : *chunk) {
      WriteLengthPrefixedString(out, entry.path);
      WriteU32LittleEndian(out, entry.kind);
    }
  }
}

}  // namespace

std::string ReadLengthPrefixedString(std::istream& in) {
  const uint32_t length = ReadU32LittleEndian(in);
  // Tested before the allocation, so a damaged length cannot ask for up to 4 GiB.
  if (length > kMaxPathBytes) throw std::runtime_error("Invalid index path");
  std::string text(length, '\0');
  if (length > 0 && !in.read(text.data(), length)) throw std::runtime_error("Invalid index text");
  if (text.find('\0') != std::string::npos) throw std::runtime_error("Invalid index text");
  return text;
}

uint32_t ReadU32LittleEndian(std::istream& in) {
  unsigned char bytes[4];
  if (!in.read(reinterpret_cast<char*>(bytes), 4)) throw std::runtime_error("Truncated index");
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
  // overflow int. The bytes 2C 01 00 00 give 44 + 256 = 300.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void WriteLengthPrefixedString(std::ostream& out, const std::string& text) {
  WriteU32LittleEndian(out, static_cast<uint32_t>(text.size()));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void WriteU32LittleEndian(std::ostream& out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF),
                         static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 24 & 0xFF)};
  out.write(bytes, 4);
}

// The name is predictable and the file lists every path of the index: nothing planted there
// is opened, and only the owner may read what is written.
int CreateCacheFile(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool ReadIndexCache(SearchContext& context, const std::string& folder, const std::string& cachePath) {
  if (cachePath.empty()) return false;
  try {
    if (!drelk::platform::IsValidUtf8(cachePath)) return false;
    // Non-blocking first, so that a FIFO at the cache path cannot hang the build.
    Descriptor file(open(cachePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat st{};
    if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    DescriptorBuffer buffer(file.get());
    std::istream in(&buffer);

    if (ReadLengthPrefixedString(in) != kCacheMagic) return false;
    // Compared as the caller's exact text, so "/home" and "/home/" do not share a cache.
    if (ReadLengthPrefixedString(in) != folder) return false;
    const uint32_t count = ReadU32LittleEndian(in);
    const uint32_t skipped = ReadU32LittleEndian(in);
    const uint32_t truncated = ReadU32LittleEndian(in);
    if (truncated > 1 || count > kMaxEntries) return false;

    auto index = std::make_shared<Index>();
    Chunk batch;
    batch.reserve(kChunkEntries);
    uint64_t estimate = 0;
    for (uint32_t i = 0; i < count; ++i) {
      // BuildIndex goes on as if there were no cache and meets the same flag before it walks a
      // root.
      if (context.cancelRequested.load()) return false;
      std::string path = ReadLengthPrefixedString(in);
      const uint32_t kind = ReadU32LittleEndian(in);
      if (path.empty() || !drelk::platform::IsValidUtf8(path)) return false;
      // The same budget as in the walk, so a loaded index cannot grow past what a built one may
      // hold.
      estimate += MemoryEstimate(path.size());
      if ((kind != kKindFile && kind != kKindFolder) || !IsAbsolutePath(path) || estimate > kMemoryBudget) return false;
      AppendEntry(batch, std::move(path), kind);
      if (batch.size() >= kChunkEntries) FlushBatch(*index, batch);
    }
    // Bytes after the last entry mean that the count does not fit the file.
    if (in.peek() != std::istream::traits_type::eof()) return false;
    FlushBatch(*index, batch);
    index->complete.store(truncated == 0);
    {
      // CurrentIndex takes the same lock, so a query gets either the old index or this complete
      // one.
      std::lock_guard<std::mutex> hold(context.lock);
      context.index = index;
    }
    context.skipped.store(skipped);
    context.truncated.store(truncated);
    context.fromCache.store(1);
    return true;
  } catch (...) {
    return false;
  }
}

CacheSave WriteIndexCache(SearchContext& context, Index& index, const std::string& folder,
                          const std::string& cachePath) {
  if (cachePath.empty() || context.cancelRequested.load()) return CacheSave::kNotSaved;
  // Thrown outside the try below, so it reaches BuildIndex and fails the build instead of counting
  // as a failed save.
  if (!drelk::platform::IsValidUtf8(cachePath)) throw std::runtime_error("Invalid UTF-8 path.");
  // Only a cache file of our own is replaced: a device node, a pipe, a socket, a folder or a
  // link standing there belongs to someone else, and nothing is left beside it either.
  struct stat old{};
  const bool exists = lstat(cachePath.c_str(), &old) == 0;
  // ENOENT also covers a missing parent folder, which is created below; any other lstat error
  // refuses the save.
  if (exists ? !S_ISREG(old.st_mode) : errno != ENOENT) return CacheSave::kFailed;
  const auto clock = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  // Kept in the target's folder because rename cannot cross file systems. The clock and the
  // context's address keep the names of concurrent saves apart.
  const std::string temporary = cachePath + "." + std::to_string(clock) + "." +
                                std::to_string(reinterpret_cast<uintptr_t>(&context)) + ".tmp";
  bool created = false;
  try {
    const std::string parent = ParentFolder(cachePath);
    if (!parent.empty() && !drelk::platform::CreateFolders(parent, 0777))
      throw std::runtime_error("Cannot create the cache folder");
    Descriptor file(CreateCacheFile(temporary));
    if (file.get() < 0) throw std::runtime_error("Cannot create index cache");
    // Set only once the file is ours: if the name was already taken, the catch must not delete
    // what stands there.
    created = true;
    // A replaced cache keeps the permissions it was given.
    if (exists) fchmod(file.get(), old.st_mode & 07777);
    {
      DescriptorBuffer buffer(file.get());
      std::ostream out(&buffer);
      WriteEntries(context, index, folder, out);
      // The buffer writes nothing when destroyed, so without this flush its last bytes would be
      // lost. An earlier write error stays set in the stream, so one test afterwards covers them
      // all.
      out.flush();
      if (!out) throw std::runtime_error("Cannot write index cache");
    }
    // The data must be on disk before the rename, or a crash could leave the cache's name on an
    // incomplete file.
    if (fsync(file.get()) != 0 || !file.Close()) throw std::runtime_error("Cannot write index cache");
    if (context.cancelRequested.load()) {
      unlink(temporary.c_str());
      return CacheSave::kNotSaved;
    }
    // Looked at again: the walk and the write take long enough for the target to change.
    struct stat now{};
    if (lstat(cachePath.c_str(), &now) == 0 ? !S_ISREG(now.st_mode) : errno != ENOENT)
      throw std::runtime_error("Cannot replace index cache");
    // rename replaces the target in one step, so a reader opens either the old cache or the new
    // one.
    if (rename(temporary.c_str(), cachePath.c_str()) != 0) throw std::runtime_error("Cannot replace index cache");
    SyncFolder(parent);
    return CacheSave::kSaved;
  } catch (...) {
    if (created) unlink(temporary.c_str());
    return CacheSave::kFailed;
  }
}

}  // namespace seeker
