#pragma once
// The frame file a browser helper and the host share: a 24-byte header (magic, width,
// height, reserved, sequence; little-endian) followed by room for one 4096 x 4096 BGRA
// frame, mapped by both processes. Byte 0 is also the lock byte: whoever reads or writes a
// frame holds an exclusive fcntl byte lock on offset 0, length 1. The host takes an
// open-file-description lock and never waits for it; a helper may use either kind of fcntl
// lock (the two kinds conflict with each other), but not flock, which would not conflict.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drelk::platform {

constexpr uint32_t kBrowserFrameMagic = 0x444B4231;  // bytes 31 42 4B 44 in file order
constexpr std::size_t kBrowserFrameHeaderBytes = 24;
constexpr uint32_t kBrowserFrameMaxSide = 4096;
constexpr std::size_t kBrowserFrameFileBytes =
    kBrowserFrameHeaderBytes + std::size_t{kBrowserFrameMaxSide} * kBrowserFrameMaxSide * 4;
constexpr std::size_t kBrowserFrameWidthOffset = 4;
constexpr std::size_t kBrowserFrameHeightOffset = 8;
constexpr std::size_t kBrowserFrameSequenceOffset = 16;

// The open, mapped frame file. Opening failures raise std::runtime_error with the texts
// "Cannot open browser frame transport", "Invalid browser frame size" or "Cannot map browser
// frame transport", after releasing whatever was opened.
class FrameTransport {
 public:
  FrameTransport() = default;
  // `create`: the file must not exist yet (never follows a link), is made 0600, sized and
  // given a fresh header. Otherwise an existing file is opened and checked the same way.
  FrameTransport(const std::string& path, bool create);
  ~FrameTransport() { Release(); }
  FrameTransport(FrameTransport&& other) noexcept;
  FrameTransport& operator=(FrameTransport&& other) noexcept;
  FrameTransport(const FrameTransport&) = delete;
  FrameTransport& operator=(const FrameTransport&) = delete;

  // Unmaps and closes; safe on an empty object and more than once.
  void Release();
  bool valid() const { return view_ != nullptr; }
  int fd() const { return fd_; }
  uint8_t* view() const { return view_; }

 private:
  uint8_t* view_ = nullptr;
  int fd_ = -1;
};

// Copies the newest frame when its lock can be had at once and its sequence differs from
// `last_sequence`; true when a frame was copied. A busy lock sets `busy` and copies nothing.
// A header with a wrong magic or a size outside 1..4096 is skipped without moving
// `last_sequence`, so it is looked at again next time.
bool CopyFrame(FrameTransport& transport, uint64_t& last_sequence, int32_t& width, int32_t& height,
               std::vector<uint8_t>& pixels, bool& busy);

// The helper side: waits for the lock, writes the header and width * height * 4 BGRA bytes,
// and releases it. False for a size outside 1..4096 or when the lock cannot be taken.
bool WriteFrame(FrameTransport& transport, uint64_t sequence, uint32_t width, uint32_t height, const uint8_t* bgra);

// Takes or drops the frame lock; `wait` blocks until it is granted. For helpers and tests.
bool LockFrame(FrameTransport& transport, bool wait);
void UnlockFrame(FrameTransport& transport);

}  // namespace drelk::platform
