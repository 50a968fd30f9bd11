/*
 * Derives the program's folders from the environment and /proc, tidies path spelling and creates
 * folders. CreateFolders walks a path from its root and hands each part to MakeFolderAt, which
 * adds the ignore file when the new folder is the state folder.
 */
#include "platform/Paths.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace drelk::platform {
namespace {

std::filesystem::path FromEnvOrHome(const char* var, const char* homeSuffix, const char* fallback) {
  // A relative or empty value counts as unset: XDG_CONFIG_HOME=conf with HOME=/h gives
  // /h/.config/drelk.
  if (const char* v = std::getenv(var); v && *v && v[0] == '/') return std::filesystem::path(v) / "drelk";
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / homeSuffix / "drelk";
  return std::filesystem::path(".") / fallback;
}

constexpr const char* kStateFolderName = ".drelk";

bool IsStateFolderName(const char* name) {
  // CreateFolders passes whole paths, so only the last part is compared: "/w/.drelk" matches,
  // "/w/.drelk/x" does not.
  const char* slash = std::strrchr(name, '/');
  return std::strcmp(slash ? slash + 1 : name, kStateFolderName) == 0;
}

// Best effort: without the ignore file the folder still works, it is only listed by git.
void WriteIgnoreEverything(int dir, const char* name) {
  const int folder = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  // O_EXCL leaves a file that is already there untouched, and opening relative to `folder` keeps
  // the write in the folder just opened.
  const int fd = ::openat(folder, ".gitignore", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    static constexpr char kText[] = "*\n";
    ssize_t n;
    do n = ::write(fd, kText, sizeof kText - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
  }
  ::close(folder);
}

}  // namespace

int MakeFolderAt(int dir, const char* name, unsigned mode) {
  if (::mkdirat(dir, name, static_cast<mode_t>(mode)) != 0) return -1;
  if (IsStateFolderName(name)) {
    // mkdirat has succeeded by now, so errno is put back to hide whatever the ignore file's calls
    // did to it.
    const int saved = errno;
    WriteIgnoreEverything(dir, name);
    errno = saved;
  }
  return 0;
}

std::filesystem::path ConfigFolder() { return FromEnvOrHome("XDG_CONFIG_HOME", ".config", "drelk"); }

std::filesystem::path DataFolder() { return FromEnvOrHome("XDG_DATA_HOME", ".local/share", "drelk-data"); }

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long target without an error, so a completely filled buffer may be a cut one
    // and is doubled: 4096, 8192, 16384, 32768, then the result is empty.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string ProgramFolder() {
  std::string exe = ExecutablePath();
  if (exe.empty()) return ".";
  return std::filesystem::path(exe).parent_path().string();
}

std::filesystem::path NormalizePath(const std::filesystem::path& path, const std::filesystem::path& base) {
  std::filesystem::path p = path.is_absolute() ? path : base / path;
  p = p.lexically_normal();
  // lexically_normal turns "/w/." into "/w/", so the slash is dropped here; the size test keeps
  // "/" itself.
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return std::filesystem::path(s);
}

bool CreateFolders(const std::filesystem::path& path, unsigned mode) {
  if (path.empty()) return true;
  std::filesystem::path current;
  for (const auto& part : path) {
    current /= part;
    if (part == "/" || part.empty()) continue;
    // EEXIST also comes back for a plain file of that name, which is why the stat below decides
    // whether the whole path is a folder.
    if (MakeFolderAt(AT_FDCWD, current.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace drelk::platform
