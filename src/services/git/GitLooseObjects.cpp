#include "services/git/GitLooseObjects.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <git2/sys/errors.h>
#include <git2/sys/odb_backend.h>
#include <zlib.h>

#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitRequestChecks.h"

namespace drelk {
namespace {

constexpr std::size_t kHeaderBytes = 64;  // "commit 18446744073709551615\0" fits with room

enum class Outcome { kMissing, kUnreadable, kCorrupt, kWhole };

std::string ObjectFolder(git_repository* repository) {
  git_buf buffer = GIT_BUF_INIT;
  const int rc = git_repository_item_path(&buffer, repository, GIT_REPOSITORY_ITEM_OBJECTS);
  std::string folder = rc == 0 && buffer.ptr ? std::string(buffer.ptr, buffer.size) : std::string();
  git_buf_dispose(&buffer);
  CheckGit(rc);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string CorruptMessage(const std::string& hex, const std::string& path) {
  return "loose object " + hex + " (stored in " + path + ") is corrupt";
}

// The whole file through one descriptor; a file that cannot be opened for another reason than
// its absence is left to the library, which reports that reason.
Outcome ReadFile(const std::string& path, std::string& bytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Outcome::kMissing : Outcome::kUnreadable;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Outcome::kUnreadable;
  }
  bytes.clear();
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return Outcome::kUnreadable;
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return Outcome::kWhole;
}

bool ParseHeader(const unsigned char* data, std::size_t length, git_object_t& type, std::size_t& size,
                 std::size_t& headerLength) {
  const void* nul = std::memchr(data, '\0', length);
  if (!nul) return false;
  const std::string header(reinterpret_cast<const char*>(data), static_cast<const unsigned char*>(nul) - data);
  const std::size_t space = header.find(' ');
  if (space == std::string::npos || space + 1 >= header.size()) return false;
  type = git_object_string2type(header.substr(0, space).c_str());
  if (type != GIT_OBJECT_BLOB && type != GIT_OBJECT_TREE && type != GIT_OBJECT_COMMIT && type != GIT_OBJECT_TAG)
    return false;
  std::size_t value = 0;
  for (std::size_t i = space + 1; i < header.size(); ++i) {
    const char c = header[i];
    if (c < '0' || c > '9') return false;
    if (value > (SIZE_MAX - 10) / 10) return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  size = value;
  headerLength = header.size() + 1;
  return true;
}

// Inflates `compressed` as one loose object. Every step of the loop either consumes input or
// produces output, else the stream is damaged: a truncated file ends the read instead of
// spinning. `allocate` gives the body's buffer (size + 1 bytes, NUL-terminated as the library
// keeps object data); null to check the object only.
template <typename Allocate>
bool InflateObject(const std::string& compressed, git_object_t& type, std::size_t& size, Allocate allocate,
                   char** body) {
  const auto* input = reinterpret_cast<const unsigned char*>(compressed.data());
  // A zlib stream: deflate method, a window the format allows and a header checksum.
  if (compressed.size() < 2 || (input[0] & 0x8F) != 0x08 || ((input[0] << 8) | input[1]) % 31 != 0) return false;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw std::runtime_error("Cannot start inflating a Git object");
  struct End {
    z_stream& stream;
    ~End() { inflateEnd(&stream); }
  } end{stream};
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), UINT32_MAX));

  // The header, then whatever of the body came with it.
  unsigned char head[kHeaderBytes];
  stream.next_out = head;
  stream.avail_out = sizeof head;
  int rc = Z_OK;
  while (stream.avail_out > 0 && rc != Z_STREAM_END && !std::memchr(head, '\0', sizeof head - stream.avail_out)) {
    const uInt before = stream.avail_in, room = stream.avail_out;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return false;
    if (stream.avail_in == before && stream.avail_out == room) return false;
  }
  const std::size_t produced = sizeof head - stream.avail_out;
  std::size_t headerLength = 0;
  if (!ParseHeader(head, produced, type, size, headerLength)) return false;
  const std::size_t early = produced - headerLength;
  if (early > size) return false;

  char* out = nullptr;
  std::string scratch;
  if (body) {
    out = allocate(size + 1);
    if (!out) throw std::runtime_error("Out of memory reading a Git object");
    *body = out;
  } else {
    scratch.resize(std::min<std::size_t>(size, 1 << 20) + 1);
  }
  std::size_t written = 0;
  const auto place = [&](const unsigned char* from, std::size_t count) {
    if (out) std::memcpy(out + written, from, count);
    written += count;
  };
  place(head + headerLength, early);

  // The body: exactly `size` bytes, then the end of the stream and of the file.
  while (rc != Z_STREAM_END) {
    unsigned char extra[64];
    const bool full = written >= size;
    if (full) {
      stream.next_out = extra;  // anything here is more than the header said
      stream.avail_out = sizeof extra;
    } else if (out) {
      stream.next_out = reinterpret_cast<Bytef*>(out + written);
      stream.avail_out = static_cast<uInt>(std::min<std::size_t>(size - written, UINT32_MAX));
    } else {
      stream.next_out = reinterpret_cast<Bytef*>(scratch.data());
      stream.avail_out = static_cast<uInt>(std::min(size - written, scratch.size()));
    }
    const uInt before = stream.avail_in, room = stream.avail_out;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return false;
    const std::size_t made = room - stream.avail_out;
    if (full && made > 0) return false;
    if (!full) written += made;
    if (rc != Z_STREAM_END && stream.avail_in == before && made == 0) return false;
  }
  if (written != size || stream.avail_in != 0 || stream.total_in != compressed.size()) return false;
  if (out) out[size] = '\0';
  return true;
}

