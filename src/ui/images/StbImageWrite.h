#pragma once
#include <cstdint>
#include <string>

namespace drelk {

// The image writer library's in-memory encoders for 4-component rows; empty on failure.
// `pngLevel` is the writer's global PNG compression level: the caller serialises calls.
std::string StbEncode(const std::string& format, int width, int height, const uint8_t* rgba, int jpegQuality,
                      int pngLevel);

}  // namespace drelk
