#pragma once
// Reading the RGB pixels a GUI test took from the framebuffer (rows top-down, 3 bytes each).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <vector>

namespace drelk::test {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

inline Rgb PixelAt(const std::vector<uint8_t>& rgb, int width, int x, int y) {
  const uint8_t* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
  return {p[0], p[1], p[2]};
}

// Pixels within `tolerance` of `color` in every channel inside [x0, x1) × [y0, y1), clipped to
// the picture.
inline int CountColor(const std::vector<uint8_t>& rgb, int width, int height, Rgb color, int x0, int y0, int x1,
                      int y1, int tolerance = 3) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
      const Rgb p = PixelAt(rgb, width, x, y);
      if (std::abs(p.r - color.r) <= tolerance && std::abs(p.g - color.g) <= tolerance &&
          std::abs(p.b - color.b) <= tolerance)
        ++n;
    }
  return n;
}

}  // namespace drelk::test
