#include "folio/Engine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace pdf {
namespace {

void Quiet(void*, const char*) {}

int NextBlock(fz_context* ctx, fz_stream* stm, size_t) {
  auto* source = static_cast<FileSource*>(stm->state);
  if (source->pos >= source->size) return EOF;
  std::uint32_t n = std::min<std::uint32_t>(sizeof source->buffer, source->size - source->pos);
  if (!ReadBlock(source, source->pos, source->buffer, n)) {
    source->read_failed = true;
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot read the file");
  }
  source->pos += n;
  stm->rp = source->buffer;
  stm->wp = source->buffer + n;
  stm->pos = source->pos;
  return *stm->rp++;
}

void SeekBlock(fz_context*, fz_stream* stm, int64_t offset, int whence) {
  auto* source = static_cast<FileSource*>(stm->state);
  int64_t target = whence == SEEK_END ? int64_t(source->size) + offset
                   : whence == SEEK_CUR ? int64_t(stm->pos) + offset
                                        : offset;
  target = std::clamp<int64_t>(target, 0, source->size);
  source->pos = std::uint32_t(target);
  stm->pos = target;
  stm->rp = stm->wp = source->buffer;
}

void DropNothing(fz_context*, void*) {}

}  // namespace

PdfEngine& PdfEngine::Get() {
  static PdfEngine engine;
  return engine;
}

PdfEngine::PdfEngine() {
  // One thread at a time uses the context, under `lock_`: the engine needs no locks of its own.
  ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx_) throw std::runtime_error("Cannot start the PDF engine.");
  // The library reports through its results, never on the terminal.
  fz_set_warning_callback(ctx_, Quiet, nullptr);
  fz_set_error_callback(ctx_, Quiet, nullptr);
}

PdfEngine::~PdfEngine() { fz_drop_context(ctx_); }

int ReadBlock(void* param, std::uint32_t position, unsigned char* buffer, std::uint32_t size) {
  auto* source = static_cast<FileSource*>(param);
  std::uint32_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(source->fd, buffer + done, size - done, off_t(position) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += std::uint32_t(n);
  }
  return 1;
}

EngineOpenResult EngineOpen(FileSource& source, const std::string& password) {
  fz_context* ctx = PdfEngine::Get().Context();
  fz_stream* stm = nullptr;
  pdf_document* doc = nullptr;
  std::uint32_t code = 0;
  const char* pass = password.c_str();
  fz_var(stm);
  fz_var(doc);
  fz_var(code);
  fz_try(ctx) {
    stm = fz_new_stream(ctx, &source, NextBlock, DropNothing);
    stm->seek = SeekBlock;
    doc = pdf_open_document_with_stream(ctx, stm);
    if (pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, pass)) code = 4;
  }
  fz_always(ctx) { fz_drop_stream(ctx, stm); }
  fz_catch(ctx) {
    const char* message = fz_caught_message(ctx);
    code = source.read_failed ? 2 : (std::strstr(message, "crypt") ? 5 : 3);
  }
  if (code != 0) {
    EngineCloseDocument(doc);
    return {nullptr, code};
  }
  return {doc, 0};
}

void EngineCloseDocument(pdf_document* document) {
  if (!document) return;
  fz_context* ctx = PdfEngine::Get().Context();
  // The page map the walk installed is ours to free: the engine's drop frees only half of it.
  fz_free(ctx, document->fwd_page_map);
  fz_free(ctx, document->rev_page_map);
  document->fwd_page_map = nullptr;
  document->rev_page_map = nullptr;
  document->map_page_count = 0;
  document->page_map_nesting = 0;
  pdf_drop_document(ctx, document);
}

