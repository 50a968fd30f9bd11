/*
 * Cuts a pixel rectangle out of an already rendered page and writes it as a PNG. The two corners
 * arrive as fractions of the page in either order, are widened to whole pixels and clamped into
 * the raster, and the rows of that box are copied into a tightly packed buffer for the encoder.
 * Each failure throws a runtime_error, and the returned record describes the box actually written.
 */
#include <cmath>

#include "folio/DocumentImpl.h"
#include "folio/PngWrite.h"
#include "platform/Utf8.h"
#include "services/AtomicSave.h"

namespace pdf {

namespace {
// fraction × dimension in a range that converts to int safely; the clamps below decide the rest.
double Scaled(double fraction, int dimension) {
  return std::clamp(fraction * dimension, -1.0, double(dimension) + 1);
}
}  // namespace

nlohmann::json Document::CaptureRegion(std::int32_t page, double x0, double y0, double x1, double y1,
                                       const std::string& path) {
  // Holding the shared pointer keeps the pixels alive if the page leaves the cache meanwhile.
  std::shared_ptr<const Page> cached = Raster(page);
  if (!cached) throw std::runtime_error("Drag a rectangular PDF region first.");
  // The record names the path, so a path it could not carry is refused before writing.
  if (path.empty() || path.find('\0') != std::string::npos || !drelk::platform::IsValidUtf8(path))
    throw std::runtime_error("Choose a capture output path.");
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
    throw std::runtime_error("Capture region must be finite.");
  const int W = cached->width, H = cached->height;
  // Floor here and ceil below widen the box to each pixel it touches: with W = 100, fractions
  // 0.625 and 0.125 give left 12 and right 63, so w is 51.
  int left = int(std::floor(Scaled(std::min(x0, x1), W)));
  int top = int(std::floor(Scaled(std::min(y0, y1), H)));
  left = left >= W ? W - 1 : std::max(left, 0);
  top = top >= H ? H - 1 : std::max(top, 0);
  int right = int(std::ceil(Scaled(std::max(x0, x1), W)));
  int bottom = int(std::ceil(Scaled(std::max(y0, y1), H)));
  // A click without a drag still yields one pixel. At fraction 1.0, left was pulled back to W - 1
  // and right stays W.
  right = right > W ? W : (right <= left ? left + 1 : right);
  bottom = bottom > H ? H : (bottom <= top ? top + 1 : bottom);
  const int w = right - left, h = bottom - top;

  std::vector<std::uint8_t> image(std::size_t(w) * std::size_t(h) * 4);
  for (int k = 0; k < h; ++k) {
    const std::uint8_t* row = cached->pixels.data() + (std::size_t(top + k) * W + left) * 4;
    std::copy(row, row + std::size_t(w) * 4, image.data() + std::size_t(k) * w * 4);
  }
  std::string png = EncodePng(image.data(), w, h);
  if (png.empty()) throw std::runtime_error("Cannot encode the capture image.");
  // Built before the write, so an exception here leaves no file behind.
  nlohmann::json record = {{"path", path}, {"page", cached->page}, {"width", w},
                           {"height", h},  {"x", left},          {"y", top}};
  if (!drelk::WriteFileViaTemp(path, png, false))
    throw std::runtime_error("Cannot create the capture image; choose an unused writable path.");
  return record;
}

}  // namespace pdf
