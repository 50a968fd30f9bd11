/*
 * Packs three-channel glyph coverage into RGBA texels and remembers, per atlas, which rectangles
 * hold them. RecordLcdRect raises a generation number; LcdTexelMask::Update compares it to decide
 * whether its bitmap of texels must be rebuilt, and Covers answers from that bitmap.
 */
#include "ui/render/LcdGlyphs.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace drelk {
namespace {

struct Record {
  std::vector<ImFontAtlasRectId> ids;
  uint64_t generation = 1;
};

std::unordered_map<const ImFontAtlas*, Record>& Records() {
  static std::unordered_map<const ImFontAtlas*, Record> records;
  return records;
}

}  // namespace

// Coverages 64, 128, 0 give alpha 128 and colours 128, 255, 0; multiplying back, 128 * 128 / 255
// is about 64. Zero coverage gets transparent white, which also avoids dividing by zero.
uint32_t LcdTexel(unsigned r, unsigned g, unsigned b) {
  const unsigned alpha = std::max({r, g, b});
  if (alpha == 0) return IM_COL32(255, 255, 255, 0);
  auto channel = [alpha](unsigned coverage) { return (coverage * 255 + alpha / 2) / alpha; };
  return IM_COL32(channel(r), channel(g), channel(b), alpha);
}

void WriteLcdTexels(const unsigned char* rows, int pitch, int width, int height, uint32_t* out, int outPitch) {
  for (int y = 0; y < height; ++y) {
    const unsigned char* src = rows + static_cast<std::ptrdiff_t>(y) * pitch;
    uint32_t* dst = out + static_cast<std::ptrdiff_t>(y) * outPitch;
    for (int x = 0; x < width; ++x) dst[x] = LcdTexel(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
  }
}

void RecordLcdRect(ImFontAtlas* atlas, ImFontAtlasRectId id) {
  Record& record = Records()[atlas];
  record.ids.push_back(id);
  ++record.generation;
}

void ForgetLcdRects(ImFontAtlas* atlas) { Records().erase(atlas); }

void LcdTexelMask::Update(ImFontAtlas* atlas) {
  ImTextureData* tex = atlas ? atlas->TexData : nullptr;
  auto found = atlas ? Records().find(atlas) : Records().end();
  if (!tex || found == Records().end() || found->second.ids.empty()) {
    texture_ = ImTextureID_Invalid;
    any_ = false;
    textureUniqueId_ = -1;
    return;
  }
  // Refreshed before the early return, so a new texture ID is picked up even when the bitmap is
  // still current.
  texture_ = tex->TexID;
  Record& record = found->second;
  if (tex->UniqueID == textureUniqueId_ && tex->Width == width_ && tex->Height == height_ && record.generation == generation_)
    return;
  textureUniqueId_ = tex->UniqueID;
  width_ = tex->Width;
  height_ = tex->Height;
  const std::size_t cells = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  // One bit per texel, rounded up to whole 64-bit words.
  bits_.assign((cells + 63) / 64, 0);
  // Rectangles of glyphs the atlas has dropped since are pruned from the record here.
  auto live = record.ids.begin();
  for (ImFontAtlasRectId id : record.ids) {
    const ImTextureRect* r = ImFontAtlasPackGetRectSafe(atlas, id);
    if (!r) continue;
    *live++ = id;
    // The end column is included: x = 10 with w = 8 marks columns 10 to 18, clamped to the
    // texture.
    const int x1 = std::min<int>(r->x + r->w, width_ - 1), y1 = std::min<int>(r->y + r->h, height_ - 1);
    for (int y = r->y; y <= y1; ++y)
      for (int x = r->x; x <= x1; ++x) {
        const std::size_t cell = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
        bits_[cell / 64] |= uint64_t{1} << (cell % 64);
      }
  }
  record.ids.erase(live, record.ids.end());
  generation_ = record.generation;
  any_ = !record.ids.empty();
}

bool LcdTexelMask::Covers(float u, float v) const {
  // Written as negated comparisons so that NaN is rejected along with negative coordinates.
  if (!any_ || !(u >= 0.0f) || !(v >= 0.0f)) return false;
  // Undoes the division by the texture size: u = 18/512 on a 512-wide atlas gives column 18 again,
  // despite float rounding.
  const long x = std::lround(u * static_cast<float>(width_));
  const long y = std::lround(v * static_cast<float>(height_));
  if (x >= width_ || y >= height_) return false;
  const std::size_t cell = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  return (bits_[cell / 64] >> (cell % 64)) & 1u;
}

}  // namespace drelk
