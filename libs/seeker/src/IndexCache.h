#pragma once
// The index cache file: "system-search-v1", the folder, three counters and every entry's path
// and kind, integers as u32 little-endian and strings with a u32 length before them.
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "Index.h"
#include "SearchContext.h"

namespace seeker {

inline constexpr const char* kCacheMagic = "system-search-v1";

// True when the file was loaded and installed as the context's index; any damage, another
// folder or a cancel gives false without a message.
bool ReadIndexCache(SearchContext& context, const std::string& folder, const std::string& cachePath);
enum class CacheSave { kSaved, kNotSaved, kFailed };
// Saves `index` through a new temporary file beside the target, which must be absent or a
// regular file. kNotSaved: no cache path, or cancelled. A failed save never changes the
// build's outcome; only a cache path that is no UTF-8 throws.
CacheSave WriteIndexCache(SearchContext& context, Index& index, const std::string& folder,
                          const std::string& cachePath);

// Creates the temporary file of a save: a new file only, never through a link, readable by
// its owner only. A descriptor, or -1.
int CreateCacheFile(const std::string& path);

// The field codecs. The readers throw std::runtime_error ("Invalid index path" for a string
// longer than the path limit, "Invalid index text" for one cut short or holding a zero byte,
// "Truncated index" for a u32 cut short).
std::string ReadLengthPrefixedString(std::istream& in);
uint32_t ReadU32LittleEndian(std::istream& in);
void WriteLengthPrefixedString(std::ostream& out, const std::string& text);
void WriteU32LittleEndian(std::ostream& out, uint32_t value);

}  // namespace seeker
