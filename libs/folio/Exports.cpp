// The C interface plug-ins call through the native-call bridge. Every export catches
// everything: nothing is thrown across it.
#include <cstdlib>
#include <cstring>

#include "folio/Document.h"
#include "folio/WantedPages.h"

namespace {

using pdf::Document;

// Uses malloc because pdf_free releases the result with std::free; gives null when memory runs
// out. A NUL inside the text is copied too, but ends the string for a C reader.
char* Copy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// One compact line. In strict mode a string that is not valid UTF-8 makes dump throw, so callers
// need a handler around it.
std::string Dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::string Arg(const char* text) { return text ? std::string(text) : std::string(); }

// Result and failure share one channel: an exception's message comes back in place of the result,
// so for the JSON exports an error is a plain sentence and not JSON.
template <typename F>
char* Guarded(F&& f) {
  std::string text;
  try {
    text = f();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "PDF library failure.";
  }
  return Copy(text);
}

Document* Doc(void* handle) { return static_cast<Document*>(handle); }

}  // namespace

extern "C" {

void* pdf_create() {
  try {
    return new Document();
  } catch (...) {
    return nullptr;
  }
}

void pdf_destroy(void* handle) {
  try {
    delete Doc(handle);
  } catch (...) {
  }
}

char* pdf_open(void* handle, const char* path, const char* password) {
  return Guarded([&] { return Doc(handle)->Open(Arg(path), Arg(password)); });
}

char* pdf_request(void* handle, int page, int width) {
  return Guarded([&] { return Doc(handle)->Request(page, width); });
}

char* pdf_search(void* handle, const char* text, int page, int backward) {
  return Guarded([&]() -> std::string {
    // Pages count from 1 here. A smaller number gets its message as an ordinary return, without
    // entering the document.
    if (page < 1) return "PDF search page is out of range.";
    return Doc(handle)->Search(Arg(text), page, backward != 0);
  });
}

void pdf_want(void* handle, const char* pages, int first, int last) {
  try {
    Doc(handle)->Want(pdf::ParseWantedPages(Arg(pages)), first, last);
  } catch (...) {
  }
}

char* pdf_snapshot(void* handle) {
  return Guarded([&] { return Dump(Doc(handle)->Snapshot()); });
}

char* pdf_outline(void* handle) {
  return Guarded([&] { return Dump(Doc(handle)->Outline()); });
}

char* pdf_page_sizes(void* handle) {
  return Guarded([&] { return Dump(Doc(handle)->PageSizes()); });
}

int pdf_take_jump(void* handle) {
  try {
    return Doc(handle)->TakeJump();
  } catch (...) {
    return 0;
  }
}

char* pdf_raster(void* handle, int page) {
  return Guarded([&]() -> std::string {
    auto cached = Doc(handle)->Raster(page);
    // The empty string, which is not JSON, tells the caller that there is no raster for this page.
    if (!cached) return "";
    nlohmann::json record = {{"height", cached->height},
                             {"points_height", cached->points_height},
                             {"points_width", cached->points_width},
                             {"serial", cached->serial},
                             {"width", cached->width}};
    return Dump(record);
  });
}

// Copies the whole raster or nothing. The caller passes back the serial it got from pdf_raster, so
// a raster replaced between the two calls is refused and the size the caller planned for still
// holds.
int pdf_copy_raster(void* handle, int page, double serial, unsigned char* dest, unsigned int capacity,
                    unsigned int offset) {
  try {
    // This reference keeps the pixels from being recycled by a render while they are copied.
    auto cached = Doc(handle)->Raster(page);
    if (!cached || offset > capacity || !dest || serial != double(cached->serial)) return 0;
    // The subtraction cannot wrap, since offset > capacity was refused above. With capacity 1000
    // and offset 200 the room is 800, so a raster of 801 bytes returns 0.
    std::uint64_t room = std::uint64_t(capacity) - offset;
    if (std::uint64_t(cached->pixels.size()) > room) return 0;
    std::memcpy(dest + offset, cached->pixels.data(), cached->pixels.size());
    return 1;
  } catch (...) {
    return 0;
  }
}

int pdf_hit(void* handle, int page, double x, double y) {
  try {
    return Doc(handle)->Hit(page, x, y);
  } catch (...) {
    // The same answer as for a page without glyphs.
    return -1;
  }
}

char* pdf_glyph_boxes(void* handle, int page, int first, int last) {
  return Guarded([&] { return Dump(Doc(handle)->GlyphBoxes(page, first, last)); });
}

char* pdf_text(void* handle, int page, int first, int last) {
  return Guarded([&] { return Doc(handle)->Text(page, first, last); });
}

// Does not use Guarded, because a failure here must still be JSON: an object with an "error"
// member.
char* pdf_capture(void* handle, int page, double x0, double y0, double x1, double y1, const char* path) {
  std::string text;
  try {
    text = Dump(Doc(handle)->CaptureRegion(page, x0, y0, x1, y1, Arg(path)));
  } catch (const std::exception& e) {
    // The message goes through the strict dump as well and can make it throw; the fixed text below
    // needs no encoding.
    try {
      text = Dump(nlohmann::json{{"error", e.what()}});
    } catch (...) {
      text = "{\"error\":\"PDF capture failed.\"}";
    }
  } catch (...) {
    text = "{\"error\":\"PDF capture failed.\"}";
  }
  return Copy(text);
}

// Releases the strings the exports above return; null is accepted.
void pdf_free(void* text) { std::free(text); }

}  // extern "C"
