#pragma once
// The built libfolio.so, loaded with dlopen and its exports resolved by name, as the
// native-call bridge does.
#include <string>

namespace folio_test {

struct FolioApi {
  void* (*create)();
  void (*destroy)(void*);
  char* (*open)(void*, const char*, const char*);
  char* (*request)(void*, int, int);
  char* (*search)(void*, const char*, int, int);
  void (*want)(void*, const char*, int, int);
  char* (*snapshot)(void*);
  char* (*outline)(void*);
  char* (*page_sizes)(void*);
  int (*take_jump)(void*);
  char* (*raster)(void*, int);
  int (*copy_raster)(void*, int, double, unsigned char*, unsigned int, unsigned int);
  int (*hit)(void*, int, double, double);
  char* (*glyph_boxes)(void*, int, int, int);
  char* (*text)(void*, int, int, int);
  char* (*capture)(void*, int, double, double, double, double, const char*);
  void (*free)(void*);

  // Copies a returned text and releases it.
  std::string Take(char* text) const;
};

const FolioApi& Folio();

// Decoded RGBA pixels of a PNG file; empty when it does not decode.
struct Decoded {
  int width = 0, height = 0;
  std::string rgba;
};
Decoded DecodePng(const std::string& path);

}  // namespace folio_test