namespace {

pdf_obj* PageTreeRoot(fz_context* ctx, pdf_document* document, bool* ok) {
  pdf_obj* root = nullptr;
  fz_var(root);
  fz_try(ctx) {
    root = pdf_dict_getp(ctx, pdf_trailer(ctx, document), "Root/Pages");
    *ok = true;
  }
  fz_catch(ctx) *ok = false;
  return root;
}

// What a page tree entry is, as page lookups see it: a node when its type says so, or,
// untyped, when it has kids and no media box; any other dictionary is a page.
enum class TreeEntry { other, node, page };

struct ReadEntry {
  TreeEntry what = TreeEntry::other;
  int num = 0;              // its object number, 0 for a direct object
  pdf_obj* kids = nullptr;  // its kids array as stored (perhaps a reference)
  int kids_num = 0;         // the array's own object number when it is one
};

bool Classify(fz_context* ctx, pdf_obj* entry, ReadEntry* out) {
  bool ok = false;
  fz_var(ok);
  fz_try(ctx) {
    pdf_obj* type = pdf_dict_get(ctx, entry, PDF_NAME(Type));
    pdf_obj* kids = pdf_dict_get(ctx, entry, PDF_NAME(Kids));
    bool is_node = type ? pdf_name_eq(ctx, type, PDF_NAME(Pages)) : kids && !pdf_dict_get(ctx, entry, PDF_NAME(MediaBox));
    out->what = is_node ? TreeEntry::node : pdf_is_dict(ctx, entry) ? TreeEntry::page : TreeEntry::other;
    out->kids = kids;
    out->kids_num = out->kids && pdf_is_indirect(ctx, out->kids) ? pdf_to_num(ctx, out->kids) : 0;
    ok = true;
  }
  fz_catch(ctx) ok = false;
  return ok;
}

int ObjectNumber(fz_context* ctx, pdf_obj* obj) {
  int num = 0;
  fz_var(num);
  fz_try(ctx) num = pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : 0;
  fz_catch(ctx) num = 0;
  return num;
}

int XrefLength(fz_context* ctx, pdf_document* document) {
  int n = 0;
  fz_var(n);
  fz_try(ctx) n = pdf_xref_len(ctx, document);
  fz_catch(ctx) n = 0;
  return std::max(n, 0);
}

int ArrayLength(fz_context* ctx, pdf_obj* array) {
  int n = -1;
  fz_var(n);
  fz_try(ctx) n = pdf_array_len(ctx, array);
  fz_catch(ctx) n = -1;
  return n;
}

pdf_obj* ArrayItem(fz_context* ctx, pdf_obj* array, int index, bool* ok) {
  pdf_obj* item = nullptr;
  fz_var(item);
  fz_try(ctx) {
    item = pdf_array_get(ctx, array, index);
    *ok = true;
  }
  fz_catch(ctx) *ok = false;
  return item;
}

// The objects of the cross-reference already met by the walk. The table may grow while the
// walk runs (reading an object past it repairs the file), so it is read again for a number
// beyond it.
class SeenObjects {
 public:
  SeenObjects(fz_context* ctx, pdf_document* document) : ctx_(ctx), document_(document) {
    seen_.resize(std::size_t(XrefLength(ctx, document)));
  }
  bool Seen(int num) const { return num > 0 && std::size_t(num) < seen_.size() && seen_[std::size_t(num)]; }
  // Marks the object: false when it was met before or lies outside the table.
  bool Mark(int num) {
    if (num <= 0) return false;
    if (std::size_t(num) >= seen_.size()) seen_.resize(std::size_t(XrefLength(ctx_, document_)));
    if (std::size_t(num) >= seen_.size() || seen_[std::size_t(num)]) return false;
    seen_[std::size_t(num)] = true;
    return true;
  }

 private:
  fz_context* ctx_;
  pdf_document* document_;
  std::vector<bool> seen_;
};

// Hands the map to the engine's document, in the form its own page-tree cache takes, so that
// loading page N and finding the page of an object use it instead of walking the tree by the
// counts it claims. EngineCloseDocument frees the map; the nesting count keeps the engine's
// own load and drop of its cache from replacing or freeing it before.
bool InstallPageMap(fz_context* ctx, pdf_document* document, const std::vector<int>& pages) {
  int* forward = nullptr;
  pdf_rev_page_map* reverse = nullptr;
  bool ok = false;
  fz_var(forward);
  fz_var(reverse);
  fz_var(ok);
  fz_try(ctx) {
    int n = int(pages.size());
    forward = fz_malloc_array(ctx, n, int);
    reverse = fz_malloc_array(ctx, n, pdf_rev_page_map);
    ok = true;
  }
  fz_catch(ctx) {
    fz_free(ctx, forward);
    return false;
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    forward[i] = pages[i];
    reverse[i] = {int(i), pages[i]};
  }
  std::sort(reverse, reverse + pages.size(),
            [](const pdf_rev_page_map& a, const pdf_rev_page_map& b) { return a.object < b.object; });
  fz_free(ctx, document->fwd_page_map);
  fz_free(ctx, document->rev_page_map);
  document->fwd_page_map = forward;
  document->rev_page_map = reverse;
  document->map_page_count = int(pages.size());
  document->page_map_nesting = 1;
  return ok;
}

}  // namespace

