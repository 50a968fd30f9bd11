#pragma once
// Reading a font file whole, the one way the font code takes font bytes from disk.
#include <cstddef>
#include <string>
#include <vector>

namespace drelk {

constexpr std::size_t kMaxFontFileBytes = 128u * 1024u * 1024u;

// The file's bytes when it is a regular file of 1 byte to kMaxFontFileBytes that reads
// completely; false otherwise (nothing is reported).
bool ReadFontFile(const std::string& path, std::vector<unsigned char>& bytes);

}  // namespace drelk
