/*
 * Percent-encodes a local path byte by byte into a URI, and decodes a URI back with each
 * unsupported form refused through Check. Both directions apply the same lexical normalisation,
 * which resolves `.` and `..` without consulting the disk, so symbolic links stay as written.
 */
#include "code/clangd/FileUri.h"

#include <filesystem>

#include "code/clangd/LspFraming.h"

namespace drelk {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == ':' ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Normal(const std::filesystem::path& path) { return path.lexically_normal().generic_string(); }

}  // namespace

std::string PathToFileUri(const std::string& path) {
  const std::string absolute = Normal(std::filesystem::absolute(path));
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // The unsigned type matters: where char is signed, a byte of 0x80 or more would be negative and
  // index kHex out of range. A space (0x20) becomes `%20`; the bytes C3 A9 become `%C3%A9`.
  for (unsigned char c : absolute) {
    if (Unreserved(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::string FileUriToPath(const std::string& uri) {
  Check(uri.size() >= 7 && uri.compare(0, 7, "file://") == 0, "Only file URIs are supported");
  std::string decoded;
  for (std::size_t i = 7; i < uri.size(); ++i) {
    const char c = uri[i];
    Check(c != '#' && c != '?', "URI query/fragment is unsupported");
    if (c == '%') {
      Check(i + 2 < uri.size() && HexValue(uri[i + 1]) >= 0 && HexValue(uri[i + 2]) >= 0, "Invalid URI escape");
      decoded += static_cast<char>(HexValue(uri[i + 1]) * 16 + HexValue(uri[i + 2]));
      i += 2;
    } else {
      decoded += c;
    }
  }
  Check(!decoded.empty() && decoded.find('\0') == std::string::npos, "Invalid file URI");
  if (decoded.size() >= 10 && decoded.compare(0, 10, "localhost/") == 0) decoded.erase(0, 9);
  // Anything else before the path names a foreign host, which a local path cannot reach.
  Check(decoded[0] == '/', "File URI must be absolute");
  return Normal(decoded);
}

}  // namespace drelk
