/*
 * Answers queries on a page's glyphs: the one nearest a point, and the boxes or text of an index
 * range. An index from Hit can serve as an end of the ranges the other two take. Each method holds
 * its own reference to the page, so a render that replaces it in the cache does not disturb the
 * query.
 */
#include "folio/DocumentImpl.h"

#include <algorithm>

namespace pdf {

namespace {
// The inclusive index range [first, end] of a query on `glyphs`; false when it is empty.
bool GlyphRange(const std::vector<Glyph>& glyphs, std::int32_t first, std::int32_t last, std::int64_t* end) {
  std::int64_t count = std::int64_t(glyphs.size());
  // Only the far end is clipped: of 10 glyphs, 7 to 50 becomes 7 to 9, while 10 to 50 is refused.
  if (last < first || first < 0 || first >= count) return false;
  *end = std::min<std::int64_t>(last, count - 1);
  return true;
}
}  // namespace

std::int32_t Document::Hit(std::int32_t page, double x, double y) {
  std::shared_ptr<const Page> cached = Raster(page);
  if (!cached || cached->glyphs.empty()) return -1;
  double best = 1e30;
  std::int32_t answer = -1;
  const auto& glyphs = cached->glyphs;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph& g = glyphs[i];
    if (g.codepoint == 0) continue;
    // Both gaps are 0 inside the box. A glyph 10 points to the side scores 100 and beats one 6
    // points above, which scores 144.
    double dx = std::max({g.left - x, 0.0, x - g.right});
    double dy = std::max({g.bottom - y, 0.0, y - g.top});
    // A vertical gap weighs more: the nearest line matters before the nearest character.
    double d = dx * dx + 4 * dy * dy;
    // On a tie the earlier glyph stays.
    if (d < best) {
      best = d;
      answer = std::int32_t(i);
    }
  }
  return answer;
}

nlohmann::json Document::GlyphBoxes(std::int32_t page, std::int32_t first, std::int32_t last) {
  nlohmann::json boxes = nlohmann::json::array();
  std::shared_ptr<const Page> cached = Raster(page);
  std::int64_t end = 0;
  if (!cached || !GlyphRange(cached->glyphs, first, last, &end)) return boxes;
  const auto& glyphs = cached->glyphs;
  for (std::int64_t i = first; i <= end; ++i) {
    // A longer range is cut here without any mark in the result.
    if (boxes.size() >= 20000) break;
    const Glyph& g = glyphs[std::size_t(i)];
    boxes.push_back({g.left, g.top, g.right, g.bottom});
  }
  return boxes;
}

std::string Document::Text(std::int32_t page, std::int32_t first, std::int32_t last) {
  std::string text;
  std::shared_ptr<const Page> cached = Raster(page);
  std::int64_t end = 0;
  if (!cached || !GlyphRange(cached->glyphs, first, last, &end)) return text;
  for (std::int64_t i = first; i <= end; ++i) AppendUtf8(text, cached->glyphs[std::size_t(i)].codepoint);
  return text;
}

}  // namespace pdf
