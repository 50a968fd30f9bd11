/*
 * Turns calls on a document into jobs and runs them on one worker thread. Open, Request and Search
 * check their arguments, change the state under the mutex and queue a job, returning an empty
 * string or a message for the user. Jobs carry the generation and serial current when they were
 * queued; a later Open or Request moves those counters, and WorkerLoop drops work whose numbers no
 * longer match. The worker takes the engine lock first and the mutex inside it for short updates,
 * so callers need not wait for a render to finish.
 */
#include "folio/DocumentImpl.h"

#include "platform/Utf8.h"

namespace pdf {

namespace {
constexpr const char* kChoosePdf = "Choose a local PDF file.";
constexpr const char* kOpenFirst = "Open a PDF first.";
}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // UTF-16 needs no more units than UTF-8 has bytes, so one reservation is enough.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp;
    int extra;
    if (b < 0x80) cp = b, extra = 0;
    else if ((b & 0xE0) == 0xC0) cp = b & 0x1F, extra = 1;
    else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, extra = 2;
    else if ((b & 0xF8) == 0xF0) cp = b & 0x07, extra = 3;
    else return {};
    // The sequence's last byte is at i + extra and must exist: E2 82 alone has i = 0 and extra = 2
    // against size 2, so it is refused before the loop reads past the end.
    if (i + extra >= text.size()) return {};
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return {};
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    if (cp < 0x10000) {
      out.push_back(char16_t(cp));
    } else {
      // U+1F600 leaves 0xF600 after the subtraction, giving D83D and DE00. The low half can use cp
      // directly because 0x10000 has no bits in the lowest ten.
      out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    }
    i += extra + 1;
  }
  return out;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 1 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  drelk::platform::AppendUtf8(out, char32_t(cp));
}

Document::Impl::Impl() : file(std::make_unique<FileSource>()) {
  // Started in the body, once every member is initialised, because the thread uses them at once.
  worker = std::thread([this] { WorkerLoop(); });
}

Document::Impl::~Impl() {
  stopping.store(true);
  {
    // Passing through the mutex before notifying closes the gap between the worker's test of
    // `stopping` and its sleep; without it the wake-up could be lost and the join would hang.
    std::lock_guard<std::mutex> lock(mutex);
    ++render_serial;
    ++generation;
    CancelRunningLocked();
  }
  wake.notify_all();
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

Document::Document() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Document::~Document() = default;

void Document::Impl::CancelRunningLocked() {
  AbortCookie(running_cookie);
}

// Touches waiting jobs only; one the worker has already taken must be aborted or go stale. Call
// with `mutex` held.
void Document::Impl::RemoveJobs(std::initializer_list<JobKind> kinds) {
  std::erase_if(jobs, [&](const Job& job) {
    for (JobKind kind : kinds)
      if (job.kind == kind) return true;
    return false;
  });
}

std::string Document::Open(const std::string& path, const std::string& password) {
  // A path the state record could not carry is refused before anything changes.
  if (path.empty() || path.find('\0') != std::string::npos || !drelk::platform::IsValidUtf8(path))
    return kChoosePdf;
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  // Moving the generation first makes all earlier work stale, including a job that is running now.
  // The engine's document is left alone, since it belongs to the worker.
  std::uint64_t gen = ++d.generation;
  ++d.render_serial;
  ++d.search_serial;
  d.CancelRunningLocked();
  d.jobs.clear();
  d.cache.clear();
  d.outline = nlohmann::json::array();
  d.outline_truncated = false;
  d.password_required = false;
  d.loaded = false;
  d.loading = true;
  d.rendering = false;
  d.searching = false;
  d.pages = 0;
  d.page_sizes.reset();
  d.jump_page = 1;
  d.path = path;
  d.error.clear();
  d.search_message.clear();
  d.search_text.clear();
  d.search_page = 0;
  d.search_index = -1;
  d.page = 1;
  d.width = 900;
  Job job;
  job.kind = JobKind::open;
  job.generation = gen;
  job.serial = d.render_serial.load();
  job.path = path;
  job.password = password;
  d.jobs.push_back(std::move(job));
  d.wake.notify_one();
  return "";
}

std::string Document::Request(std::int32_t page, std::int32_t width) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  // A request made while the file is still loading is accepted without an upper page bound, as the
  // count is not known yet; its job waits behind the open job.
  if (!d.loaded && !d.loading) return kOpenFirst;
  if (width < 64 || width > 3200 || page < 1 || (d.loaded && page > d.pages))
    return "PDF page or render width is out of range.";
  d.jump_page = page;
  // Repeating a request that is still pending must not abort and restart its render.
  if (page == d.page && width == d.width && d.rendering) return "";
  d.page = page;
  d.width = width;
  d.rendering = true;
  // A raster of any width will do: with page 3 cached at 900, asking for 1200 leaves `rendering`
  // false while the sharper render is queued.
  for (auto it = d.cache.rbegin(); it != d.cache.rend(); ++it) {
    if (it->page->page == page) {
      d.rendering = false;
      break;
    }
  }
  // The serial moves before the abort, so the interrupted render fails WorkerLoop's check and
  // cannot change the state for this request.
  std::uint64_t serial = ++d.render_serial;
  d.CancelRunningLocked();
  d.RemoveJobs({JobKind::render, JobKind::prefetch});
  Job job;
  job.kind = JobKind::render;
  job.page = page;
  job.width = width;
  job.generation = d.generation.load();
  job.serial = serial;
  d.jobs.push_back(std::move(job));
  d.wake.notify_one();
  return "";
}

