#pragma once
// How the font code takes font bytes from disk: a read-only mapping of the whole file,
// shared by everyone who asks for the same path, so that only the pages a face actually
// touches are read (a CJK collection is tens of megabytes, of which a frame needs little).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace drelk {

constexpr std::size_t kMaxFontFileBytes = 128u * 1024u * 1024u;

class MappedFontFile {
 public:
  ~MappedFontFile();
  MappedFontFile(const MappedFontFile&) = delete;
  MappedFontFile& operator=(const MappedFontFile&) = delete;

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  friend std::shared_ptr<const MappedFontFile> MapFontFile(const std::string& path);
  MappedFontFile(std::string path, const unsigned char* data, std::size_t size);
  std::string path_;
  const unsigned char* data_;
  std::size_t size_;
};

// The mapping of a regular file of 1 byte to kMaxFontFileBytes, kept for the process and
// shared per path. A file that cannot be mapped gives null and is reported once per path
// ("[fonts] skipped PATH: reason"); a later call tries again.
std::shared_ptr<const MappedFontFile> MapFontFile(const std::string& path);

// Reports, once per path, that a font file is skipped and why.
void ReportSkippedFontFile(const std::string& path, const std::string& reason);
// The same for a mapped file that is not a font FreeType can open.
void ReportUnreadableFontFile(const std::string& path);

// What the process holds of font files: how many are mapped, their bytes, and the bytes
// of them that are resident in this process (the pages faces have touched).
struct FontFileUse {
  std::size_t files = 0;
  uint64_t mappedBytes = 0;
  uint64_t residentBytes = 0;
};
FontFileUse CurrentFontFileUse();

}  // namespace drelk
