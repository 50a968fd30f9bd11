#include "ui/fonts/FontFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace drelk {

bool ReadFontFile(const std::string& path, std::vector<unsigned char>& bytes) {
  bytes.clear();
  // O_NONBLOCK: a FIFO named like a font must not hang the start-up.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1 &&
            static_cast<std::size_t>(st.st_size) <= kMaxFontFileBytes;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    ok = done == bytes.size();
  }
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

}  // namespace drelk
