// The visible-range policy: what Want queues, drops and cancels; Raster; TakeJump.
#include <gtest/gtest.h>

#include "folio/Document.h"
#include "folio/DocumentImpl.h"
#include "folio/FolioFixtures.h"

using namespace folio_test;

namespace {

// Fixture PDFs are opened in pdf::Document, and the tests compare the job queue, the cached pages
// and the render serial after each request. Holding the engine lock stalls the worker in the
// middle of a job, so the queue can be read without racing it. Want replaces the queue to suit the
// visible pages, drops cached pages that are far away and cancels a running render by moving the
// serial. A cached page is shared, so a caller can keep one after the cache has let it go.
struct Queued {
  pdf::JobKind kind;
  int page, width;
  bool operator==(const Queued&) const = default;
};

// Copies the queue under the document's mutex because the worker takes jobs from it. The mutex is
// not recursive, so the caller must not hold it already.
std::vector<Queued> Jobs(pdf::Document& doc) {
  std::lock_guard<std::mutex> lock(doc.impl().mutex);
  std::vector<Queued> out;
  for (const pdf::Job& job : doc.impl().jobs) out.push_back({job.kind, job.page, job.width});
  return out;
}

constexpr auto R = pdf::JobKind::render;
constexpr auto F = pdf::JobKind::prefetch;

}  // namespace

