// The whole-screen capture on X11: the root window holds every monitor, so one XGetImage of it
// is the virtual screen. Kept apart from the framebuffer captures so that Xlib's macros stay
// out of other files.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

#include "ui/capture/Capture.h"
#include "ui/capture/Png.h"

namespace drelk {
namespace {

// Xlib's default error handler ends the process; a failed grab must only fail the capture.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

class ErrorHandlerScope {
 public:
  ErrorHandlerScope() : previous_(XSetErrorHandler(&IgnoreXError)) {}
  ~ErrorHandlerScope() { XSetErrorHandler(previous_); }
  ErrorHandlerScope(const ErrorHandlerScope&) = delete;
  ErrorHandlerScope& operator=(const ErrorHandlerScope&) = delete;

 private:
  XErrorHandler previous_;
};

int MaskShift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The masked channel of a pixel, scaled to 8 bits.
uint8_t Channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const int shift = MaskShift(mask);
  const unsigned long max = mask >> shift;
  const unsigned long value = (pixel & mask) >> shift;
  return static_cast<uint8_t>(max == 255 ? value : (value * 255 + max / 2) / max);
}

bool GrabRoot(Display* display, int& width, int& height, std::vector<uint8_t>& rgb) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, root, &attributes)) return false;
  width = attributes.width;
  height = attributes.height;
  if (width <= 0 || height <= 0) return false;
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  XSync(display, False);
  if (!image) return false;
  rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
  const bool direct32 = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                        image->green_mask == 0x00FF00 && image->blue_mask == 0x0000FF &&
                        image->byte_order == LSBFirst;
  for (int y = 0; y < height; ++y) {
    uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
    if (direct32) {
      const auto* row = reinterpret_cast<const uint8_t*>(image->data) + static_cast<std::size_t>(y) * image->bytes_per_line;
      for (int x = 0; x < width; ++x) {  // bytes B, G, R, X
        out[x * 3 + 0] = row[x * 4 + 2];
        out[x * 3 + 1] = row[x * 4 + 1];
        out[x * 3 + 2] = row[x * 4 + 0];
      }
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      out[x * 3 + 0] = Channel(pixel, image->red_mask);
      out[x * 3 + 1] = Channel(pixel, image->green_mask);
      out[x * 3 + 2] = Channel(pixel, image->blue_mask);
    }
  }
  XDestroyImage(image);
  return true;
}

}  // namespace

std::string CaptureScreen(const std::string& folder) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool grabbed = false;
  {
    ErrorHandlerScope errors;
    grabbed = GrabRoot(display, width, height, rgb);
  }
  XCloseDisplay(display);
  if (!grabbed) return {};
  return SaveCapturePng(folder, ScreenshotStem("screen"), width, height, rgb);
}

}  // namespace drelk