int EnginePageCount(pdf_document* document) {
  // The tree's own /Count is a claim that costs nothing to make; the pages are counted by
  // walking the kids in tree order. Every object of the cross-reference is taken at most
  // once, whether it is a node, a kids array or a page: a node or an array reached again,
  // or a page named again, adds nothing, so the walk and the count are bounded by the
  // objects the file holds. Engine calls stay inside their own guards, apart from the walk's
  // allocations.
  fz_context* ctx = PdfEngine::Get().Context();
  bool ok = false;
  pdf_obj* root = PageTreeRoot(ctx, document, &ok);
  if (!ok) return -1;
  SeenObjects seen(ctx, document);
  std::vector<int> pages;
  struct Level {
    pdf_obj* kids;
    int count;
    int next;
  };
  std::vector<Level> levels;
  auto enter = [&](pdf_obj* node, int num) {
    ReadEntry entry;
    if (!Classify(ctx, node, &entry)) return false;
    if (num > 0 && !seen.Mark(num)) return true;
    if (!entry.kids || (entry.kids_num > 0 && !seen.Mark(entry.kids_num))) return true;
    int n = ArrayLength(ctx, entry.kids);
    if (n < 0) return false;
    levels.push_back({entry.kids, n, 0});
    return true;
  };
  if (root && !enter(root, ObjectNumber(ctx, root))) return -1;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.count) {
      levels.pop_back();
      continue;
    }
    pdf_obj* kid = ArrayItem(ctx, level.kids, level.next++, &ok);
    if (!ok) return -1;
    int num = ObjectNumber(ctx, kid);
    if (seen.Seen(num)) continue;
    ReadEntry entry;
    if (!Classify(ctx, kid, &entry)) return -1;
    if (entry.what == TreeEntry::node) {
      if (!enter(kid, num)) return -1;
    } else if (entry.what == TreeEntry::page && seen.Mark(num)) {
      // A page written in place of a reference has no object of its own to be loaded by;
      // only the file's page objects count.
      pages.push_back(num);
    }
  }
  if (pages.empty()) return 0;
  if (!InstallPageMap(ctx, document, pages)) return -1;
  return int(pages.size());
}

bool EnginePageSize(pdf_document* document, int index, float* width, float* height) {
  fz_context* ctx = PdfEngine::Get().Context();
  if (!document->fwd_page_map || index < 0 || index >= document->map_page_count) return false;
  bool ok = false;
  pdf_obj* page = nullptr;
  fz_var(page);
  fz_var(ok);
  fz_try(ctx) {
    page = pdf_load_object(ctx, document, document->fwd_page_map[index]);
    fz_rect box;
    fz_matrix ctm;
    pdf_page_obj_transform(ctx, page, &box, &ctm);
    fz_rect bounds = fz_transform_rect(box, ctm);
    *width = bounds.x1 - bounds.x0;
    *height = bounds.y1 - bounds.y0;
    ok = true;
  }
  fz_always(ctx) pdf_drop_obj(ctx, page);
  fz_catch(ctx) ok = false;
  return ok;
}

fz_page* EngineLoadPage(pdf_document* document, int index) {
  PdfEngine& engine = PdfEngine::Get();
  fz_context* ctx = engine.Context();
  engine.CountPageLoad();
  if (!document->fwd_page_map || index < 0 || index >= document->map_page_count) return nullptr;
  fz_page* page = nullptr;
  pdf_obj* object = nullptr;
  fz_var(page);
  fz_var(object);
  // By index in the page map the open job walked, past the check against the tree's claimed
  // count that fz_load_page makes first.
  fz_try(ctx) {
    object = pdf_load_object(ctx, document, document->fwd_page_map[index]);
    int before = pdf_obj_refs(ctx, object);
    page = fz_load_chapter_page(ctx, &document->super, 0, index);
    // The engine's lookup through a page map hands back a reference that nobody drops, on
    // top of the one the new page keeps: let it go, so the object is freed with the document.
    if (pdf_obj_refs(ctx, object) - before >= 2) pdf_drop_obj(ctx, object);
  }
  fz_always(ctx) pdf_drop_obj(ctx, object);
  fz_catch(ctx) page = nullptr;
  return page;
}

