/*
 * Reads pixels back from the current OpenGL framebuffer and stores them as PNG files. OpenGL
 * delivers the bottom row first while the PNG writer gets the top row first, so the rows are
 * turned over on the way, either in ReadFramebufferRgb or inside Resample. CapturePanel goes
 * through the same saving path as the other region captures and can add a reduced copy, which it
 * reads from the framebuffer a second time. The picture must therefore stay unchanged until it
 * returns.
 */
#include "ui/capture/Capture.h"

#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ui/capture/Png.h"
#include "ui/images/ImageOperations.h"

namespace drelk {
namespace {

constexpr int kMaxPanelSide = 16384;
constexpr double kThumbnailMaxPixels = 262144.0;  // 512 x 512
constexpr double kThumbnailMaxSide = 1280.0;

std::atomic<uint64_t> panelCaptureCounter{0};

std::string PanelCaptureName() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The counter keeps two captures within the same millisecond apart, and also two made after the
  // clock was set back.
  return "panel-" + std::to_string(ms) + "-" + std::to_string(++panelCaptureCounter);
}

// Bilinear resampling of a bottom-up RGBA rectangle into top-down RGB rows.
std::vector<uint8_t> Resample(const std::vector<uint8_t>& rgba, int width, int height, int thumbWidth,
                              int thumbHeight) {
  std::vector<uint8_t> rgb(static_cast<std::size_t>(thumbWidth) * static_cast<std::size_t>(thumbHeight) * 3);
  auto pixel = [&](int x, int y, int channel) -> double {
    const std::size_t row = static_cast<std::size_t>(height - 1 - y);  // image row y, framebuffer row from the bottom
    return rgba[(row * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4 +
                static_cast<std::size_t>(channel)];
  };
  for (int r = 0; r < thumbHeight; ++r) {
    // Maps the centre of the output row to a source position. Reducing 4 rows to 2 gives 0.5 and
    // 2.5, so output row 0 is the mean of source rows 0 and 1. At equal sizes the result is r
    // itself and the pixels are copied unchanged.
    double sy = (r + 0.5) * height / thumbHeight - 0.5;
    sy = std::clamp(sy, 0.0, static_cast<double>(height - 1));
    const int y0 = static_cast<int>(sy);
    // On the last row there is no neighbour below, so the row is blended with itself.
    const int y1 = std::min(y0 + 1, height - 1);
    const double fy = sy - y0;
    for (int c = 0; c < thumbWidth; ++c) {
      double sx = (c + 0.5) * width / thumbWidth - 0.5;
      sx = std::clamp(sx, 0.0, static_cast<double>(width - 1));
      const int x0 = static_cast<int>(sx);
      const int x1 = std::min(x0 + 1, width - 1);
      const double fx = sx - x0;
      uint8_t* out = rgb.data() + (static_cast<std::size_t>(r) * static_cast<std::size_t>(thumbWidth) +
                                   static_cast<std::size_t>(c)) * 3;
      // Only red, green and blue are blended; the framebuffer's alpha is dropped.
      for (int ch = 0; ch < 3; ++ch) {
        const double top = pixel(x0, y0, ch) * (1 - fx) + pixel(x1, y0, ch) * fx;
        const double bottom = pixel(x0, y1, ch) * (1 - fx) + pixel(x1, y1, ch) * fx;
        out[ch] = static_cast<uint8_t>(std::clamp(std::lround(top * (1 - fy) + bottom * fy), 0L, 255L));
      }
    }
  }
  return rgb;
}

}  // namespace

std::vector<uint8_t> ReadFramebufferRgba(int x, int y, int width, int height) {
  // Width and height must not be negative, as the conversion to an unsigned size would wrap to a
  // huge allocation. The callers here check that first.
  std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return rgba;
}

std::vector<uint8_t> ReadFramebufferRgb(int x, int y, int width, int height) {
  const std::vector<uint8_t> rgba = ReadFramebufferRgba(x, y, width, height);
  std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int row = 0; row < height; ++row) {
    // For a height of 3, output row 0 comes from framebuffer row 2, the topmost one.
    const uint8_t* src = rgba.data() + static_cast<std::size_t>(height - 1 - row) * static_cast<std::size_t>(width) * 4;
    uint8_t* dst = rgb.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) * 3;
    for (int col = 0; col < width; ++col) {
      dst[col * 3 + 0] = src[col * 4 + 0];
      dst[col * 3 + 1] = src[col * 4 + 1];
      dst[col * 3 + 2] = src[col * 4 + 2];
    }
  }
  return rgb;
}

