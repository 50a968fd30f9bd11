#include "folio/DocumentImpl.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace pdf {

namespace {
constexpr double kMaxRasterHeight = 4096;
constexpr double kMaxRasterArea = 8388608;  // 2^23 pixels
constexpr std::size_t kMaxCacheEntries = 24;
constexpr std::size_t kMaxCacheBytes = 67108864;  // 64 MiB
constexpr std::size_t kMaxSpares = 2;
constexpr std::size_t kMaxSpareBytes = 33554432;  // 32 MiB: one raster of the largest size

// Publishes the running render's cookie for as long as the engine works on it, so that a
// request that makes the job stale can abort the engine mid-page.
class CookieScope {
 public:
  CookieScope(Document::Impl& impl, fz_cookie* cookie) : impl_(impl) {
    std::lock_guard<std::mutex> lock(impl_.mutex);
    impl_.running_cookie = cookie;
  }
  ~CookieScope() {
    std::lock_guard<std::mutex> lock(impl_.mutex);
    impl_.running_cookie = nullptr;
  }
  CookieScope(const CookieScope&) = delete;
  CookieScope& operator=(const CookieScope&) = delete;

 private:
  Document::Impl& impl_;
};

struct PageCloser {
  fz_page* page;
  ~PageCloser() { EngineClosePage(page); }
};

}  // namespace

std::size_t PageBytes(const Page& page) { return page.pixels.size() + 40 * page.glyphs.size(); }

void RecycleLocked(Document::Impl& impl, CachedPage& entry) {
  // The cache's reference is the only one and new ones are only handed out under `mutex`,
  // so the page is no longer anybody's; it was made mutable, as every page is.
  if (entry.page.use_count() != 1) return;
  // Orders the last reader's use of the pixels before their reuse (its release was the drop).
#if defined(__SANITIZE_THREAD__)
  return;  // the thread sanitizer cannot follow a fence: its builds never reuse pixels
#else
  std::atomic_thread_fence(std::memory_order_acquire);
#endif
  auto& pixels = const_cast<Page&>(*entry.page).pixels;
  std::size_t held = pixels.capacity();
  for (const Pixels& spare : impl.spare_pixels) held += spare.capacity();
  if (impl.spare_pixels.size() < kMaxSpares && held <= kMaxSpareBytes) impl.spare_pixels.push_back(std::move(pixels));
}

bool IsCancelled(const Document::Impl& impl, const Job& job) {
  return impl.stopping.load() || job.generation != impl.generation.load() ||
         job.serial != impl.render_serial.load();
}

namespace {
// The glyphs of a text page, which it drops.
std::vector<Glyph> TakeGlyphs(fz_stext_page* text, fz_rect bounds, const std::function<bool()>& cancelled,
                              bool* complete) {
  std::vector<Glyph> glyphs;
  *complete = true;
  if (!text) return glyphs;
  struct Drop {
    fz_stext_page* text;
    ~Drop() { EngineDropTextPage(text); }
  } drop{text};
  *complete = FlattenGlyphs(text, bounds, kMaxGlyphs, cancelled, glyphs);
  return glyphs;
}
}  // namespace

std::vector<Glyph> PageGlyphs(fz_page* page, fz_cookie* cookie,
                              const std::function<bool()>& cancelled, bool* complete) {
  return TakeGlyphs(EngineTextPage(page, cookie), EnginePageBounds(page), cancelled, complete);
}

std::shared_ptr<const Page> RenderPage(Document::Impl& impl, const Job& job) {
  // The page's raster at another width (a zoom): its glyphs are what this render would extract,
  // since they are read at the page's own scale, so they are taken over. Held only until then,
  // so that its buffer can still be recycled when this render replaces it.
  std::shared_ptr<const Page> other_width;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    for (auto it = impl.cache.begin(); it != impl.cache.end(); ++it) {
      if (it->page->page != job.page) continue;
      if (it->width != job.width) {
        other_width = it->page;
        continue;
      }
      CachedPage hit = *it;
      impl.cache.erase(it);
      impl.cache.push_back(hit);
      return hit.page;
    }
  }
  fz_page* loaded = EngineLoadPage(impl.document, job.page - 1);
  if (!loaded) return nullptr;
  PageCloser closer{loaded};

  auto page = std::make_shared<Page>();
  page->page = job.page;
  fz_rect bounds = EnginePageBounds(loaded);
  page->points_width = double(bounds.x1) - bounds.x0;
  page->points_height = double(bounds.y1) - bounds.y0;
  double pw = page->points_width, ph = page->points_height;
  if (!std::isfinite(pw) || !std::isfinite(ph) || pw <= 0 || ph <= 0) return nullptr;

  double scale = std::min({kMaxRasterHeight / ph, double(job.width) / pw, std::sqrt(kMaxRasterArea / (pw * ph))});
  page->width = std::max(1, int(pw * scale));
  page->height = std::max(1, int(scale * ph));
  std::size_t bytes = std::size_t(page->width) * std::size_t(page->height) * 4;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    // Only a buffer of about this size: the cache weighs pages by their pixels' size.
    auto& spares = impl.spare_pixels;
    auto fits = std::find_if(spares.begin(), spares.end(), [&](const Pixels& spare) {
      return spare.capacity() >= bytes && spare.capacity() - bytes <= bytes / 4;
    });
    if (fits != spares.end()) {
      page->pixels = std::move(*fits);
      spares.erase(fits);
    } else {
      spares.clear();  // another size: the view was zoomed, the old buffers would only hold memory
    }
  }
  page->pixels.resize(bytes);

  fz_cookie cookie{};
  {
    CookieScope scope(impl, &cookie);
    if (IsCancelled(impl, job)) return nullptr;
    // An empty list may be a text page the engine failed to make, which a new try can give.
    bool take_glyphs = other_width && !other_width->glyphs.empty();
    // The text is made in the drawing's run of the page: the content is interpreted once.
    fz_stext_page* text = nullptr;
    bool drawn = EngineRender(loaded, bounds, scale, page->pixels.data(), page->width, page->height, &cookie,
                              take_glyphs ? nullptr : &text);
    bool complete = true;
    std::vector<Glyph> glyphs = TakeGlyphs(text, bounds, [&] { return IsCancelled(impl, job); }, &complete);
    if (!drawn || !complete || IsCancelled(impl, job)) return nullptr;
    // Not one conditional expression: its common type, a const vector, would copy both ways.
    if (take_glyphs) page->glyphs = other_width->glyphs;
    else page->glyphs = std::move(glyphs);
    other_width.reset();
  }
  if (IsCancelled(impl, job)) return nullptr;

  std::lock_guard<std::mutex> lock(impl.mutex);
  if (IsCancelled(impl, job)) return nullptr;
  page->serial = ++impl.raster_count;
  std::erase_if(impl.cache, [&](CachedPage& entry) {
    if (entry.page->page != job.page) return false;
    RecycleLocked(impl, entry);
    return true;
  });
  impl.cache.push_back({job.width, page});
  std::size_t total = 0;
  for (const CachedPage& entry : impl.cache) total += PageBytes(*entry.page);
  while (impl.cache.size() > kMaxCacheEntries || (impl.cache.size() > 1 && total > kMaxCacheBytes)) {
    total -= PageBytes(*impl.cache.front().page);
    RecycleLocked(impl, impl.cache.front());
    impl.cache.pop_front();
  }
  return page;
}

}  // namespace pdf
