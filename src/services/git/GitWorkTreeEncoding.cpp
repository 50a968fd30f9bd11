#include "services/git/GitWorkTreeEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include <git2/sys/errors.h>

namespace drelk {
namespace {

// The attribute's value, by the work tree's attributes then the index's; empty for none.
std::string EncodingOf(git_repository* repository, const char* path) {
  const char* value = nullptr;
  if (git_attr_get(&value, repository, GIT_ATTR_CHECK_FILE_THEN_INDEX, path, "working-tree-encoding") < 0) {
    git_error_clear();
    return {};
  }
  return git_attr_value(value) == GIT_ATTR_VALUE_STRING ? std::string(value) : std::string();
}

// False when the encoding is unknown here or the bytes are not text in it.
bool ToUtf8(const std::string& encoding, const std::string& bytes, std::string& text) {
  iconv_t converter = iconv_open("UTF-8", encoding.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  text.assign(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* out = text.data();
  std::size_t outLeft = text.size();
  bool whole = true;
  while (inLeft > 0 && whole) {
    if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) {
        const std::size_t used = text.size() - outLeft;
        text.resize(text.size() * 2);
        out = text.data() + used;
        outLeft = text.size() - used;
      } else {
        whole = false;
      }
    }
  }
  iconv_close(converter);
  if (whole) text.resize(text.size() - outLeft);
  return whole;
}

}  // namespace

bool UnchangedThroughEncoding(git_index* index, const char* path) {
  git_repository* repository = index && path ? git_index_owner(index) : nullptr;
  const char* workdir = repository ? git_repository_workdir(repository) : nullptr;
  if (!workdir) return false;
  const git_index_entry* entry = git_index_get_bypath(index, path, 0);
  if (!entry || (entry->mode != GIT_FILEMODE_BLOB && entry->mode != GIT_FILEMODE_BLOB_EXECUTABLE)) return false;
  const std::string encoding = EncodingOf(repository, path);
  if (encoding.empty()) return false;
  std::ifstream in(std::string(workdir) + path, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  std::string text;
  if (!ToUtf8(encoding, bytes, text)) return false;
  git_oid id;
  if (git_odb_hash(&id, text.data(), text.size(), GIT_OBJECT_BLOB) < 0) {
    git_error_clear();
    return false;
  }
  return git_oid_equal(&id, &entry->id) != 0;
}

}  // namespace drelk
