#pragma once
// A small PNG encoder (stored deflate blocks, filter None) and screenshot naming.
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

// Encodes `rgb` (rows top to bottom, 3 bytes a pixel). Writes `path` when it is not empty and
// copies the file bytes to `out` when given. False when the sizes don't match the buffer.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
              std::vector<uint8_t>* out = nullptr);

// folder / "<prefix>-YYYYMMDD-HHMMSS.png" in local time; creates the folder (failures ignored).
std::string MakeScreenshotPath(const std::string& folder, const std::string& prefix);

}  // namespace drelk
