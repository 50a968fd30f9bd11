#pragma once

namespace drelk {

// Gamma and contrast correction of subpixel text coverage. All zeros leaves coverage as the
// glyph rasteriser produced it.
struct SubpixelGamma {
  float ratios[4] = {0, 0, 0, 0};
  float enhancedContrast = 0;
};

}  // namespace drelk
