/*
 * Maps font files into memory and keeps one mapping per path. MapFontFile looks in the registry,
 * has OpenFontFile check the file, maps it and records it; failures go through ReportOnce, which
 * logs just the first reason for a path. CurrentFontFileUse matches the same registry against the
 * kernel's list of mappings.
 */
#include "ui/fonts/FontFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "base/Logger.h"

namespace drelk {
namespace {

std::map<std::string, std::shared_ptr<const MappedFontFile>>& Mapped() {
  static std::map<std::string, std::shared_ptr<const MappedFontFile>> files;
  return files;
}

void ReportOnce(const std::string& path, const std::string& reason) {
  static std::set<std::string> reported;
  if (reported.insert(path).second) LogWarn("[fonts] skipped " + path + ": " + reason);
}

// Opens a regular font-sized file; the reason why not otherwise. O_NONBLOCK: a FIFO named
// like a font must not hang the start-up.
int OpenFontFile(const std::string& path, std::size_t& size, std::string& reason) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "not a regular file";
  } else if (st.st_size < 1 || static_cast<std::size_t>(st.st_size) > kMaxFontFileBytes) {
    reason = st.st_size < 1 ? "empty file" : "larger than 128 MiB";
  } else {
    size = static_cast<std::size_t>(st.st_size);
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

MappedFontFile::MappedFontFile(std::string path, const unsigned char* data, std::size_t size)
    : path_(std::move(path)), data_(data), size_(size) {}

// The private constructor leaves MapFontFile as the source of these objects, so data_ and size_
// are what mmap was given and returned.
MappedFontFile::~MappedFontFile() { ::munmap(const_cast<unsigned char*>(data_), size_); }

std::shared_ptr<const MappedFontFile> MapFontFile(const std::string& path) {
  auto& files = Mapped();
  if (auto it = files.find(path); it != files.end()) return it->second;
  std::size_t size = 0;
  std::string reason;
  const int fd = OpenFontFile(path, size, reason);
  if (fd < 0) {
    ReportOnce(path, reason);
    return nullptr;
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // Saved before close, which may overwrite errno. The mapping outlives the descriptor.
  const int mapError = errno;
  ::close(fd);
  if (data == MAP_FAILED) {
    ReportOnce(path, std::strerror(mapError));
    return nullptr;
  }
  // std::make_shared could not reach the private constructor. The registry's own reference then
  // keeps the bytes at one address, which the font loader relies on when it uses that address as a
  // key.
  std::shared_ptr<const MappedFontFile> file(new MappedFontFile(path, static_cast<const unsigned char*>(data), size));
  files.emplace(path, file);
  return file;
}

void ReportSkippedFontFile(const std::string& path, const std::string& reason) { ReportOnce(path, reason); }

void ReportUnreadableFontFile(const std::string& path) { ReportOnce(path, "not a font file FreeType can open"); }

FontFileUse CurrentFontFileUse() {
  FontFileUse use;
  std::map<uintptr_t, uint64_t> starts;  // mapping start -> size
  for (const auto& [path, file] : Mapped()) {
    ++use.files;
    use.mappedBytes += file->size();
    starts[reinterpret_cast<uintptr_t>(file->data())] = file->size();
  }
  // The kernel's own count of the pages of each mapping that this process has touched.
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool ours = false;
  while (std::getline(smaps, line)) {
    // A mapping's heading looks like "7f12a000-7f13b000 r--p ...", with the dash before any colon.
    // The first-character test alone would not do: field names such as "AnonHugePages:" also begin
    // with a hex digit.
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(':') > line.find('-')) {
      ours = starts.count(std::stoull(line.substr(0, line.find('-')), nullptr, 16)) != 0;
    } else if (ours && line.rfind("Rss:", 0) == 0) {
      // The field is in kB: "Rss: 120 kB" adds 122880 bytes.
      use.residentBytes += std::stoull(line.substr(4)) * 1024;
      ours = false;
    }
  }
  return use;
}

}  // namespace drelk
