#pragma once
// Files with a working-tree encoding: git stores them in UTF-8 and writes them in the
// attribute's encoding, which libgit2 does not know, so a file whose stat data changed (a
// touch, a save of the same text) hashes unlike its entry although its text did not change.
// Compared through the encoding, such a file is no change.
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

#include <git2.h>

namespace drelk {

// The answers of one request, so that a file its threaded scan converted and hashed is not
// converted and hashed again by the request's own comparison. An answer holds while the file's
// stat data and the index entry it was compared with are the same. Shared by the scan's threads.
class EncodingVerdicts {
 public:
  struct Verdict {
    git_oid entry{};
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    bool unchanged = false;
  };
  // The kept answer for `path` made of the same file and entry as `now`, if any.
  bool Find(const std::string& path, const Verdict& now, bool& unchanged);
  void Keep(const std::string& path, const Verdict& verdict);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Verdict> verdicts_;
};

// True when the path has a working-tree encoding and its work-tree file, converted from that
// encoding to UTF-8, is the index's stage-0 entry of it byte for byte. With `verdicts`, an
// answer kept there for the same file is reused and a new one kept.
bool UnchangedThroughEncoding(git_index* index, const char* path, EncodingVerdicts* verdicts = nullptr);

namespace git::testing {
// How many encoded files were converted and hashed in this process.
std::size_t EncodedFileHashesForTesting();
}  // namespace git::testing

}  // namespace drelk
