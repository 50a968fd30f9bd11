/*
 * Binds the exports of libfolio.so to a table of function pointers and decodes PNG files for
 * comparison. The first call of Folio loads the library and fills the table, which later calls
 * share. Texts the library returns go through Take, which gives them back to the library's own
 * release function.
 */
#include "folio/FolioLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

#include "support/LibraryPaths.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace folio_test {

namespace {
// The cast checks nothing: the pointer types in FolioApi must match the exports by hand.
template <typename F>
void Resolve(void* module, const char* name, F& out) {
  void* symbol = dlsym(module, name);
  if (!symbol) throw std::runtime_error(std::string("missing export ") + name);
  out = reinterpret_cast<F>(symbol);
}
}  // namespace

std::string FolioApi::Take(char* text) const {
  if (!text) throw std::runtime_error("null result");
  std::string copy(text);
  // This is the member bound to pdf_free, which hides the C function of that name.
  free(text);
  return copy;
}

const FolioApi& Folio() {
  // Built once; if loading throws, the next call tries again. The module is never closed, so the
  // pointers stay valid.
  static const FolioApi api = [] {
    void* module = dlopen(drelk::test::FolioLibraryPath(), RTLD_NOW | RTLD_LOCAL);
    if (!module) throw std::runtime_error(dlerror());
    FolioApi a{};
    Resolve(module, "pdf_create", a.create);
    Resolve(module, "pdf_destroy", a.destroy);
    Resolve(module, "pdf_open", a.open);
    Resolve(module, "pdf_request", a.request);
    Resolve(module, "pdf_search", a.search);
    Resolve(module, "pdf_want", a.want);
    Resolve(module, "pdf_snapshot", a.snapshot);
    Resolve(module, "pdf_outline", a.outline);
    Resolve(module, "pdf_page_sizes", a.page_sizes);
    Resolve(module, "pdf_take_jump", a.take_jump);
    Resolve(module, "pdf_raster", a.raster);
    Resolve(module, "pdf_copy_raster", a.copy_raster);
    Resolve(module, "pdf_hit", a.hit);
    Resolve(module, "pdf_glyph_boxes", a.glyph_boxes);
    Resolve(module, "pdf_text", a.text);
    Resolve(module, "pdf_capture", a.capture);
    Resolve(module, "pdf_free", a.free);
    return a;
  }();
  return api;
}

Decoded DecodePng(const std::string& path) {
  Decoded out;
  int channels = 0;
  // The 4 asks for RGBA whatever the file holds.
  unsigned char* pixels = stbi_load(path.c_str(), &out.width, &out.height, &channels, 4);
  if (!pixels) return {};
  out.rgba.assign(reinterpret_cast<const char*>(pixels), std::size_t(out.width) * out.height * 4);
  stbi_image_free(pixels);
  return out;
}

}  // namespace folio_test
