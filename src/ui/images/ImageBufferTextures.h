#pragma once
// Textures that mirror RGBA images kept by plug-ins in native byte buffers, uploaded again only
// when the plug-in announces a new revision or the size changes.
#include <cstdint>
#include <map>
#include <utility>

#include "imgui.h"

namespace drelk {

// One draw of an image held in a byte buffer. The caller guarantees sides of 1..16384, a stride
// that is a multiple of 4 and at least 4 x width, and (height - 1) x stride + 4 x width
// readable bytes at `pixels` during the call.
struct ImageBufferView {
  // Identifies the buffer for the life of the process: take it from NextImageBufferIdentity
  // when the buffer is made, never from its address, so that a new buffer that reuses freed
  // memory (and may carry an equal revision) can't be shown with the old buffer's pixels.
  uint64_t bufferIdentity = 0;
  uint64_t offset = 0;
  const void* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  uint64_t revision = 0;
};

// A fresh buffer identity: a process-wide counter that never repeats (the first is 1).
uint64_t NextImageBufferIdentity();

class ImageBufferTextures {
 public:
  // Frames without a draw after which an image's texture is deleted.
  static constexpr int kIdleFrames = 120;

  ImageBufferTextures() = default;
  ImageBufferTextures(const ImageBufferTextures&) = delete;
  ImageBufferTextures& operator=(const ImageBufferTextures&) = delete;
  ~ImageBufferTextures();

  // The texture of the view's (buffer, offset), created or refreshed as needed; `frame` is the
  // current UI frame number. Main thread, OpenGL context current.
  ImTextureRef Get(const ImageBufferView& view, int frame);
  // Deletes every texture.
  void Clear();

  std::size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t texture = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t revision = 0;
    int32_t lastUse = 0;
  };
  std::map<std::pair<uint64_t, uint64_t>, Entry> entries_;
};

}  // namespace drelk
