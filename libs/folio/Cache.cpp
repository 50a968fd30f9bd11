/*
 * Decides which page rasters to keep and which to render next, and hands out finished ones. Want
 * trims the cache to a window around the visible pages and queues what is lacking; Raster reads
 * the same cache. Each method holds the document's mutex throughout.
 */
#include "folio/DocumentImpl.h"

namespace pdf {

namespace {
constexpr std::size_t kWantBudgetBytes = 50331648;  // 48 MiB
}

void Document::Want(const std::vector<std::pair<std::int32_t, std::int32_t>>& wanted, std::int32_t first,
                    std::int32_t last) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.loaded || wanted.empty()) return;
  auto [P, W] = wanted.front();
  auto in_window = [&](std::int32_t p) {
    // Visible pages 5 to 7 keep 4 to 9; 64-bit sums avoid overflow at the limits.
    return std::int64_t(p) >= std::int64_t(first) - 1 && std::int64_t(p) <= std::int64_t(last) + 2;
  };
  if (W != d.width || (d.busy_page > 0 && !in_window(d.busy_page))) {
    // The new serial also stops the busy check below from counting the cancelled render as under
    // way.
    ++d.render_serial;
    d.CancelRunningLocked();
  }
  d.width = W;
  d.page = P;
  d.visible_first = first;
  d.visible_last = last;
  d.RemoveJobs({JobKind::render, JobKind::prefetch});
  std::erase_if(d.cache, [&](CachedPage& entry) {
    if (in_window(entry.page->page)) return false;
    RecycleLocked(d, entry);
    return true;
  });
  std::size_t total = 0;
  for (const CachedPage& entry : d.cache) total += PageBytes(*entry.page);
  bool over_budget = total >= kWantBudgetBytes;

  bool first_cached = false;
  std::uint64_t gen = d.generation.load(), serial = d.render_serial.load();
  for (auto [p, w] : wanted) {
    if (p < 1 || p > d.pages) continue;
    bool covered = false;
    for (auto it = d.cache.rbegin(); it != d.cache.rend(); ++it) {
      if (it->page->page == p) {
        // The newest raster decides; a wider one also serves.
        covered = it->width >= w;
        if (p == P) first_cached = true;
        break;
      }
    }
    // Over budget, only visible pages are queued.
    if (over_budget && (p < first || p > last)) continue;
    if (d.busy_page == p && d.busy_width == w && d.busy_serial == serial && d.busy_generation == gen) continue;
    if (covered) continue;
    Job job;
    job.kind = p == P ? JobKind::render : JobKind::prefetch;
    job.page = p;
    job.width = w;
    job.generation = gen;
    job.serial = serial;
    d.jobs.push_back(std::move(job));
  }
  // A raster of the front page at any width, even too narrow, ends the rendering state.
  d.rendering = !first_cached;
  d.wake.notify_one();
}

std::shared_ptr<const Page> Document::Raster(std::int32_t page) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  for (auto it = d.cache.rbegin(); it != d.cache.rend(); ++it)
    if (it->page->page == page) return it->page;
  return nullptr;
}

std::int32_t Document::TakeJump() {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  // Reading clears the jump, so each is reported once; 0 means none.
  return std::exchange(d.jump_page, 0);
}

}  // namespace pdf
