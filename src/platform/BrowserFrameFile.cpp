/*
 * Passes BGRA frames through one mapped file of fixed size. FrameTransport opens or creates the
 * file, maps it and owns both descriptor and view. WriteFrame and CopyFrame share the layout of
 * magic, sequence, size and pixels, and each holds a lock on the file while it touches them. The
 * sequence number tells a reader whether it already has the frame.
 */
#include "platform/BrowserFrameFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace drelk::platform {
namespace {

// Little-endian fields, read and written byte by byte so the layout holds on any host.
uint32_t ReadU32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

uint64_t ReadU64(const uint8_t* at) { return uint64_t{ReadU32(at)} | uint64_t{ReadU32(at + 4)} << 32; }

void WriteU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void WriteU64(uint8_t* at, uint64_t value) {
  WriteU32(at, static_cast<uint32_t>(value));
  WriteU32(at + 4, static_cast<uint32_t>(value >> 32));
}

// These locks belong to the open file description, so two transports opened separately exclude
// each other even within one process. Only the first byte is locked, as a token for the whole
// file.
bool SetLock(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  int result;
  do {
    result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR && wait);
  return result == 0;
}

}  // namespace

FrameTransport::FrameTransport(const std::string& path, bool create) {
  // With create, O_EXCL makes an existing path an error; O_NOFOLLOW refuses a symbolic link as the
  // last path component.
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  fd_ = open(path.c_str(), flags, 0600);
  if (fd_ < 0) throw std::runtime_error("Cannot open browser frame transport");
  if (create) {
    const int resized = ftruncate(fd_, static_cast<off_t>(kBrowserFrameFileBytes));
    (void)resized;  // a failure shows up as a wrong size just below
  }
  struct stat info {};
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) != kBrowserFrameFileBytes) {
    // A destructor does not run when its constructor throws, so the descriptor is closed here by
    // hand.
    Release();
    throw std::runtime_error("Invalid browser frame size");
  }
  void* view = mmap(nullptr, kBrowserFrameFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) {
    Release();
    throw std::runtime_error("Cannot map browser frame transport");
  }
  view_ = static_cast<uint8_t*>(view);
  if (create) {
    // Sequence and size start at zero, and CopyFrame refuses a width or height of 0, so nothing is
    // copied before the first WriteFrame.
    std::memset(view_, 0, kBrowserFrameHeaderBytes);
    WriteU32(view_, kBrowserFrameMagic);
  }
}

FrameTransport::FrameTransport(FrameTransport&& other) noexcept
    : view_(std::exchange(other.view_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}

FrameTransport& FrameTransport::operator=(FrameTransport&& other) noexcept {
  if (this != &other) {
    Release();
    view_ = std::exchange(other.view_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FrameTransport::Release() {
  if (view_ != nullptr) munmap(view_, kBrowserFrameFileBytes);
  // Both members are reset, so a second call, or one on a moved-from object, does nothing.
  view_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool LockFrame(FrameTransport& transport, bool wait) {
  return transport.fd() >= 0 && SetLock(transport.fd(), F_WRLCK, wait);
}

void UnlockFrame(FrameTransport& transport) {
  if (transport.fd() >= 0) SetLock(transport.fd(), F_UNLCK, false);
}

bool CopyFrame(FrameTransport& transport, uint64_t& last_sequence, int32_t& width, int32_t& height,
               std::vector<uint8_t>& pixels, bool& busy) {
  busy = false;
  if (!transport.valid()) return false;
  // Does not wait for the lock: busy tells the caller to try again, while false with busy unset
  // means there was nothing new or usable.
  if (!LockFrame(transport, false)) {
    busy = true;
    return false;
  }
  const uint8_t* view = transport.view();
  bool copied = false;
  const uint64_t sequence = ReadU64(view + kBrowserFrameSequenceOffset);
  // Any different number counts as new, not just a higher one, so a writer that starts counting
  // again is still seen.
  if (ReadU32(view) == kBrowserFrameMagic && sequence != last_sequence) {
    // Both compared unsigned: a negative height reads as a huge one.
    const uint32_t w = ReadU32(view + kBrowserFrameWidthOffset), h = ReadU32(view + kBrowserFrameHeightOffset);
    if (w >= 1 && w <= kBrowserFrameMaxSide && h >= 1 && h <= kBrowserFrameMaxSide) {
      width = static_cast<int32_t>(w);
      height = static_cast<int32_t>(h);
      // Four bytes a pixel: 640 by 480 gives 1228800. The mapping must hold the header plus this
      // size at the largest side, so those constants have to change together.
      const std::size_t bytes = std::size_t{w} * h * 4;
      pixels.resize(bytes);
      std::memcpy(pixels.data(), view + kBrowserFrameHeaderBytes, bytes);
      last_sequence = sequence;
      copied = true;
    }
  }
  UnlockFrame(transport);
  return copied;
}

bool WriteFrame(FrameTransport& transport, uint64_t sequence, uint32_t width, uint32_t height, const uint8_t* bgra) {
  if (!transport.valid() || width < 1 || width > kBrowserFrameMaxSide || height < 1 || height > kBrowserFrameMaxSide)
    return false;
  if (!LockFrame(transport, true)) return false;
  uint8_t* view = transport.view();
  WriteU32(view + kBrowserFrameWidthOffset, width);
  WriteU32(view + kBrowserFrameHeightOffset, height);
  // `bgra` must hold width * height * 4 bytes, with no padding between rows.
  std::memcpy(view + kBrowserFrameHeaderBytes, bgra, std::size_t{width} * height * 4);
  // A reader skips a frame whose number equals the last one it copied, so each new frame needs a
  // new number.
  WriteU64(view + kBrowserFrameSequenceOffset, sequence);
  UnlockFrame(transport);
  return true;
}

}  // namespace drelk::platform
