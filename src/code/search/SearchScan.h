#pragma once
// Byte-level pieces of the workspace text search: finding a literal (exact or with ASCII
// letters folded) and telling cheaply whether file bytes are plain UTF-8, so that most files
// are ruled out on their raw bytes without decoding, copying or hashing them.
#include <cstddef>
#include <string_view>

namespace drelk {

// Offset of the first occurrence of `needle` in `haystack` at or after `from`, or npos.
// Without `caseSensitive` the needle must already be lowercase ASCII-wise; the haystack is
// compared with its ASCII letters folded, so offsets are those of the original bytes.
std::size_t FindLiteral(std::string_view haystack, std::string_view needle, bool caseSensitive,
                        std::size_t from = 0);

// Strict UTF-8 (as the decoder accepts it), checked 32 bytes at a time while the bytes are ASCII.
bool IsStrictUtf8Fast(std::string_view bytes);

}  // namespace drelk
