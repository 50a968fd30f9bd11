/*
 * Copies the document's shared state into JSON for callers. Each method takes the mutex of `Impl`
 * for its whole run, so the fields it reads fit together: a search that stores its page, index,
 * count and message under that mutex shows up whole or not at all.
 */
#include "folio/DocumentImpl.h"

namespace pdf {

nlohmann::json Document::Snapshot() {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  std::int64_t pending = 0;
  for (const Job& job : d.jobs)
    if (job.kind == JobKind::render || job.kind == JobKind::prefetch) ++pending;
  // The busy page comes on top of the queue, but only while its serial and generation are both
  // still current. Two queued rasters and a current busy one give 3; with a superseded one, 2.
  if (d.busy_page > 0 && d.busy_serial == d.render_serial.load() && d.busy_generation == d.generation.load())
    ++pending;
  nlohmann::json state = nlohmann::json::object();
  state["loaded"] = d.loaded;
  state["loading"] = d.loading;
  state["rendering"] = d.rendering;
  state["searching"] = d.searching;
  state["password_required"] = d.password_required;
  state["error"] = d.error;
  state["pages"] = d.pages;
  state["page"] = d.page;
  state["search_page"] = d.search_page;
  state["search_index"] = d.search_index;
  state["search_count"] = d.search_count;
  state["search_message"] = d.search_message;
  state["pending_rasters"] = pending;
  state["visible_first"] = d.visible_first;
  state["visible_last"] = d.visible_last;
  state["cached_pages"] = std::uint64_t(d.cache.size());
  state["raster_count"] = d.raster_count;
  state["outline_count"] = std::uint64_t(d.outline.size());
  state["outline_truncated"] = d.outline_truncated;
  state["path"] = d.path;
  state["engine"] = std::string("MuPDF ") + FZ_VERSION;
  return state;
}

nlohmann::json Document::Outline() {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  // The copy is made before the lock is released.
  return d.outline;
}

nlohmann::json Document::PageSizes() {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  nlohmann::json sizes = nlohmann::json::array();
  // Unset sizes give an empty array, not null.
  if (d.page_sizes)
    for (const Impl::Size& s : *d.page_sizes) sizes.push_back({s.width, s.height});
  return sizes;
}

}  // namespace pdf