struct BoundedLooseBackend {
  git_odb_backend parent;  // first: the library hands this pointer back
  std::string folder;
};

// The outcome for the object at `path`; with `backend`, its data is handed over in the
// library's buffer.
Outcome ReadLooseObject(const std::string& path, git_object_t& type, std::size_t& size, git_odb_backend* backend,
                        void** data) {
  std::string compressed;
  const Outcome read = ReadFile(path, compressed);
  if (read != Outcome::kWhole) return read;
  char* body = nullptr;
  const auto allocate = [backend](std::size_t length) {
    return static_cast<char*>(git_odb_backend_data_alloc(backend, length));
  };
  bool whole = false;
  try {
    whole = InflateObject(compressed, type, size, allocate, backend ? &body : nullptr);
  } catch (...) {
    if (body) git_odb_backend_data_free(backend, body);
    throw;
  }
  if (!whole) {
    if (body) git_odb_backend_data_free(backend, body);
    return Outcome::kCorrupt;
  }
  if (data) *data = body;
  return Outcome::kWhole;
}

std::string LoosePath(const std::string& folder, const std::string& hex) {
  return folder + hex.substr(0, 2) + "/" + hex.substr(2);
}

int ReportCorrupt(const std::string& hex, const std::string& path) {
  git_error_set_str(GIT_ERROR_ODB, CorruptMessage(hex, path).c_str());
  return GIT_ERROR;
}

int BackendRead(void** data, std::size_t* length, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
  auto* self = reinterpret_cast<BoundedLooseBackend*>(backend);
  try {
    const std::string hex = ObjectIdText(*id);
    const std::string path = LoosePath(self->folder, hex);
    std::size_t size = 0;
    switch (ReadLooseObject(path, *type, size, backend, data)) {
      case Outcome::kMissing: return GIT_ENOTFOUND;
      case Outcome::kUnreadable: return GIT_PASSTHROUGH;
      case Outcome::kCorrupt: return ReportCorrupt(hex, path);
      case Outcome::kWhole: break;
    }
    *length = size;
    return 0;
  } catch (const std::exception& error) {
    git_error_set_str(GIT_ERROR_ODB, error.what());
    return GIT_ERROR;
  }
}

// An abbreviated name: each loose file it matches is checked, and the library's readers then
// find the object (a damaged one ends the look-up here, before the library's reader meets it).
int BackendReadPrefix(git_oid*, void**, std::size_t*, git_object_t*, git_odb_backend* backend, const git_oid* prefix,
                      std::size_t length) {
  auto* self = reinterpret_cast<BoundedLooseBackend*>(backend);
  try {
    const std::string wanted = ObjectIdText(*prefix).substr(0, length);
    if (wanted.size() < 2) return GIT_PASSTHROUGH;
    const std::string subfolder = self->folder + wanted.substr(0, 2) + "/";
    DIR* listing = ::opendir(subfolder.c_str());
    if (!listing) return GIT_PASSTHROUGH;
    int result = GIT_PASSTHROUGH;
    while (const dirent* item = ::readdir(listing)) {
      const std::string name = item->d_name;
      if (name.size() + 2 != GIT_OID_SHA1_HEXSIZE || name.compare(0, wanted.size() - 2, wanted, 2) != 0) continue;
      git_object_t type{};
      std::size_t size = 0;
      if (ReadLooseObject(subfolder + name, type, size, nullptr, nullptr) == Outcome::kCorrupt) {
        result = ReportCorrupt(wanted.substr(0, 2) + name, subfolder + name);
        break;
      }
    }
    ::closedir(listing);
    return result;
  } catch (const std::exception& error) {
    git_error_set_str(GIT_ERROR_ODB, error.what());
    return GIT_ERROR;
  }
}

void BackendFree(git_odb_backend* backend) { delete reinterpret_cast<BoundedLooseBackend*>(backend); }

}  // namespace

void GuardLooseObjectReads(git_repository* repository) {
  git_odb* raw = nullptr;
  CheckGit(git_repository_odb(&raw, repository));
  GitPtr<git_odb, git_odb_free> odb(raw);
  auto* backend = new BoundedLooseBackend();
  CheckGit(git_odb_init_backend(&backend->parent, GIT_ODB_BACKEND_VERSION));
  backend->folder = ObjectFolder(repository);
  backend->parent.read = BackendRead;
  backend->parent.read_prefix = BackendReadPrefix;
  backend->parent.free = BackendFree;
  // The packs' reader has priority 2 and the library's loose reader 1: at 2, added after the
  // packs, this one comes between them, so a packed object costs no extra look at the disk
  // until the packs have missed it.
  const int rc = git_odb_add_backend(raw, &backend->parent, 2);
  if (rc < 0) delete backend;
  CheckGit(rc);
}

void RequireIntactLooseObject(git_repository* repository, const git_oid& id) {
  const std::string hex = ObjectIdText(id);
  const std::string path = LoosePath(ObjectFolder(repository), hex);
  git_object_t type{};
  std::size_t size = 0;
  if (ReadLooseObject(path, type, size, nullptr, nullptr) == Outcome::kCorrupt)
    throw std::runtime_error(CorruptMessage(hex, path));
}

int CheckTargetObjectOnNotify(git_repository* repository, const git_diff_file* target) {
  if (!repository || !target || git_oid_is_zero(&target->id) || target->mode == GIT_FILEMODE_COMMIT) return 0;
  try {
    RequireIntactLooseObject(repository, target->id);
    return 0;
  } catch (const std::exception& error) {
    git_error_set_str(GIT_ERROR_ODB, error.what());
    return GIT_ERROR;
  }
}

}  // namespace drelk