void EngineClosePage(fz_page* page) { fz_drop_page(PdfEngine::Get().Context(), page); }

fz_rect EnginePageBounds(fz_page* page) {
  fz_context* ctx = PdfEngine::Get().Context();
  fz_rect bounds = fz_empty_rect;
  fz_try(ctx) bounds = fz_bound_page(ctx, page);
  fz_catch(ctx) bounds = fz_empty_rect;
  return bounds;
}

namespace {
// A new text page for the page and its device; both null when the engine cannot make them.
fz_stext_page* NewTextPage(fz_context* ctx, fz_page* page, fz_device** dev) {
  fz_stext_page* text = nullptr;
  *dev = nullptr;
  fz_var(text);
  fz_try(ctx) {
    text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
    *dev = fz_new_stext_device(ctx, text, nullptr);
    // Closing the device only sums the boxes of its lines and blocks, a pass over every
    // character that nothing here reads: the glyphs take the characters' own boxes.
    (*dev)->close_device = nullptr;
  }
  fz_catch(ctx) {
    fz_drop_stext_page(ctx, text);
    text = nullptr;
  }
  return text;
}

// Runs the page's content once into `dev` and closes it: false when the engine fails.
bool RunPage(fz_context* ctx, fz_page* page, fz_device* dev, fz_cookie* cookie) {
  bool ok = false;
  fz_var(ok);
  fz_try(ctx) {
    fz_run_page(ctx, page, dev, fz_identity, cookie);
    fz_close_device(ctx, dev);
    ok = true;
  }
  fz_catch(ctx) ok = false;
  return ok;
}

// Runs the page's content once into `pix` (with `transform` from points to its pixels) and,
// when given, into `text_dev`: false when the engine fails.
bool DrawPage(fz_context* ctx, fz_page* page, fz_matrix transform, fz_pixmap* pix, fz_device* text_dev,
              fz_cookie* cookie) {
  fz_device* draw = nullptr;
  fz_device* tee = nullptr;
  fz_var(draw);
  fz_var(tee);
  fz_try(ctx) {
    // The page runs at its own scale and the draw device maps it to pixels, so the text
    // device beside it sees what a run of the page alone gives it.
    draw = fz_new_draw_device(ctx, transform, pix);
    if (text_dev) tee = NewTeeDevice(ctx, draw, text_dev);
  }
  fz_catch(ctx) {
    fz_drop_device(ctx, draw);
    return false;
  }
  const bool ok = RunPage(ctx, page, tee ? tee : draw, cookie);
  fz_drop_device(ctx, tee);
  fz_drop_device(ctx, draw);
  return ok;
}
}  // namespace

bool EngineRender(fz_page* page, fz_rect bounds, double scale, unsigned char* pixels, int width, int height,
                  fz_cookie* cookie, fz_stext_page** text) {
  fz_context* ctx = PdfEngine::Get().Context();
  fz_pixmap* pix = nullptr;
  fz_var(pix);
  fz_try(ctx) {
    pix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), fz_make_irect(0, 0, width, height),
                                           nullptr, 1, pixels);
  }
  fz_catch(ctx) return false;
  fz_matrix transform = fz_concat(fz_translate(-bounds.x0, -bounds.y0), fz_scale(float(scale), float(scale)));
  fz_device* text_dev = nullptr;
  fz_stext_page* made = text ? NewTextPage(ctx, page, &text_dev) : nullptr;
  fz_clear_pixmap_with_value(ctx, pix, 255);
  bool ok = DrawPage(ctx, page, transform, pix, text_dev, cookie);
  fz_drop_device(ctx, text_dev);
  if (!ok && made && !(cookie && cookie->abort)) {
    // The text may be what failed: the raster stands without it.
    fz_drop_stext_page(ctx, made);
    made = nullptr;
    fz_clear_pixmap_with_value(ctx, pix, 255);
    ok = DrawPage(ctx, page, transform, pix, nullptr, cookie);
  }
  fz_drop_pixmap(ctx, pix);
  if (text) *text = ok ? made : nullptr;
  if (!ok || !text) fz_drop_stext_page(ctx, made);
  return ok;
}

