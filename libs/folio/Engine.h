#pragma once
// folio's engine layer: the only code that calls MuPDF. Every function here except
// PdfEngine::Get() must be called with the engine lock held.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
  // Runs `work` on a second thread with a context of its own, beside what the lock's holder
  // goes on doing; the holder calls WaitAside before it lets the lock go. Only for work that
  // reads a recorded display list, which threads may run at once, and touches no document.
  // Without a second context the work runs here and now.
  void StartAside(std::function<void(fz_context*)> work);
  // Returns once the work has run; throws what it threw.
  void WaitAside();
  // Pages loaded for rendering or searching since the process started.
  std::uint64_t PageLoads() const { return page_loads_; }
  void CountPageLoad() { ++page_loads_; }

  PdfEngine(const PdfEngine&) = delete;
  PdfEngine& operator=(const PdfEngine&) = delete;

 private:
  PdfEngine();
  ~PdfEngine();
  void AsideLoop();
  static void LockEngine(void* user, int lock);
  static void UnlockEngine(void* user, int lock);

  std::mutex lock_;
  // The engine's own locks, for its contexts on two threads. It takes them around a few
  // instructions, many times a glyph, so they spin rather than sleep; and only while aside
  // work runs: otherwise one thread at a time uses the engine, under `lock_`, and the calls
  // would only cost. The flag changes only on the holder's thread, between engine calls.
  std::atomic<bool> shared_{false};
  struct alignas(64) SpinLock {
    std::atomic<bool> held{false};
    void lock();
    void unlock() { held.store(false, std::memory_order_release); }
  };
  SpinLock engine_locks_[FZ_LOCK_MAX];
  fz_context* ctx_ = nullptr;
  std::uint64_t page_loads_ = 0;  // changed and read under lock_

  fz_context* aside_ctx_ = nullptr;  // made with the thread, on the first StartAside
  std::thread aside_;
  std::mutex aside_mutex_;
  std::condition_variable aside_wake_;
  std::function<void(fz_context*)> aside_work_;  // set while work waits or runs
  std::exception_ptr aside_error_;                // what the last work threw
  bool aside_stopping_ = false;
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
// What the engine draws from: a loaded page, or the display list recorded from it (the page's
// content interpreted once for both the raster and the text).
struct PageSource {
  fz_page* page = nullptr;
  fz_display_list* list = nullptr;  // used when set
};
// The page with its annotations as a display list; null on failure.
fz_display_list* EngineRecordPage(fz_page* page, fz_cookie* cookie);
void EngineDropList(fz_display_list* list);
// Draws the page into `pixels` (RGBA rows of width × 4 bytes) over an opaque white
// background; `cookie` may be aborted from another thread.
bool EngineRender(const PageSource& source, fz_rect bounds, double scale, unsigned char* pixels, int width,
                  int height, fz_cookie* cookie);
// The page's structured text, run in `ctx` (the engine's own, or the aside context).
fz_stext_page* EngineTextPage(fz_context* ctx, const PageSource& source, fz_cookie* cookie);
void EngineDropTextPage(fz_context* ctx, fz_stext_page* text);
void AbortCookie(fz_cookie* cookie);

// Glyphs of a structured-text page block by block, line by line, character by character,
// boxes in points with y growing upward; lines are separated by "\r\n" glyphs (one space when
// the next line goes on along the same baseline). At most `limit` glyphs, separators
// included. Stops early (false) when `cancelled` says so.
bool FlattenGlyphs(fz_stext_page* text, fz_rect bounds, std::size_t limit,
                   const std::function<bool()>& cancelled, std::vector<Glyph>& out);

// Outline dictionaries. Objects are borrowed from the document; null means none.
pdf_obj* EngineOutlineFirst(pdf_document* document, pdf_obj* parent);
pdf_obj* EngineOutlineNext(pdf_obj* item);
int EngineObjectNumber(pdf_obj* item);
std::string EngineOutlineTitle(pdf_obj* item);
// 0-based page of the item's destination or GoTo action; -1 when it leads nowhere here.
int EngineOutlinePage(pdf_document* document, pdf_obj* item);

}  // namespace pdf
