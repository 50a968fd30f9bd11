#pragma once
// The state record behind pdf::Document and the pieces its worker runs.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "folio/Document.h"
#include "folio/Engine.h"

namespace pdf {

enum class JobKind : std::uint32_t { open = 0, render = 1, search = 2, prefetch = 3 };

struct Job {
  JobKind kind = JobKind::open;
  std::int32_t page = 1;
  std::int32_t width = 900;
  std::uint64_t generation = 0;
  std::uint64_t serial = 0;
  std::string path;
  std::string password;
  std::string text;
  bool backward = false;
};

struct CachedPage {
  std::int32_t width = 0;
  std::shared_ptr<const Page> page;
};

struct Document::Impl {
  struct Size {
    double width = 612, height = 792;
  };

  Impl();
  ~Impl();

  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> render_serial{0};
  std::atomic<std::uint64_t> search_serial{0};
  std::deque<Job> jobs;
  std::thread worker;
  // Worker-owned, used under the engine lock only.
  std::unique_ptr<FileSource> file;
  pdf_document* document = nullptr;
  std::int32_t document_pages = 0;

  std::int32_t pages = 0;
  std::int32_t page = 1;
  std::int32_t width = 900;
  std::int32_t jump_page = 0;
  bool loaded = false;
  bool loading = false;
  bool rendering = false;
  bool searching = false;
  bool password_required = false;
  std::string error;
  std::string search_message;
  std::string path;
  std::string search_text;
  std::int32_t search_page = 0;
  std::int32_t search_index = -1;
  std::int32_t search_count = 0;
  std::int32_t anchor_page = -1;
  std::int32_t visible_first = 0, visible_last = 0;
  std::int32_t busy_page = 0;
  std::int32_t busy_width = 0;
  std::uint64_t busy_serial = 0, busy_generation = 0;
  std::uint64_t raster_count = 0;
  std::deque<CachedPage> cache;
  // Pixel buffers of rasters that left the cache with no reader holding them, for the next
  // renders to draw into instead of mapping fresh memory. Two, because the viewer's scrolling
  // drops pages and the worker's prefetch renders them in no fixed alternation.
  std::vector<Pixels> spare_pixels;
  std::shared_ptr<const std::vector<Size>> page_sizes;
  nlohmann::json outline = nlohmann::json::array();
  bool outline_truncated = false;
  // The cookie of the render that is running, so that whoever makes it stale aborts it.
  fz_cookie* running_cookie = nullptr;

  void WorkerLoop();
  // With `mutex` held: abort the running render (its serial or generation just moved).
  void CancelRunningLocked();
  void RemoveJobs(std::initializer_list<JobKind> kinds);
  bool Current(const Job& job) const {
    return !stopping.load() && job.generation == generation.load();
  }
};

std::size_t PageBytes(const Page& page);
// With `mutex` held, for an entry leaving the cache: keeps its pixel buffer as a spare when
// nobody else holds the page.
void RecycleLocked(Document::Impl& impl, CachedPage& entry);

// Job bodies, run on the worker with the engine lock held and `mutex` not held.
void OpenPdfDocument(Document::Impl& impl, const Job& job);
void CloseDocument(Document::Impl& impl);
std::string EngineErrorText(std::uint32_t code);
void FailJob(Document::Impl& impl, const Job& job, const std::string& text);
bool IsCancelled(const Document::Impl& impl, const Job& job);
std::shared_ptr<const Page> RenderPage(Document::Impl& impl, const Job& job);
void FindText(Document::Impl& impl, const Job& job);
// `pages`: the document's page count, which a destination must lie below.
void ReadOutline(Document::Impl& impl, std::int32_t pages, pdf_obj* parent, std::int32_t parent_id, std::int32_t depth,
                 nlohmann::json& outline, std::unordered_set<std::uintptr_t>& visited, bool& truncated,
                 const Job& job);
// Glyphs of a loaded page as the render job stores them.
std::vector<Glyph> PageGlyphs(fz_page* page, fz_cookie* cookie,
                              const std::function<bool()>& cancelled, bool* complete);

constexpr std::size_t kMaxGlyphs = 200000;

}  // namespace pdf
