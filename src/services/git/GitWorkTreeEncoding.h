#pragma once
// Files with a working-tree encoding: git stores them in UTF-8 and writes them in the
// attribute's encoding, which libgit2 does not know, so a file whose stat data changed (a
// touch, a save of the same text) hashes unlike its entry although its text did not change.
// Compared through the encoding, such a file is no change.
#include <git2.h>

namespace drelk {

// True when the path has a working-tree encoding and its work-tree file, converted from that
// encoding to UTF-8, is the index's stage-0 entry of it byte for byte.
bool UnchangedThroughEncoding(git_index* index, const char* path);

}  // namespace drelk
