/*
 * Tells whether a file with a working-tree encoding still holds the text of its index entry, by
 * converting it to UTF-8, hashing the result as a blob and comparing the ids.
 * UnchangedThroughEncoding takes the file's stat data first and asks EncodingVerdicts for an
 * answer made from the same data; only without one does it read, convert and hash. False means
 * either a real difference or that no comparison could be made.
 */
#include "services/git/GitWorkTreeEncoding.h"

#include <iconv.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include <git2/sys/errors.h>

namespace drelk {
namespace {

// Atomic because the scan's threads may count at the same time.
std::atomic<std::size_t> encodedFileHashes{0};

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFileAndEntry(const EncodingVerdicts::Verdict& a, const EncodingVerdicts::Verdict& b) {
  // The change time is compared too, since a rewrite of equal size whose modification time was set
  // back still moves it.
  return git_oid_equal(&a.entry, &b.entry) && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

// The attribute's value, by the work tree's attributes then the index's; empty for none.
std::string EncodingOf(git_repository* repository, const char* path) {
  const char* value = nullptr;
  if (git_attr_get(&value, repository, GIT_ATTR_CHECK_FILE_THEN_INDEX, path, "working-tree-encoding") < 0) {
    git_error_clear();
    return {};
  }
  // An attribute that is merely set or unset has no string value and counts as no encoding.
  return git_attr_value(value) == GIT_ATTR_VALUE_STRING ? std::string(value) : std::string();
}

// False when the encoding is unknown here or the bytes are not text in it.
bool ToUtf8(const std::string& encoding, const std::string& bytes, std::string& text) {
  iconv_t converter = iconv_open("UTF-8", encoding.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  // A first guess, 216 bytes for an input of 100; the loop doubles it when the output does not
  // fit.
  text.assign(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* out = text.data();
  std::size_t outLeft = text.size();
  bool whole = true;
  while (inLeft > 0 && whole) {
    if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) {
        // Resizing may move the buffer, so the output position is rebuilt from the bytes already
        // written. iconv has advanced the input as well, and the next round goes on where this one
        // stopped.
        const std::size_t used = text.size() - outLeft;
        text.resize(text.size() * 2);
        out = text.data() + used;
        outLeft = text.size() - used;
      } else {
        // An invalid sequence, or a character cut off at the end of the file, rejects the whole
        // text.
        whole = false;
      }
    }
  }
  iconv_close(converter);
  if (whole) text.resize(text.size() - outLeft);
  return whole;
}

}  // namespace

bool EncodingVerdicts::Find(const std::string& path, const Verdict& now, bool& unchanged) {
  std::lock_guard guard(mutex_);
  const auto at = verdicts_.find(path);
  if (at == verdicts_.end() || !SameFileAndEntry(at->second, now)) return false;
  unchanged = at->second.unchanged;
  return true;
}

void EncodingVerdicts::Keep(const std::string& path, const Verdict& verdict) {
  std::lock_guard guard(mutex_);
  verdicts_[path] = verdict;
}

bool UnchangedThroughEncoding(git_index* index, const char* path, EncodingVerdicts* verdicts) {
  git_repository* repository = index && path ? git_index_owner(index) : nullptr;
  const char* workdir = repository ? git_repository_workdir(repository) : nullptr;
  if (!workdir) return false;
  const git_index_entry* entry = git_index_get_bypath(index, path, 0);
  if (!entry || (entry->mode != GIT_FILEMODE_BLOB && entry->mode != GIT_FILEMODE_BLOB_EXECUTABLE)) return false;
  const std::string encoding = EncodingOf(repository, path);
  if (encoding.empty()) return false;
  const std::string file = std::string(workdir) + path;
  // Stat data taken before the read: a file written during it differs from them next time.
  EncodingVerdicts::Verdict verdict;
  struct stat info {};
  // Without a cache or stat data nothing is looked up or kept, but the file is still compared.
  const bool stamped = verdicts && ::stat(file.c_str(), &info) == 0;
  if (stamped) {
    // The entry's id is part of the key, so staging other content makes a kept answer void.
    verdict = {entry->id, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, false};
    bool unchanged = false;
    if (verdicts->Find(path, verdict, unchanged)) return unchanged;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  std::string text;
  if (!ToUtf8(encoding, bytes, text)) return false;
  git_oid id;
  ++encodedFileHashes;
  if (git_odb_hash(&id, text.data(), text.size(), GIT_OBJECT_BLOB) < 0) {
    git_error_clear();
    return false;
  }
  verdict.unchanged = git_oid_equal(&id, &entry->id) != 0;
  // Only a finished comparison is kept; after a failed read, conversion or hash the next call
  // tries again.
  if (stamped) verdicts->Keep(path, verdict);
  return verdict.unchanged;
}

namespace git::testing {
std::size_t EncodedFileHashesForTesting() { return encodedFileHashes.load(); }
}  // namespace git::testing

}  // namespace drelk
