/*
 * Checks path text and derives index keys by working on the text alone, so neither the target nor
 * the base folder has to exist.
 */
#include "code/PathForms.h"

#include <filesystem>
#include <system_error>

#include "platform/Utf8.h"

namespace drelk {
namespace {

void RequireUtf8(const std::string& text) {
  if (!platform::IsValidUtf8(text)) {
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "path is not valid UTF-8");
  }
}

}  // namespace

bool IsSafeRelativePath(const std::string& text) {
  RequireUtf8(text);
  if (text.empty() || text.front() == '/') return false;
  size_t start = 0;
  // The bound includes the size itself, so the empty component after a trailing slash is visited
  // too. "a/.." yields "a", then "..", and is refused.
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    const std::string_view part(text.data() + start, slash - start);
    if (part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::string RelativePathKey(const std::string& base, const std::string& target) {
  RequireUtf8(base);
  RequireUtf8(target);
  const std::filesystem::path normal = std::filesystem::path(target).lexically_normal();
  const std::string relative = normal.lexically_relative(std::filesystem::path(base)).string();
  // With base /w, the target /w/a/../b.c gives b.c. /x/c gives ../x/c and /w itself gives ".", so
  // both fall back to the normalised path.
  if (!relative.empty() && IsSafeRelativePath(relative)) return relative;
  return normal.string();
}

}  // namespace drelk
