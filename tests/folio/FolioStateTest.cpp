// The state record, outline and page sizes as the host polls them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "folio/Document.h"
#include "folio/DocumentImpl.h"
#include "folio/FolioFixtures.h"

using namespace folio_test;

namespace {
// Checks what a host reads by polling: Snapshot, Outline and PageSizes, mostly compared as compact
// JSON text. Dump leaves UTF-8 as it is and throws on bytes that are not valid UTF-8. Passing
// states are made to last by holding the engine lock, which keeps the worker from loading or
// drawing until the test lets go.
std::string Dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}
}  // namespace

TEST(FolioState, FreshRecordIsExactlyTheFixture) {
  std::ifstream in(std::string(DRELK_TEST_FIXTURES) + "/folio/fixtures/fresh-snapshot.json", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream expected;
  expected << in.rdbuf();
  pdf::Document doc;
  auto state = doc.Snapshot();
  // Compared byte for byte, so the order of the keys counts and a newline at the end of the
  // fixture alone would fail. The engine entry is part of that text, so the fixture has to name
  // the MuPDF version built against.
  EXPECT_EQ(Dump(state), expected.str());
  EXPECT_EQ(state["engine"], std::string("MuPDF ") + FZ_VERSION);
  EXPECT_EQ(Dump(doc.Outline()), "[]");
  EXPECT_EQ(Dump(doc.PageSizes()), "[]");
}

TEST(FolioState, RecordAfterOpenAndAfterRender) {
  TempFolder dir;
  std::string path = dir.Path("caf\xC3\xA9.pdf");  // raw UTF-8 in the record
  WritePdf(path, PagesWithWords(3, {}));
  pdf::Document doc;
  {
    std::unique_lock<std::mutex> engine(pdf::PdfEngine::Get().Lock());
    ASSERT_EQ(doc.Open(path, ""), "");
    auto state = doc.Snapshot();
    EXPECT_TRUE(state["loading"].get<bool>());
    EXPECT_FALSE(state["loaded"].get<bool>());
    EXPECT_EQ(state["path"], path);
    EXPECT_EQ(state["pages"], 0);
    EXPECT_EQ(state["pending_rasters"], 0);  // the open job is not a render
    EXPECT_NE(Dump(state).find("caf\xC3\xA9.pdf"), std::string::npos);
  }
  ASSERT_TRUE(WaitLoaded(doc));
  ASSERT_TRUE(WaitIdle(doc));
  auto state = doc.Snapshot();
  EXPECT_EQ(state["pages"], 3);
  EXPECT_EQ(state["page"], 1);
  EXPECT_FALSE(state["rendering"].get<bool>());
  EXPECT_EQ(state["cached_pages"], 2);  // page 1 and its prefetched neighbour
  EXPECT_EQ(state["raster_count"], 2);
  EXPECT_EQ(state["error"], "");
  EXPECT_EQ(state.size(), 21u);
}

TEST(FolioState, PendingRastersCountQueuedAndCurrentRenders) {
  TempFolder dir;
  WritePdf(dir.Path("five.pdf"), PagesWithWords(5, {}));
  pdf::Document doc;
  ASSERT_TRUE(OpenAndSettle(doc, dir.Path("five.pdf")));
  std::unique_lock<std::mutex> engine(pdf::PdfEngine::Get().Lock());
  ASSERT_EQ(doc.Request(4, 900), "");
  // The worker has taken the job for page 4 and waits for the engine. The request for page 5 makes
  // that job stale, so one leaves the count as the other enters it: 1, not 2.
  ASSERT_TRUE(QueueTaken(doc));
  EXPECT_EQ(doc.Snapshot()["pending_rasters"], 1);  // the running render, still current
  ASSERT_EQ(doc.Request(5, 900), "");
  EXPECT_EQ(doc.Snapshot()["pending_rasters"], 1);  // the queued one; the running one is stale
  ASSERT_EQ(doc.Search("Page", 1, false), "");
  EXPECT_EQ(doc.Snapshot()["pending_rasters"], 1);  // a search is not a render
  // With the lock still held, the worker could not become idle.
  engine.unlock();
  ASSERT_TRUE(WaitIdle(doc));
  EXPECT_EQ(doc.Snapshot()["pending_rasters"], 0);
}

TEST(FolioState, PageSizesOfMixedPages) {
  TempFolder dir;
  std::vector<FixturePage> pages(4);
  pages[1].width = 200, pages[1].height = 300.5;
  pages[2].width = 1000, pages[2].height = 500;
  pages[3].width = 0, pages[3].height = 0;  // no usable size
  WritePdf(dir.Path("mixed.pdf"), pages);
  pdf::Document doc;
  ASSERT_EQ(doc.Open(dir.Path("mixed.pdf"), ""), "");
  ASSERT_TRUE(WaitLoaded(doc));
  // The page without a usable size is reported as 612 by 792. The values are doubles, hence the .0
  // on whole numbers.
  EXPECT_EQ(Dump(doc.PageSizes()), "[[612.0,792.0],[200.0,300.5],[1000.0,500.0],[612.0,792.0]]");
}
