/*
 * Keeps one OpenGL texture for each buffer and offset pair and hands it out for drawing. A lookup
 * first deletes the textures that have gone undrawn too long, then finds or makes the requested
 * one and uploads pixels only when it is new, has changed size or carries another revision.
 * Clearing and destruction also call OpenGL, so they need the context current just as lookups do.
 */
#include "ui/images/ImageBufferTextures.h"

#include <GL/gl.h>

#include <atomic>

#include "ui/render/PresentedFrame.h"

namespace drelk {
namespace {

std::atomic<uint64_t> lastBufferIdentity{0};

// The row length lets a stride wider than the image be uploaded without a copy; it goes back
// to 0 so that later uploads elsewhere read tightly packed rows again.
void Upload(const ImageBufferView& view, bool define) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // OpenGL counts the row length in pixels, so a stride of 4160 bytes becomes 1040.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, view.stride / 4);
  if (define)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, view.width, view.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, view.pixels);
  else
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, view.width, view.height, GL_RGBA, GL_UNSIGNED_BYTE, view.pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  NoteDrawResourcesChanged();
}

}  // namespace

uint64_t NextImageBufferIdentity() { return ++lastBufferIdentity; }

ImageBufferTextures::~ImageBufferTextures() { Clear(); }

ImTextureRef ImageBufferTextures::Get(const ImageBufferView& view, int frame) {
  // An entry last used at frame 10 survives a call at frame 130, since 120 is not above the limit,
  // and is deleted at 131.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (frame - it->second.lastUse > kIdleFrames) {
      if (it->second.texture) glDeleteTextures(1, &it->second.texture);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }

  Entry& entry = entries_[{view.bufferIdentity, view.offset}];
  entry.lastUse = frame;
  bool define = false;
  if (!entry.texture) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    entry.texture = texture;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    define = true;
  } else if (entry.width != view.width || entry.height != view.height) {
    // A sub-image upload can't resize a texture's storage, so a new size defines it again under
    // the same texture name.
    define = true;
  }
  if (define || entry.revision != view.revision) {
    glBindTexture(GL_TEXTURE_2D, entry.texture);
    Upload(view, define);
    entry.width = view.width;
    entry.height = view.height;
    entry.revision = view.revision;
  }
  return ImTextureRef(static_cast<ImTextureID>(entry.texture));
}

void ImageBufferTextures::Clear() {
  for (auto& [key, entry] : entries_)
    if (entry.texture) glDeleteTextures(1, &entry.texture);
  entries_.clear();
}

}  // namespace drelk
