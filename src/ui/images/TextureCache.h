#pragma once
// The process's cache of image textures for Dear ImGui: named images from the resources
// folder or registered in memory, image files of viewers, pixel comparisons of two files and
// the image-buffer textures. Textures that a frame in flight may still draw are deleted on a
// later frame; file and comparison textures nobody asks for are released after 120 frames.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imgui.h"
#include "ui/images/ImageBufferTextures.h"
#include "ui/images/ImageDecode.h"

namespace drelk {

struct CachedTexture {
  ImTextureRef texture;  // its identifier is the OpenGL texture name
  int32_t width = 0;     // 0 or less: no texture
  int32_t height = 0;
};

struct FileTexture {
  CachedTexture texture;
  std::string error;
};

struct DiffTextures {
  CachedTexture left;
  CachedTexture right;
  CachedTexture difference;
  uint64_t differingPixels = 0;
  std::string error;
};

class TextureCache {
 public:
  static constexpr int kIdleFrames = 120;

  TextureCache() = default;
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;
  ~TextureCache();

  // Folder of named images; empty until the application sets it.
  void SetFolder(std::string folder) { folder_ = std::move(folder); }
  const std::string& Folder() const { return folder_; }

  // The texture of folder/<name>.png, decoded on first use. Null for a name that is not made
  // of ASCII letters, digits, "_" and "-", and for an image that failed (logged once).
  const CachedTexture* Get(const std::string& name);
  // Stores `image` under `name`, replacing an earlier texture of that name. False, changing
  // nothing, for an invalid name or an image outside the decoder's limits.
  bool Put(const std::string& name, const DecodedImage& image);
  // The texture of an image file; decoded again when `revision` differs from the last call's.
  // Never null; the pointer stays valid until the entry is replaced, evicted or cleared.
  const FileTexture* GetFile(const std::string& path, int32_t revision);
  // The comparison of two image files, recomputed when `revision` changes. Never null.
  const DiffTextures* GetDiff(const std::string& leftPath, const std::string& rightPath, int32_t revision);
  // Deletes textures queued before `frame` and releases file and comparison entries idle for
  // more than kIdleFrames frames.
  void Collect(int frame);
  // Deletes every texture now and empties the cache. Called while the OpenGL context exists.
  void Clear();

  ImageBufferTextures& ImageBuffers() { return imageBuffers_; }
  std::size_t PendingDeletions() const { return pending_.size(); }
  std::size_t FileEntries() const { return files_.size(); }
  std::size_t DiffEntries() const { return diffs_.size(); }

 private:
  struct FileEntry {
    FileTexture value;
    int32_t revision = -1;
    int lastUse = 0;
  };
  struct DiffEntry {
    DiffTextures value;
    int32_t revision = -1;
    int lastUse = 0;
  };

  void Defer(const CachedTexture& texture);
  void Flush(int frame, bool all);

  std::string folder_;
  ImageBufferTextures imageBuffers_;
  std::unordered_map<std::string, CachedTexture> named_;
  std::unordered_set<std::string> failed_;
  std::map<std::string, FileEntry> files_;
  std::map<std::pair<std::string, std::string>, DiffEntry> diffs_;
  std::vector<std::pair<uint32_t, int>> pending_;  // (texture name, frame it was queued in)
};

// Whether `name` may name an image: not empty, only ASCII letters, digits, "_" and "-".
bool IsValidImageName(const std::string& name);

}  // namespace drelk