std::string Document::Search(const std::string& text, std::int32_t page, bool backward) {
  // The conversion serves only as a validity test here; its result is discarded.
  if (text.empty() || text.size() > 4096 || Utf8ToUtf16(text).empty())
    return "Enter valid search text (up to 4096 bytes).";
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.loaded) return kOpenFirst;
  d.RemoveJobs({JobKind::search, JobKind::prefetch});
  Job job;
  job.kind = JobKind::search;
  job.page = page;
  job.width = 0;
  job.generation = d.generation.load();
  job.serial = ++d.search_serial;
  job.text = text;
  job.backward = backward;
  // Goes ahead of a waiting render, but does not interrupt the job that is running.
  d.jobs.push_front(std::move(job));
  d.searching = true;
  d.search_message = "Searching\xE2\x80\xA6";
  d.wake.notify_one();
  return "";
}

void Document::Impl::WorkerLoop() {
  PdfEngine& engine = PdfEngine::Get();
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&] { return stopping.load() || !jobs.empty(); });
      if (stopping.load()) {
        // The engine is shared by all documents and its lock may be held for a whole render, so
        // the mutex is released before waiting for it.
        lock.unlock();
        std::lock_guard<std::mutex> engine_lock(engine.Lock());
        CloseDocument(*this);
        return;
      }
      job = std::move(jobs.front());
      jobs.pop_front();
      bool renders = job.kind == JobKind::render || job.kind == JobKind::prefetch;
      // Pages count from 1, so 0 means that no page is being rendered.
      busy_page = renders ? job.page : 0;
      busy_width = job.width;
      busy_serial = job.serial;
      busy_generation = job.generation;
    }
    // Spares a stale job the wait for the engine. The counters can still move during that wait, so
    // renders are checked again below.
    if (!Current(job)) continue;
    std::unique_lock<std::mutex> engine_lock(engine.Lock());
    try {
      switch (job.kind) {
        case JobKind::open:
          OpenPdfDocument(*this, job);
          break;
        case JobKind::search:
          if (document) FindText(*this, job);
          break;
        case JobKind::render:
        case JobKind::prefetch: {
          if (!document || job.serial != render_serial.load()) break;
          std::shared_ptr<const Page> result = RenderPage(*this, job);
          std::lock_guard<std::mutex> lock(mutex);
          // Open and Request move these counters under the mutex, so a result that passes here
          // cannot go stale before the updates below are done.
          if (stopping.load() || generation.load() != job.generation || render_serial.load() != job.serial)
            break;
          busy_page = 0;
          // A failed prefetch of a neighbour must not show as an error of the current page.
          if (job.page == page) {
            rendering = false;
            error = result ? "" : "Cannot render PDF page.";
          }
          // Neighbours are prefetched only when nothing else waits, the next page first: page 5 of
          // 10 queues 6, then 4. Prefetch jobs queue no more, and they keep this serial, so the
          // next render request makes them stale.
          if (result && job.kind == JobKind::render && jobs.empty()) {
            Job next = job;
            next.kind = JobKind::prefetch;
            if (job.page < document_pages) {
              next.page = job.page + 1;
              jobs.push_back(next);
            }
            if (job.page > 1) {
              next.page = job.page - 1;
              jobs.push_back(next);
            }
          }
          break;
        }
      }
    } catch (const std::exception&) {
      // The library's own texts only: what a file made fail (memory for a huge claim, a
      // limit) is told in terms of the file, never as the exception's text.
      FailJob(*this, job, job.kind == JobKind::open     ? EngineErrorText(3)
                          : job.kind == JobKind::search ? "PDF library failure."
                                                        : "Cannot render PDF page.");
    }
    {
      // Reached from every way out of the switch, exceptions included, with the engine lock still
      // held until the iteration ends.
      std::lock_guard<std::mutex> lock(mutex);
      busy_page = 0;
    }
  }
}

}  // namespace pdf
