#pragma once
// folio's engine layer: the only code that calls MuPDF. Every function here except
// PdfEngine::Get() must be called with the engine lock held.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "folio/Document.h"

namespace pdf {

// One engine context per process, used only under its lock. The lock is always taken before
// any document's own mutex.
class PdfEngine {
 public:
  static PdfEngine& Get();
  std::mutex& Lock() { return lock_; }
  fz_context* Context() const { return ctx_; }
  // Pages loaded for rendering or searching since the process started.
  std::uint64_t PageLoads() const { return page_loads_; }
  void CountPageLoad() { ++page_loads_; }

  PdfEngine(const PdfEngine&) = delete;
  PdfEngine& operator=(const PdfEngine&) = delete;

 private:
  PdfEngine();
  ~PdfEngine();

  std::mutex lock_;
  fz_context* ctx_ = nullptr;
  std::uint64_t page_loads_ = 0;  // changed and read under lock_
};

// The open file the engine pulls its blocks from, by position.
struct FileSource {
  int fd = -1;
  std::uint32_t size = 0;
  std::uint32_t pos = 0;
  bool read_failed = false;
  unsigned char buffer[65536];
};

// Fills `buffer` with `size` bytes from `position` of the file: 1 when all of them were read.
int ReadBlock(void* param, std::uint32_t position, unsigned char* buffer, std::uint32_t size);

struct EngineOpenResult {
  pdf_document* document = nullptr;
  std::uint32_t code = 0;  // 2 read failure, 3 format, 4 password, 5 security handler
};
EngineOpenResult EngineOpen(FileSource& source, const std::string& password);
void EngineCloseDocument(pdf_document* document);
// The page objects the page tree holds, each counted once, found by walking the tree once;
// -1 when it cannot be read. The walk leaves the document with its page map: page N is the
// Nth page object met, for the calls below and for the engine's own page lookups.
int EnginePageCount(pdf_document* document);
// The page's size in points from its page object, without loading the page.
bool EnginePageSize(pdf_document* document, int index, float* width, float* height);

fz_page* EngineLoadPage(pdf_document* document, int index);
void EngineClosePage(fz_page* page);
fz_rect EnginePageBounds(fz_page* page);
// Draws the page into `pixels` (RGBA rows of width × 4 bytes) over an opaque white
// background; `cookie` may be aborted from another thread. With `text`, the page's structured
// text is made in the same run of its content (interpreted once for both, so the text is that
// of what was drawn): *text is it, or null when it could not be made and the raster stands
// without it; the caller drops it.
bool EngineRender(fz_page* page, fz_rect bounds, double scale, unsigned char* pixels, int width, int height,
                  fz_cookie* cookie, fz_stext_page** text);
// The page's structured text as a render makes it; null on failure.
fz_stext_page* EngineTextPage(fz_page* page, fz_cookie* cookie);
void EngineDropTextPage(fz_stext_page* text);
void AbortCookie(fz_cookie* cookie);
// A device that hands every call to `first`, then to `second` (neither owned).
fz_device* NewTeeDevice(fz_context* ctx, fz_device* first, fz_device* second);

// Glyphs of a structured-text page block by block, line by line, character by character,
// boxes in points with y growing upward; lines are separated by "\r\n" glyphs (one space when
// the next line goes on along the same baseline). At most `limit` glyphs, separators
// included. Stops early (false) when `cancelled` says so.
bool FlattenGlyphs(fz_stext_page* text, fz_rect bounds, std::size_t limit,
                   const std::function<bool()>& cancelled, std::vector<Glyph>& out);

// Outline dictionaries. Objects are borrowed from the document; null means none.
pdf_obj* EngineOutlineFirst(pdf_document* document, pdf_obj* parent);
pdf_obj* EngineOutlineNext(pdf_obj* item);
// What tells one item from another: its object number when it is an object of its own, else its
// address (an item written inline in its parent, which nothing else can reach).
std::uintptr_t EngineOutlineKey(pdf_obj* item);
// UTF-8, up to the first NUL; of a UTF-16 title a surrogate without its partner is left out.
std::string EngineOutlineTitle(pdf_obj* item);
// 0-based page of the item's destination or GoTo action; -1 when it leads nowhere here.
int EngineOutlinePage(pdf_document* document, pdf_obj* item);

}  // namespace pdf