TEST(FolioCache, WantQueuesWhatTheVisibleRangeNeeds) {
  TempFolder dir;
  std::vector<FixturePage> pages(25);
  for (auto& page : pages) page.width = page.height = 100;
  WritePdf(dir.Path("pages.pdf"), pages);
  constexpr std::size_t MiB = 1048576;

  // The default of 16 bytes keeps a page far below the cache budget; the two budget rows set their
  // own sizes.
  struct Cached {
    int page, width;
    std::size_t bytes = 16;
  };
  // One call to Want and what must follow from it. Cached pages survive from one before the first
  // visible page to two after the last: with 20 and 21 visible, 19 stays and 24 goes. Wanted pages
  // outside the visible range are queued while the cache is under budget: 24 + 24 MiB stops page 9
  // from being prefetched, and one byte less allows it.
  struct Row {
    const char* name;
    std::vector<Cached> cached;
    std::vector<std::pair<int, int>> wanted;
    int first, last;
    std::vector<Queued> jobs;
    bool rendering;
    bool serial_moves;  // the running render is cancelled
    std::vector<int> kept;
  } rows[] = {
      {"wider width re-renders the first page", {{3, 600}}, {{3, 800}, {4, 800}}, 3, 4, {{R, 3, 800}, {F, 4, 800}}, false, true, {3}},
      {"covered first page only prefetches", {{3, 900}}, {{3, 800}, {4, 800}}, 3, 4, {{F, 4, 800}}, false, true, {3}},
      {"same width keeps the running render", {{3, 900}}, {{3, 900}, {4, 900}}, 3, 4, {{F, 4, 900}}, false, false, {3}},
      {"nothing cached", {}, {{3, 900}, {4, 900}}, 3, 4, {{R, 3, 900}, {F, 4, 900}}, true, false, {}},
      {"pages outside 19 to 23 are dropped",
       {{1, 900}, {2, 900}, {3, 900}, {4, 900}, {5, 900}, {6, 900}, {7, 900}, {8, 900}, {9, 900}, {10, 900}, {19, 900}, {24, 900}},
       {{20, 900}, {21, 900}}, 20, 21, {{R, 20, 900}, {F, 21, 900}}, true, false, {19}},
      {"over budget: only visible pages", {{6, 900, 24 * MiB}, {10, 900, 24 * MiB}}, {{7, 900}, {8, 900}, {9, 900}}, 7, 8,
       {{R, 7, 900}, {F, 8, 900}}, true, false, {6, 10}},
      {"under budget: neighbours too", {{6, 900, 24 * MiB - 1}, {10, 900, 24 * MiB}}, {{7, 900}, {8, 900}, {9, 900}}, 7, 8,
       {{R, 7, 900}, {F, 8, 900}, {F, 9, 900}}, true, false, {6, 10}},
      {"pages outside the document are skipped", {}, {{0, 900}, {26, 900}, {2, 900}}, 1, 2, {{F, 2, 900}}, true, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pdf::Document doc;
    ASSERT_TRUE(OpenAndSettle(doc, dir.Path("pages.pdf")));
    // Keeps the worker from rendering while the row is checked. Being declared after doc, the lock
    // is released before the document is destroyed, so the waiting worker can go on.
    std::unique_lock<std::mutex> engine(pdf::PdfEngine::Get().Lock());
    ASSERT_EQ(doc.Request(25, 900), "");  // the worker takes it and waits for the engine
    ASSERT_TRUE(QueueTaken(doc));
    {
      std::lock_guard<std::mutex> lock(doc.impl().mutex);
      // Opening the document and the request above leave traces. Clearing the cache and the busy
      // page gives every row the same start, with just the pages injected next.
      doc.impl().cache.clear();
      doc.impl().busy_page = 0;
    }
    for (const Cached& c : row.cached) InjectPage(doc, c.page, c.width, c.bytes);
    // Read after the setup, so that a change can only come from Want.
    std::uint64_t serial = doc.impl().render_serial.load();
    doc.Want(row.wanted, row.first, row.last);
    // Order counts as well: a render of the first visible page stands ahead of the prefetches.
    EXPECT_EQ(Jobs(doc), row.jobs);
    EXPECT_EQ(State(doc)["rendering"].get<bool>(), row.rendering);
    EXPECT_EQ(doc.impl().render_serial.load() != serial, row.serial_moves);
    EXPECT_EQ(CachedPages(doc), row.kept);
    auto state = State(doc);
    EXPECT_EQ(state["page"], row.wanted.front().first);
    EXPECT_EQ(state["visible_first"], row.first);
    EXPECT_EQ(state["visible_last"], row.last);
  }
}

TEST(FolioCache, WantSkipsWhatTheWorkerIsRenderingAndCancelsFarRenders) {
  TempFolder dir;
  WritePdf(dir.Path("pages.pdf"), PagesWithWords(10, {}));
  pdf::Document doc;
  ASSERT_TRUE(OpenAndSettle(doc, dir.Path("pages.pdf")));
  std::unique_lock<std::mutex> engine(pdf::PdfEngine::Get().Lock());
  ASSERT_EQ(doc.Request(4, 900), "");
  ASSERT_TRUE(QueueTaken(doc));  // running: page 4 at 900, current
  std::uint64_t serial = doc.impl().render_serial.load();
  // Page 4 at 900 is already in the worker's hands, so page 3 alone is queued, and the running
  // render stays because 4 is visible.
  doc.Want({{3, 900}, {4, 900}}, 3, 4);
  EXPECT_EQ(Jobs(doc), (std::vector<Queued>{{R, 3, 900}}));
  EXPECT_EQ(doc.impl().render_serial.load(), serial);
  doc.Want({{9, 900}}, 9, 9);  // page 4 lies outside 8..11: its render is cancelled
  EXPECT_EQ(doc.impl().render_serial.load(), serial + 1);
  EXPECT_EQ(Jobs(doc), (std::vector<Queued>{{R, 9, 900}}));
  // With the engine free the worker goes on: the cancelled page 4 must leave nothing in the cache,
  // while page 9 is rendered.
  engine.unlock();
  ASSERT_TRUE(WaitIdle(doc));
  EXPECT_FALSE(doc.Raster(4));
  EXPECT_TRUE(doc.Raster(9));
}

// Neither call may record its visible range, which is why visible_last stays 0 both times.
TEST(FolioCache, WantBeforeLoadingOrEmptyDoesNothing) {
  pdf::Document doc;
  doc.Want({{1, 900}}, 1, 1);
  EXPECT_EQ(State(doc)["visible_last"], 0);
  TempFolder dir;
  WritePdf(dir.Path("one.pdf"), PagesWithWords(1, {}));
  ASSERT_EQ(doc.Open(dir.Path("one.pdf"), ""), "");
  ASSERT_TRUE(WaitLoaded(doc));
  doc.Want({}, 1, 1);
  EXPECT_EQ(State(doc)["visible_last"], 0);
}

TEST(FolioCache, RasterGivesTheNewestEntryAndTakeJumpOnce) {
  TempFolder dir;
  WritePdf(dir.Path("pages.pdf"), PagesWithWords(8, {}));
  pdf::Document doc;
  // 0 means no jump is waiting. Opening a document leaves a jump to page 1 and a request leaves
  // one to its own page; taking it clears it.
  EXPECT_EQ(doc.TakeJump(), 0);
  ASSERT_EQ(doc.Open(dir.Path("pages.pdf"), ""), "");
  EXPECT_EQ(doc.TakeJump(), 1);
  EXPECT_EQ(doc.TakeJump(), 0);
  ASSERT_TRUE(WaitLoaded(doc));
  ASSERT_TRUE(WaitIdle(doc));
  ASSERT_EQ(doc.Request(7, 900), "");
  EXPECT_EQ(doc.TakeJump(), 7);
  EXPECT_EQ(doc.TakeJump(), 0);
  ASSERT_TRUE(WaitIdle(doc));

  // The worker is idle and cannot render now, so the injected pages are the newest entries for
  // page 5.
  std::unique_lock<std::mutex> engine(pdf::PdfEngine::Get().Lock());
  auto older = InjectPage(doc, 5, 300);
  // Narrower than the older entry on purpose: the newest wins, not the widest.
  auto newer = InjectPage(doc, 5, 200);
  EXPECT_EQ(doc.Raster(5), newer);
  EXPECT_FALSE(doc.Raster(99));
  // This pointer keeps the page and its pixels alive after the cache drops its own.
  std::shared_ptr<const pdf::Page> held = doc.Raster(7);
  ASSERT_TRUE(held);
  doc.Want({{1, 900}}, 1, 1);  // 7 lies outside 0..3: dropped from the cache
  EXPECT_FALSE(doc.Raster(7));
  EXPECT_EQ(held->page, 7);
  // Four bytes per pixel. The width is widened first so that the product is computed in size_t.
  EXPECT_EQ(held->pixels.size(), std::size_t(held->width) * held->height * 4);
}
