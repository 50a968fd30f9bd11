// The implementation of the image writer library, compiled once for the whole program; only
// its in-memory writers are used.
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

#include "ui/images/StbImageWrite.h"

namespace drelk {
namespace {

// The writer may call this several times for one image, each time with the next run of bytes, so
// it appends. `context` must be the address of the std::string that StbEncode passes.
void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::string StbEncode(const std::string& format, int width, int height, const uint8_t* rgba, int jpegQuality,
                      int pngLevel) {
  std::string out;
  int ok = 0;
  stbi_write_png_compression_level = pngLevel;
  if (format == "png") {
    // The stride of width * 4 bytes means tightly packed rows: 3 pixels take 12 bytes.
    ok = stbi_write_png_to_func(&Append, &out, width, height, 4, rgba, width * 4);
  } else if (format == "jpg") {
    ok = stbi_write_jpg_to_func(&Append, &out, width, height, 4, rgba, jpegQuality);
  } else if (format == "bmp") {
    ok = stbi_write_bmp_to_func(&Append, &out, width, height, 4, rgba);
  } else if (format == "tga") {
    stbi_write_tga_with_rle = 1;
    ok = stbi_write_tga_to_func(&Append, &out, width, height, 4, rgba);
  }
  // `ok` is still 0 for a format name that matched no branch, and an encoder that fails may
  // already have appended bytes; both cases end as an empty string.
  if (!ok) out.clear();
  return out;
}

}  // namespace drelk