fz_stext_page* EngineTextPage(fz_page* page, fz_cookie* cookie) {
  fz_context* ctx = PdfEngine::Get().Context();
  fz_device* dev = nullptr;
  fz_stext_page* text = NewTextPage(ctx, page, &dev);
  if (!text) return nullptr;
  const bool ok = RunPage(ctx, page, dev, cookie);
  fz_drop_device(ctx, dev);
  if (ok) return text;
  fz_drop_stext_page(ctx, text);
  return nullptr;
}

void EngineDropTextPage(fz_stext_page* text) { fz_drop_stext_page(PdfEngine::Get().Context(), text); }

void AbortCookie(fz_cookie* cookie) {
  // The engine polls this field while it draws on the worker thread.
  if (cookie) __atomic_store_n(&cookie->abort, 1, __ATOMIC_RELAXED);
}

namespace {

Glyph BoxOf(const fz_stext_char& ch, fz_rect bounds, double height) {
  const fz_quad& q = ch.quad;
  double minx = std::min({q.ul.x, q.ur.x, q.ll.x, q.lr.x});
  double maxx = std::max({q.ul.x, q.ur.x, q.ll.x, q.lr.x});
  double miny = std::min({q.ul.y, q.ur.y, q.ll.y, q.lr.y});
  double maxy = std::max({q.ul.y, q.ur.y, q.ll.y, q.lr.y});
  Glyph g;
  g.codepoint = ch.c < 0 ? 0u : std::uint32_t(ch.c);
  g.left = minx - bounds.x0;
  g.right = maxx - bounds.x0;
  g.bottom = height - (maxy - bounds.y0);
  g.top = height - (miny - bounds.y0);
  return g;
}

// A line the engine split off although it continues the previous one on the same baseline,
// further to the right (a table column, a wide gap): the two are one line of the text.
bool ContinuesLine(const fz_stext_line& previous, const fz_stext_line& line) {
  const fz_stext_char* last = previous.last_char;
  const fz_stext_char* first = line.first_char;
  if (!last || !first || previous.wmode != 0 || line.wmode != 0) return false;
  if (previous.dir.x < 0.99f || line.dir.x < 0.99f) return false;
  float size = std::max(last->size, first->size);
  return std::fabs(first->origin.y - last->origin.y) < 0.2f * size && first->origin.x > last->origin.x;
}

}  // namespace

bool FlattenGlyphs(fz_stext_page* text, fz_rect bounds, std::size_t limit,
                   const std::function<bool()>& cancelled, std::vector<Glyph>& out) {
  double height = double(bounds.y1) - bounds.y0;
  // Line ends and gaps between split lines become characters of the text, so that a copied
  // range keeps its breaks and a phrase that wraps is found. Their box lies inside the box of
  // the drawn character before them, which comes first in the list, so they never win a hit.
  std::ptrdiff_t last_drawn = -1;
  const fz_stext_line* previous = nullptr;
  auto separate = [&](const fz_stext_line& line) {
    if (!previous || last_drawn < 0) return true;
    Glyph gap = out[std::size_t(last_drawn)];
    if (gap.left <= gap.right) gap.left = gap.right;
    static constexpr std::uint32_t kLineEnd[] = {'\r', '\n'}, kSpace[] = {' '};
    std::span<const std::uint32_t> codes = kLineEnd;
    if (ContinuesLine(*previous, line)) codes = kSpace;
    for (std::uint32_t c : codes) {
      if (out.size() >= limit) return false;
      gap.codepoint = c;
      out.push_back(gap);
    }
    return true;
  };
  // Room for every character and two separators a line, so that the list is never moved.
  std::size_t room = 0;
  for (fz_stext_block* block = text->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line; line = line->next)
      for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) room += ch == line->first_char ? 3 : 1;
  }
  out.reserve(std::min(out.size() + room, limit));
  for (fz_stext_block* block = text->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      if (!line->first_char) continue;
      if (!separate(*line)) return true;
      previous = line;
      for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        if (out.size() >= limit) return true;
        if (cancelled && cancelled()) return false;
        out.push_back(BoxOf(*ch, bounds, height));
        if (out.back().codepoint != 0) last_drawn = std::ptrdiff_t(out.size()) - 1;
      }
    }
  }
  return true;
}

