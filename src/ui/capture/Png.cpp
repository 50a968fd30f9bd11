/*
 * Encodes RGB images as uncompressed PNG files and creates those files under names not yet taken.
 * WritePng puts a filter byte before every row, wraps the rows in a zlib stream of stored blocks
 * and packs that into chunks, with Crc32 guarding the chunks and Adler32 the stream.
 * SaveCapturePng encodes into memory before it asks CreateCaptureFile for a file, so an image
 * whose size doesn't match its buffer leaves nothing on disk.
 */
#include "ui/capture/Png.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/Paths.h"

namespace drelk {
namespace {

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // One step of the reflected CRC-32 polynomial per bit of n, so that Crc32 can take a whole
      // byte per lookup. t[1] becomes 0x77073096.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

constexpr std::size_t kStoredBlock = 65535;
// Far more than two captures of one second or millisecond will ever need; it only bounds the
// search when the folder is unusable in a way that EEXIST hides.
constexpr int kMaxNameAttempts = 10000;

// Writes everything and closes the descriptor; both must succeed for the file to count.
bool WriteAllAndClose(int fd, const std::vector<uint8_t>& bytes) {
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // The descriptor is closed even after a failed write. A late disk error may surface only here,
  // so it fails the file. EINTR doesn't, and close isn't repeated, because Linux has already
  // released the descriptor.
  if (::close(fd) != 0 && errno != EINTR) ok = false;
  return ok;
}

}  // namespace

// Inverting crc on entry undoes the inversion at the end, so an earlier result can be passed in to
// continue over more bytes. With crc 0 the register starts as all ones. Empty input returns crc
// unchanged.
uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc) {
  const auto& table = CrcTable();
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t Crc32(std::string_view bytes) {
  return Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

uint32_t Adler32(const uint8_t* data, std::size_t size) {
  uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Reducing after each byte keeps both sums below 65521, so each fits in 16 bits. The single
    // byte 97 gives a = 98 and b = 98, hence 0x00620062.
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b * 65536 + a;
}

void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void AppendChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  AppendBigEndian32(out, static_cast<uint32_t>(data.size()));
  // Kept as an offset because the inserts may reallocate out. The CRC covers the type and the data
  // but not the length before them.
  std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  AppendBigEndian32(out, Crc32(out.data() + typeAt, 4 + data.size()));
}

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
              std::vector<uint8_t>* out) {
  if (width <= 0 || height <= 0) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  if (rgb.size() != rowBytes * static_cast<std::size_t>(height)) return false;
  if (path.empty() && !out) return false;

  std::vector<uint8_t> filtered;
  filtered.reserve((rowBytes + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    filtered.push_back(0);
    auto row = rgb.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<std::size_t>(y));
    filtered.insert(filtered.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
  }

  std::vector<uint8_t> zlib;
  // Five header bytes per full block, plus 11: five for a last partial block, two for the zlib
  // header and four for the Adler-32. A 420x640 image has 807040 filtered bytes, which take 13
  // blocks and exactly 807111 bytes.
  zlib.reserve(filtered.size() + 5 * (filtered.size() / kStoredBlock) + 11);
  zlib.push_back(0x78);
  zlib.push_back(0x01);
  for (std::size_t at = 0; at < filtered.size(); at += kStoredBlock) {
    const std::size_t len = std::min(kStoredBlock, filtered.size() - at);
    const bool last = at + len == filtered.size();
    zlib.push_back(last ? 1 : 0);
    // The block length goes low byte first, unlike PNG's own numbers, and is followed by its
    // complement. A block of 20620 bytes writes 8C 50 73 AF.
    zlib.push_back(static_cast<uint8_t>(len & 0xFF));
    zlib.push_back(static_cast<uint8_t>(len >> 8));
    zlib.push_back(static_cast<uint8_t>(~len & 0xFF));
    zlib.push_back(static_cast<uint8_t>((~len >> 8) & 0xFF));
    zlib.insert(zlib.end(), filtered.begin() + static_cast<std::ptrdiff_t>(at),
                filtered.begin() + static_cast<std::ptrdiff_t>(at + len));
  }
  AppendBigEndian32(zlib, Adler32(filtered.data(), filtered.size()));

  std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<uint8_t> ihdr;
  AppendBigEndian32(ihdr, static_cast<uint32_t>(width));
  AppendBigEndian32(ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  AppendChunk(file, "IHDR", ihdr);
  AppendChunk(file, "IDAT", zlib);
  AppendChunk(file, "IEND", {});

  if (out) *out = file;
  if (path.empty()) return true;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  return WriteAllAndClose(fd, file);
}

std::string ScreenshotStem(const std::string& prefix) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[80];  // room for any int the fields could hold
  std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return prefix + stamp;
}

CaptureFile CreateCaptureFile(const std::string& folder, const std::string& stem) {
  platform::CreateFolders(folder, 0777);
  const std::filesystem::path base(folder);
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    const std::string name = n == 1 ? stem + ".png" : stem + "-" + std::to_string(n) + ".png";
    std::string path = (base / name).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return {fd, std::move(path)};
    // The step back cancels the loop's ++n, so an interrupted open retries the same name without
    // using up an attempt.
    if (errno == EINTR) {
      --n;
      continue;
    }
    // Only a taken name is worth another try; a missing folder or denied access would fail for the
    // next name too.
    if (errno != EEXIST) break;
  }
  return {};
}

std::string SaveCapturePng(const std::string& folder, const std::string& stem, int width, int height,
                           const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> bytes;
  if (!WritePng("", width, height, rgb, &bytes)) return {};
  CaptureFile file = CreateCaptureFile(folder, stem);
  if (file.fd < 0) return {};
  if (!WriteAllAndClose(file.fd, bytes)) {
    ::unlink(file.path.c_str());
    return {};
  }
  return file.path;
}

std::string MakeScreenshotPath(const std::string& folder, const std::string& prefix) {
  CaptureFile file = CreateCaptureFile(folder, ScreenshotStem(prefix));
  if (file.fd < 0) return {};
  ::close(file.fd);
  return file.path;
}

}  // namespace drelk
