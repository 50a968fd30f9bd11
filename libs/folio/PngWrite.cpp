// The PNG writer of stb_image_write, compiled once for the library; only its in-memory
// encoder is used.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "folio/PngWrite.h"

namespace pdf {

std::string EncodePng(const std::uint8_t* rgba, int width, int height) {
  int length = 0;
  unsigned char* png = stbi_write_png_to_mem(rgba, width * 4, width, height, 4, &length);
  std::string out;
  if (png && length > 0) out.assign(reinterpret_cast<const char*>(png), std::size_t(length));
  STBIW_FREE(png);
  return out;
}

}  // namespace pdf
