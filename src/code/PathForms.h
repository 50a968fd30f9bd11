#pragma once
// The one textual form in which the workspace index names a file (its key): UTF-8, '/'
// between components, letter case as written; the components below the root for a file
// inside it, the lexically normal path itself for any other. A backslash is an ordinary
// name byte here, as the file system reports it.
#include <string>

namespace drelk {

// True for a non-empty relative text without a "." or ".." component, which therefore
// stays below whatever folder it is joined to. Throws std::system_error on invalid UTF-8.
bool IsSafeRelativePath(const std::string& text);

// The key of `target` against the folder `base` (used as given, not normalised): relative
// exactly when the normalised target lies strictly below `base`, else the normalised target.
// Throws std::system_error on invalid UTF-8 in either argument.
std::string RelativePathKey(const std::string& base, const std::string& target);

}  // namespace drelk