std::string CaptureWindow(const std::string& folder, int framebufferWidth, int framebufferHeight) {
  if (framebufferWidth <= 0 || framebufferHeight <= 0) return {};
  auto rgb = ReadFramebufferRgb(0, 0, framebufferWidth, framebufferHeight);
  return SaveCapturePng(folder, ScreenshotStem("drelk"), framebufferWidth, framebufferHeight, rgb);
}

std::string SaveFramebufferRegion(const std::string& folder, const std::string& name, int x, int y, int width,
                                  int height) {
  if (width <= 0 || height <= 0) return {};
  auto rgb = ReadFramebufferRgb(x, y, width, height);
  return SaveCapturePng(folder, name, width, height, rgb);
}

void PanelThumbnailSize(int width, int height, int& thumbWidth, int& thumbHeight) {
  const double w = width, h = height;
  // The smallest factor wins, and 1.0 prevents enlarging. For 8000 x 200 the area allows about
  // 0.405 but the side only 1280 / 8000 = 0.16, giving 1280 x 32. Both sizes must be positive,
  // because they are divisors here.
  const double scale = std::min({1.0, std::sqrt(kThumbnailMaxPixels / (w * h)), kThumbnailMaxSide / std::max(w, h)});
  // The bounds are exact in real arithmetic (4000 x 1000 gives 1024 x 256); the epsilon keeps
  // a square root that lands a hair below an integer from losing a pixel to truncation.
  thumbWidth = std::max(1, static_cast<int>(scale * w + 1e-9));
  // Very flat panels would round to nothing: 16384 x 1 has a factor of 0.078, and the lower bound
  // of 1 keeps a single row.
  thumbHeight = std::max(1, static_cast<int>(scale * h + 1e-9));
}

std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

nlohmann::json MakeCaptureFailure() {
  return {{"ok", false}, {"error", {{"code", "capture_failed"}, {"message", "Could not save panel PNG."}}}};
}

nlohmann::json CapturePanel(const std::string& folder, int x, int y, int width, int height, bool includeImage) {
  // Runs before any pixel is read, so it also bounds the memory a capture can ask for and keeps
  // zero out of the thumbnail division.
  if (width < 1 || width > kMaxPanelSide || height < 1 || height > kMaxPanelSide) return MakeCaptureFailure();
  const std::string path = SaveFramebufferRegion(folder, PanelCaptureName(), x, y, width, height);
  if (path.empty()) return MakeCaptureFailure();
  nlohmann::json result = {{"path", path}, {"width", width}, {"height", height}};
  if (includeImage) {
    int thumbWidth = 0, thumbHeight = 0;
    PanelThumbnailSize(width, height, thumbWidth, thumbHeight);
    // The saving step kept no pixels, so the rectangle is read again, this time as the bottom-up
    // RGBA that Resample takes.
    const std::vector<uint8_t> rgba = ReadFramebufferRgba(x, y, width, height);
    const std::vector<uint8_t> rgb = Resample(rgba, width, height, thumbWidth, thumbHeight);
    std::vector<uint8_t> png;
    // The encoded bytes are collected in memory here, for the Base64 text below.
    if (!WritePng("", thumbWidth, thumbHeight, rgb, &png)) return MakeCaptureFailure();
    result["image"] = {
        {"mime_type", "image/png"}, {"data", EncodeBase64(png)}, {"width", thumbWidth}, {"height", thumbHeight}};
  }
  return {{"ok", true}, {"result", result}};
}

}  // namespace drelk
