#pragma once
// LCD coverage in the font atlas. A glyph rendered in LCD mode carries three coverages per
// pixel; it is stored in an RGBA texel as the largest coverage in alpha and each coverage
// divided by it in the colour channels, so that texel.rgb * texel.a gives them back.
// The font loader records which atlas rectangles hold such glyphs; the renderer reads the
// record to tell the quads that need the subpixel program from all others.
#include <cstdint>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"

namespace drelk {

// One texel of the subpixel form from the coverages r, g and b (0..255), as IM_COL32.
uint32_t LcdTexel(unsigned r, unsigned g, unsigned b);

// Converts an LCD bitmap (`rows` with `pitch` bytes per row, three bytes per pixel) of
// `width` by `height` pixels into texels, `outPitch` texels per output row.
void WriteLcdTexels(const unsigned char* rows, int pitch, int width, int height, uint32_t* out, int outPitch);

// The record kept per atlas.
void RecordLcdRect(ImFontAtlas* atlas, ImFontAtlasRectId id);
void ForgetLcdRects(ImFontAtlas* atlas);

// Which texels of the atlas's current texture belong to LCD glyphs (a rectangle's closed
// area, so that the texture coordinates of its right and bottom edges count too; the
// atlas keeps a padding texel between rectangles).
class LcdTexelMask {
 public:
  // Rebuilds from the record when the texture or the record changed since the last call.
  void Update(ImFontAtlas* atlas);
  // The texture the mask describes (invalid when the atlas has none or no LCD glyph).
  ImTextureID Texture() const { return texture_; }
  bool Covers(float u, float v) const;

 private:
  ImTextureID texture_ = ImTextureID_Invalid;
  int textureUniqueId_ = -1;
  int width_ = 0, height_ = 0;
  uint64_t generation_ = 0;
  bool any_ = false;
  std::vector<uint64_t> bits_;
};

}  // namespace drelk
