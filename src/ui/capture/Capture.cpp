#include "ui/capture/Capture.h"

#include <GL/gl.h>

#include "ui/capture/Png.h"

namespace drelk {

std::vector<uint8_t> ReadFramebufferRgb(int x, int y, int width, int height) {
  std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int row = 0; row < height; ++row) {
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
  std::string path = MakeScreenshotPath(folder, "drelk");
  auto rgb = ReadFramebufferRgb(0, 0, framebufferWidth, framebufferHeight);
  if (!WritePng(path, framebufferWidth, framebufferHeight, rgb)) return {};
  return path;
}

}  // namespace drelk
