/*
 * Opens a PDF for a job: checks the file, hands it to the engine, measures the pages, reads the
 * outline, then publishes the results together under impl.mutex. The slow steps fill local
 * variables without that mutex and look again and again whether the job is still current, so an
 * overtaken job publishes no pages. Failures close the document first and then leave their text
 * through FailJob. The engine calls need the engine lock, which is not taken here, so the caller
 * must already hold it.
 */
#include "folio/DocumentImpl.h"

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdf {

namespace {
// Also keeps every accepted size within 32 bits, so the cast in OpenLocalFile loses nothing.
constexpr std::uint64_t kMaxFileBytes = 1073741824;  // 1 GiB
constexpr const char* kUnreadable = "Cannot read PDF, or file exceeds the 1 GiB local limit.";

// A regular file of an acceptable size, or -1.
int OpenLocalFile(const std::string& path, std::uint32_t* size) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the type check below then
  // rejects it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  // Asked of the open descriptor, not the path, so type and size belong to the very file that will
  // be read. An empty file is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 ||
      std::uint64_t(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return -1;
  }
  *size = std::uint32_t(st.st_size);
  return fd;
}
}  // namespace

std::string EngineErrorText(std::uint32_t code) {
  switch (code) {
    case 2: return "Cannot read the PDF file.";
    case 3: return "The PDF is malformed or unsupported.";
    case 4: return "This PDF needs a valid password.";
    case 5: return "This PDF uses an unsupported security scheme.";
    default: return "Cannot open PDF (PDF engine error " + std::to_string(code) + ").";
  }
}

// Takes impl.mutex itself, so the caller must not hold it. For a stale job it changes nothing: the
// flags then belong to a newer request.
void FailJob(Document::Impl& impl, const Job& job, const std::string& text) {
  std::lock_guard<std::mutex> lock(impl.mutex);
  if (!impl.Current(job)) return;
  impl.error = text;
  impl.loading = false;
  impl.rendering = false;
  impl.searching = false;
}

// The document goes before its descriptor, since the engine reads through it. Members are reset,
// so a second call finds nothing left to close.
void CloseDocument(Document::Impl& impl) {
  if (impl.document) {
    EngineCloseDocument(impl.document);
    impl.document = nullptr;
  }
  if (impl.file->fd >= 0) {
    ::close(impl.file->fd);
    impl.file->fd = -1;
  }
  std::lock_guard<std::mutex> lock(impl.mutex);
  // Cached pages are found by page number and width alone, so those of the old file would
  // otherwise be served for the next one.
  impl.cache.clear();
  impl.spare_pixels.clear();
}

void OpenPdfDocument(Document::Impl& impl, const Job& job) {
  CloseDocument(impl);
  FileSource& file = *impl.file;
  std::uint32_t size = 0;
  int fd = OpenLocalFile(job.path, &size);
  if (fd < 0) {
    FailJob(impl, job, kUnreadable);
    return;
  }
  file.fd = fd;
  file.size = size;
  file.pos = 0;
  file.read_failed = false;

  EngineOpenResult opened = EngineOpen(file, job.password);
  impl.document = opened.document;
  if (!impl.document) {
    {
      // The inner scope ends the lock before CloseDocument and FailJob, which both take the same
      // mutex.
      std::lock_guard<std::mutex> lock(impl.mutex);
      // Any other failure code sets this back to false.
      if (impl.Current(job)) impl.password_required = opened.code == 4;
    }
    CloseDocument(impl);
    FailJob(impl, job, EngineErrorText(opened.code));
    return;
  }
  int count = EnginePageCount(impl.document);
  if (count < 0) {
    CloseDocument(impl);
    FailJob(impl, job, EngineErrorText(3));
    return;
  }
  if (count < 1) {
    CloseDocument(impl);
    FailJob(impl, job, "This PDF has no readable pages.");
    return;
  }
  auto sizes = std::make_shared<std::vector<Document::Impl::Size>>();
  sizes->reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    if (!impl.Current(job)) break;
    float w = 0, h = 0;
    Document::Impl::Size s;
    if (EnginePageSize(impl.document, i, &w, &h) && std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0) {
      s.width = w;
      s.height = h;
    }
    // A page without a usable size still gets a default entry, so that entry i stays page i + 1.
    sizes->push_back(s);
  }
  if (!impl.Current(job)) return;

  nlohmann::json outline = nlohmann::json::array();
  std::unordered_set<std::uintptr_t> visited;
  bool truncated = false;
  ReadOutline(impl, count, nullptr, 0, 0, outline, visited, truncated, job);

  std::lock_guard<std::mutex> lock(impl.mutex);
  // Checked again under the mutex, as the job may have gone stale during the outline walk.
  if (!impl.Current(job)) return;
  impl.page_sizes = std::move(sizes);
  impl.outline = std::move(outline);
  impl.outline_truncated = truncated;
  impl.document_pages = count;
  impl.pages = count;
  impl.loaded = true;
  impl.loading = false;
  impl.error.clear();
  // The first render is queued only when no other job waits. It carries the current render serial,
  // without which IsCancelled would drop it.
  if (impl.jobs.empty()) {
    Job render;
    render.kind = JobKind::render;
    render.page = impl.page;
    render.width = impl.width;
    render.generation = job.generation;
    render.serial = impl.render_serial.load();
    impl.jobs.push_back(std::move(render));
  }
}

// Walks the tree depth first into a flat list, where an item's id is its position from 1 and
// parent 0 means top level. A with child B, followed by C, gives ids 1, 2, 3 with parents 0, 1, 0.
void ReadOutline(Document::Impl& impl, std::int32_t pages, pdf_obj* parent, std::int32_t parent_id, std::int32_t depth,
                 nlohmann::json& outline, std::unordered_set<std::uintptr_t>& visited, bool& truncated,
                 const Job& job) {
  pdf_obj* child = EngineOutlineFirst(impl.document, parent);
  // Depths 0 to 31 are kept. Only this branch is cut; the caller goes on with the next sibling.
  if (depth >= 32 && child) {
    truncated = true;
    return;
  }
  while (child) {
    if (!impl.Current(job)) return;
    if (outline.size() >= 4096) {
      truncated = true;
      return;
    }
    // A key met before means the links loop or share an item, so this sibling chain ends here.
    if (!visited.insert(EngineOutlineKey(child)).second) {
      truncated = true;
      return;
    }
    // The title counts in its UTF-16 form with the terminator.
    std::string title = EngineOutlineTitle(child);
    std::size_t units = Utf8ToUtf16(title).size();
    // 4095 units make 8192 bytes with the terminator and pass; 4096 make 8194, and the item
    // becomes "Untitled".
    if (units == 0 || (units + 1) * 2 > 8192) title.clear();
    int index = EngineOutlinePage(impl.document, child);
    std::int32_t id = std::int32_t(outline.size()) + 1;
    // From 0-based to 1-based, with 0 for an item that leads to no page.
    std::int32_t page = index >= 0 && index < pages ? index + 1 : 0;
    outline.push_back({{"id", id}, {"page", page}, {"parent", parent_id},
                       {"title", title.empty() ? std::string("Untitled") : title}});
    ReadOutline(impl, pages, child, id, depth + 1, outline, visited, truncated, job);
    child = EngineOutlineNext(child);
  }
}

}  // namespace pdf
