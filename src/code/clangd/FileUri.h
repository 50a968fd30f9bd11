#pragma once
// Local paths and clangd's `file` URIs, both ways: absolute, lexically normal paths with `/`,
// so a path that went out and came back compares equal byte for byte. POSIX rules: a path is
// absolute when it starts with `/`. Failures throw std::runtime_error.
#include <string>

namespace drelk {

std::string PathToFileUri(const std::string& path);
std::string FileUriToPath(const std::string& uri);

}  // namespace drelk