pdf_obj* EngineOutlineFirst(pdf_document* document, pdf_obj* parent) {
  fz_context* ctx = PdfEngine::Get().Context();
  pdf_obj* first = nullptr;
  fz_try(ctx) {
    pdf_obj* node = parent;
    if (!node) node = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, document), PDF_NAME(Root)),
                                   PDF_NAME(Outlines));
    first = node ? pdf_dict_get(ctx, node, PDF_NAME(First)) : nullptr;
    if (first && !pdf_is_dict(ctx, first)) first = nullptr;
  }
  fz_catch(ctx) first = nullptr;
  return first;
}

pdf_obj* EngineOutlineNext(pdf_obj* item) {
  fz_context* ctx = PdfEngine::Get().Context();
  pdf_obj* next = nullptr;
  fz_try(ctx) {
    next = pdf_dict_get(ctx, item, PDF_NAME(Next));
    if (next && !pdf_is_dict(ctx, next)) next = nullptr;
  }
  fz_catch(ctx) next = nullptr;
  return next;
}

std::uintptr_t EngineOutlineKey(pdf_obj* item) {
  fz_context* ctx = PdfEngine::Get().Context();
  std::uintptr_t key = reinterpret_cast<std::uintptr_t>(item) << 1;
  // Numbers are odd keys, addresses even ones: the two never meet.
  fz_var(key);
  fz_try(ctx) {
    if (pdf_is_indirect(ctx, item)) key = std::uintptr_t(pdf_to_num(ctx, item)) << 1 | 1;
  }
  fz_catch(ctx) {}
  return key;
}

namespace {
// A UTF-16 title (after its byte-order mark) as UTF-8: a high surrogate with a low one after it
// is one character, any other surrogate is dropped, and the text ends at the first NUL.
std::string Utf16Title(const unsigned char* bytes, std::size_t size, bool big_endian) {
  std::string out;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    return big_endian ? std::uint32_t(bytes[i] << 8 | bytes[i + 1]) : std::uint32_t(bytes[i + 1] << 8 | bytes[i]);
  };
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    std::uint32_t u = unit(i);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < size) {
      std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, u);  // leaves out a lone surrogate
  }
  return out;
}
}  // namespace

std::string EngineOutlineTitle(pdf_obj* item) {
  fz_context* ctx = PdfEngine::Get().Context();
  const char* raw = nullptr;
  const char* text = nullptr;
  std::size_t size = 0;
  fz_var(raw);
  fz_var(text);
  fz_try(ctx) {
    pdf_obj* title = pdf_dict_get(ctx, item, PDF_NAME(Title));
    if (pdf_is_string(ctx, title)) raw = pdf_to_string(ctx, title, &size);
    text = pdf_dict_get_text_string(ctx, item, PDF_NAME(Title));
  }
  fz_catch(ctx) raw = text = nullptr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw);
  // The engine's own decoding pairs a high surrogate with whatever follows it.
  if (bytes && size >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)))
    return Utf16Title(bytes + 2, size - 2, bytes[0] == 0xFE);
  return text ? std::string(text) : std::string();
}

int EngineOutlinePage(pdf_document* document, pdf_obj* item) {
  fz_context* ctx = PdfEngine::Get().Context();
  int index = -1;
  fz_try(ctx) {
    pdf_obj* dest = pdf_dict_get(ctx, item, PDF_NAME(Dest));
    if (!dest) {
      pdf_obj* action = pdf_dict_get(ctx, item, PDF_NAME(A));
      if (action && pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)))
        dest = pdf_dict_get(ctx, action, PDF_NAME(D));
    }
    if (dest && (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest))) dest = pdf_lookup_dest(ctx, document, dest);
    if (dest && pdf_is_dict(ctx, dest)) dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
    if (dest && pdf_is_array(ctx, dest)) {
      pdf_obj* target = pdf_array_get(ctx, dest, 0);
      if (pdf_is_int(ctx, target)) index = pdf_to_int(ctx, target);
      else if (pdf_is_dict(ctx, target)) index = pdf_lookup_page_number(ctx, document, target);
    }
  }
  fz_catch(ctx) index = -1;
  return index;
}

}  // namespace pdf
