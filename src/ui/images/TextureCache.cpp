/*
 * Decodes images, uploads them as OpenGL textures and keeps them in maps, so that later frames
 * reuse an entry instead of decoding again. A texture that is replaced or goes idle passes through
 * Defer into a queue stamped with the current ImGui frame, and Flush deletes it on a later frame,
 * because draw commands already recorded may still name it. Clear bypasses that wait and deletes
 * at once. Uploads and deletions need a current OpenGL context.
 */
#include "ui/images/TextureCache.h"

#include <GL/gl.h>

#include "base/Logger.h"
#include "ui/render/PresentedFrame.h"

namespace drelk {
namespace {

// Without an ImGui context the frame is 0, and Flush(0, false) keeps what was queued in frame 0,
// as 0 < 0 is false.
int CurrentFrame() { return ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0; }

GLuint TextureName(const CachedTexture& texture) { return static_cast<GLuint>(texture.texture._TexID); }

CachedTexture UploadTexture(int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Only level 0 is uploaded, while OpenGL's default minifying filter expects mipmaps and would
  // leave the texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Rows are packed at width * 4 bytes. An alignment of 8 left set elsewhere would make OpenGL
  // step 16 bytes over a 3-pixel row of 12.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  NoteDrawResourcesChanged();  // a deleted texture's name may come back with other pixels
  CachedTexture result;
  result.texture = ImTextureRef(static_cast<ImTextureID>(texture));
  result.width = width;
  result.height = height;
  return result;
}

void DeleteNow(const CachedTexture& texture) {
  if (texture.width <= 0) return;
  GLuint name = TextureName(texture);
  glDeleteTextures(1, &name);
}

}  // namespace

// Leaving out "." and "/" keeps the path that Get builds directly inside the folder.
bool IsValidImageName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

TextureCache::~TextureCache() { Clear(); }

void TextureCache::Defer(const CachedTexture& texture) {
  if (texture.width > 0) pending_.emplace_back(TextureName(texture), CurrentFrame());
}

// Splits the queue by stamp: for frame 10, a texture queued in frame 9 is deleted and one queued
// in frame 10 waits for a later call. `all` ignores the stamps.
void TextureCache::Flush(int frame, bool all) {
  std::vector<std::pair<uint32_t, int>> kept;
  for (const auto& [texture, queuedAt] : pending_) {
    if (all || queuedAt < frame) {
      GLuint name = texture;
      glDeleteTextures(1, &name);
    } else {
      kept.emplace_back(texture, queuedAt);
    }
  }
  pending_ = std::move(kept);
}

const CachedTexture* TextureCache::Get(const std::string& name) {
  if (!IsValidImageName(name)) return nullptr;
  if (auto it = named_.find(name); it != named_.end()) return &it->second;
  // A failed name is not decoded again until Put stores an image under it or Clear empties the
  // set.
  if (failed_.count(name)) return nullptr;
  const std::string path = folder_.empty() ? name + ".png" : folder_ + "/" + name + ".png";
  DecodedImage image = DecodeImageFile(path, kImageMaxSide, kImageMaxPixels);
  if (!image.error.empty()) {
    LogWarn("TextureCache: cannot decode " + path + ": " + image.error);
    failed_.insert(name);
    return nullptr;
  }
  auto [it, inserted] = named_.emplace(name, UploadTexture(image.width, image.height, image.pixels));
  return &it->second;
}

bool TextureCache::Put(const std::string& name, const DecodedImage& image) {
  if (!IsValidImageName(name)) return false;
  if (image.width < 1 || image.width > kImageMaxSide || image.height < 1 || image.height > kImageMaxSide) return false;
  const int64_t pixels = static_cast<int64_t>(image.width) * image.height;
  // The size must match exactly because the upload reads width * height * 4 bytes: a 2 x 2 image
  // needs 16.
  if (pixels > kImageMaxPixels || image.pixels.size() != static_cast<std::size_t>(pixels) * 4) return false;
  Flush(CurrentFrame(), false);
  // The old texture may already be in this frame's draw lists, so it is queued. The map entry is
  // then assigned in place, so a pointer from Get stays valid and sees the new texture.
  if (auto it = named_.find(name); it != named_.end()) Defer(it->second);
  named_[name] = UploadTexture(image.width, image.height, image.pixels);
  failed_.erase(name);
  return true;
}

void TextureCache::Collect(int frame) {
  Flush(frame, false);
  for (auto it = files_.begin(); it != files_.end();) {
    // An entry last used in frame 10 survives frame 130 (120 is not more than 120) and is dropped
    // in frame 131.
    if (frame - it->second.lastUse > kIdleFrames) {
      Defer(it->second.value.texture);
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = diffs_.begin(); it != diffs_.end();) {
    if (frame - it->second.lastUse > kIdleFrames) {
      Defer(it->second.value.left);
      Defer(it->second.value.right);
      Defer(it->second.value.difference);
      it = diffs_.erase(it);
    } else {
      ++it;
    }
  }
}

const FileTexture* TextureCache::GetFile(const std::string& path, int32_t revision) {
  const int frame = CurrentFrame();
  // Runs before the lookup, so it cannot erase the entry referenced below.
  Collect(frame);
  FileEntry& entry = files_[path];
  entry.lastUse = frame;
  if (revision != entry.revision) {
    Defer(entry.value.texture);
    entry.value = FileTexture{};
    // The revision is recorded whether or not decoding succeeds, so a file that fails keeps its
    // error and is not tried again until the revision changes.
    entry.revision = revision;
    DecodedImage image = DecodeImageFile(path, kImageMaxSide, kImageMaxPixels);
    entry.value.error = std::move(image.error);
    if (entry.value.error.empty()) entry.value.texture = UploadTexture(image.width, image.height, image.pixels);
  }
  return &entry.value;
}

const DiffTextures* TextureCache::GetDiff(const std::string& leftPath, const std::string& rightPath,
                                          int32_t revision) {
  const int frame = CurrentFrame();
  Collect(frame);
  // The key is ordered: (a, b) and (b, a) are separate entries.
  DiffEntry& entry = diffs_[{leftPath, rightPath}];
  entry.lastUse = frame;
  if (revision != entry.revision) {
    Defer(entry.value.left);
    Defer(entry.value.right);
    Defer(entry.value.difference);
    entry.value = DiffTextures{};
    entry.revision = revision;
    ImageDiff diff = CompareImages(leftPath, rightPath);
    if (!diff.error.empty()) {
      entry.value.error = std::move(diff.error);
    } else {
      entry.value.left = UploadTexture(diff.leftWidth, diff.leftHeight, diff.leftPixels);
      entry.value.right = UploadTexture(diff.rightWidth, diff.rightHeight, diff.rightPixels);
      entry.value.difference = UploadTexture(diff.canvasWidth, diff.canvasHeight, diff.canvasPixels);
      entry.value.differingPixels = diff.differingPixels;
    }
  }
  return &entry.value;
}

void TextureCache::Clear() {
  imageBuffers_.Clear();
  for (const auto& [path, entry] : files_) DeleteNow(entry.value.texture);
  for (const auto& [key, entry] : diffs_) {
    DeleteNow(entry.value.left);
    DeleteNow(entry.value.right);
    DeleteNow(entry.value.difference);
  }
  for (const auto& [name, texture] : named_) DeleteNow(texture);
  files_.clear();
  diffs_.clear();
  named_.clear();
  failed_.clear();
  // Queued textures are no longer in the maps, so the loops above did not reach them.
  Flush(0, true);
}

}  // namespace drelk
