#pragma once
// A small PNG encoder (stored deflate blocks, filter None) and the naming of the files that
// screenshots and captures create.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

uint32_t Crc32(std::string_view bytes);
uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0);
uint32_t Adler32(const uint8_t* data, std::size_t size);
void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value);
void AppendChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data);

// Encodes `rgb` (rows top to bottom, 3 bytes a pixel). Copies the file bytes to `out` when
// given and writes `path` (created or truncated; a symbolic link there is refused) when it is
// not empty. True only when every byte was written and the file closed cleanly; with an empty
// path, true exactly when `out` was given. False without writing anything when the sizes
// don't match the buffer.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
              std::vector<uint8_t>* out = nullptr);

// "<prefix>-YYYYMMDD-HHMMSS" in local time, the stem of screenshot names.
std::string ScreenshotStem(const std::string& prefix);

// A new file opened for writing whose name nobody else holds.
struct CaptureFile {
  int fd = -1;  // -1 when no file could be created
  std::string path;
};

// The one naming routine of screenshots and captures. Creates `folder` with its parents
// (a failure shows up as the create failing), then creates folder/<stem>.png, or
// <stem>-2.png, <stem>-3.png ... when the name is taken, always exclusively and without
// following a link, so two captures in the same second or millisecond (in this process or
// another) never replace each other. The caller owns the descriptor.
CaptureFile CreateCaptureFile(const std::string& folder, const std::string& stem);

// Encodes the image into a file from CreateCaptureFile and returns its path; on any failure
// the partly written file is removed and the result is empty.
std::string SaveCapturePng(const std::string& folder, const std::string& stem, int width, int height,
                           const std::vector<uint8_t>& rgb);

// Reserves a screenshot name: creates the file for ScreenshotStem(prefix) through
// CreateCaptureFile (empty) and returns its path, or an empty string when that failed.
std::string MakeScreenshotPath(const std::string& folder, const std::string& prefix);

}  // namespace drelk
