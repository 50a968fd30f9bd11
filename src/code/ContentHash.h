#pragma once
#include <string>
#include <string_view>

namespace drelk {

// FNV-1a 64 of the bytes as 16 lowercase hexadecimal digits: how the index and the searches
// tell whether a file still holds the text they saw.
std::string ContentHashHex(std::string_view bytes);

}  // namespace drelk
