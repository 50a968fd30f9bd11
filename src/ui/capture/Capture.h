#pragma once
// Captures of the OpenGL framebuffer of the current context.
#include <cstdint>
#include <string>
#include <vector>

namespace drelk {

// RGB rows top to bottom of the framebuffer rectangle whose lower-left corner is (x, y).
std::vector<uint8_t> ReadFramebufferRgb(int x, int y, int width, int height);

// Writes the whole framebuffer to MakeScreenshotPath(folder, "drelk"); empty on failure.
std::string CaptureWindow(const std::string& folder, int framebufferWidth, int framebufferHeight);

}  // namespace drelk
