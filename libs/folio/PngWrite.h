#pragma once
#include <cstdint>
#include <string>

namespace pdf {
// An 8-bit RGBA image (rows of width × 4 bytes) as PNG bytes; empty when encoding fails.
std::string EncodePng(const std::uint8_t* rgba, int width, int height);
}
