// Text search: walk order, wrap-around, continuation from the last match, letter case.
#include <gtest/gtest.h>

#include "folio/Document.h"
#include "folio/DocumentImpl.h"
#include "folio/FolioFixtures.h"

using namespace folio_test;

namespace {

struct Result {
  int page, index, count;
  std::string message;
};

Result Find(pdf::Document& doc, const std::string& text, int page, bool backward) {
  EXPECT_EQ(doc.Search(text, page, backward), "");
  EXPECT_TRUE(WaitFor([&] { return !doc.Snapshot()["searching"].get<bool>(); }));
  auto s = doc.Snapshot();
  return {s["search_page"], s["search_index"], s["search_count"], s["search_message"]};
}

std::unique_ptr<pdf::Document> Loaded(const std::string& path) {
  auto doc = std::make_unique<pdf::Document>();
  EXPECT_TRUE(OpenAndSettle(*doc, path));
  return doc;
}

}  // namespace

TEST(FolioSearch, WalksForwardAndBackwardWithWrapAround) {
  TempFolder dir;
  // "Page N" opens every page; the words sit on chosen pages.
  WritePdf(dir.Path("five.pdf"),
           PagesWithWords(5, {{1, "alpha"}, {5, "alpha"}, {3, "beta"}, {4, "beta"}, {2, "gamma and gamma"}}));
  auto doc = Loaded(dir.Path("five.pdf"));
  struct Row {
    std::string text;
    int page;
    bool backward;
    int found;
  } rows[] = {
      {"alpha", 3, false, 5},  // 3, 4, 5: found on 5 before wrapping to 1
      {"beta", 2, true, 4},    // 2, 1, 5, 4
      {"beta", 3, true, 3},    // the start page first
      {"gamma", 4, false, 2},  // 4, 5, 1, 2
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " from " + std::to_string(row.page));
    // Another text first, so that each search starts afresh.
    Find(*doc, "Page", 1, false);
    Result r = Find(*doc, row.text, row.page, row.backward);
    EXPECT_EQ(r.page, row.found);
    EXPECT_EQ(r.message, "Match on page " + std::to_string(row.found));
    EXPECT_EQ(r.count, int(row.text.size()));
  }
  // Continuing from the match on 5 goes on to 1; the match's glyphs read as the text.
  Find(*doc, "Page", 1, false);
  EXPECT_EQ(Find(*doc, "alpha", 3, false).page, 5);
  Result next = Find(*doc, "alpha", 5, false);
  EXPECT_EQ(next.page, 1);
  ASSERT_EQ(doc->Request(1, 900), "");
  ASSERT_TRUE(WaitFor([&] { return doc->Raster(1) != nullptr; }));
  EXPECT_EQ(doc->Text(1, next.index, next.index + next.count - 1), "alpha");
}

TEST(FolioSearch, ContinuationOnOnePageAndAcrossTheStart) {
  TempFolder dir;
  WritePdf(dir.Path("five.pdf"), PagesWithWords(5, {{2, "gamma and gamma"}, {4, "unique"}}));
  auto doc = Loaded(dir.Path("five.pdf"));
  Result first = Find(*doc, "gamma", 2, false);
  ASSERT_EQ(first.page, 2);
  Result second = Find(*doc, "gamma", 2, false);
  EXPECT_EQ(second.page, 2);
  EXPECT_GT(second.index, first.index);
  Result back = Find(*doc, "gamma", 2, true);  // before the second: the first again
  EXPECT_EQ(back.page, 2);
  EXPECT_EQ(back.index, first.index);
  // From another page the search starts that page afresh.
  EXPECT_EQ(Find(*doc, "gamma", 1, false).index, first.index);

  // "Page" sits at index 0 of every page: backward from there goes to the previous page.
  Find(*doc, "unique", 1, false);
  Result p3 = Find(*doc, "Page", 3, true);
  EXPECT_EQ(p3.page, 3);
  EXPECT_EQ(p3.index, 0);
  Result p2 = Find(*doc, "Page", 3, true);
  EXPECT_EQ(p2.page, 2);
  EXPECT_EQ(p2.index, 0);

  // A single match: found, then none (the result is cleared), then found again.
  Result u1 = Find(*doc, "unique", 4, false);
  EXPECT_EQ(u1.page, 4);
  Result none = Find(*doc, "unique", 4, false);
  EXPECT_EQ(none.message, "No matches.");
  EXPECT_EQ(none.page, 0);
  EXPECT_EQ(none.index, -1);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(Find(*doc, "unique", 4, false).page, 4);
}

TEST(FolioSearch, PageAboveTheCountAndLetterCase) {
  TempFolder dir;
  WritePdf(dir.Path("five.pdf"), PagesWithWords(5, {{3, "Mixed Case \xC9" "cole"}}));
  auto doc = Loaded(dir.Path("five.pdf"));
  Result last = Find(*doc, "Page", 9, false);  // searched from the last page
  EXPECT_EQ(last.page, 5);
  EXPECT_EQ(last.index, 0);
  EXPECT_EQ(Find(*doc, "Page", 9, false).page, 5);  // 9 is not the anchor: afresh again
  EXPECT_EQ(Find(*doc, "Page", 5, false).page, 1);  // 5 is: continues past it

  EXPECT_EQ(Find(*doc, "mIXED cASE", 1, false).page, 3);
  EXPECT_EQ(Find(*doc, "\xC3\xA9" "COLE", 1, false).page, 3);
  EXPECT_EQ(Find(*doc, "absent", 1, false).message, "No matches.");
}

TEST(FolioSearch, NewerSearchOrOpenDropsTheResult) {
  TempFolder dir;
  std::vector<FixturePage> pages = PagesWithWords(40, {{40, "needle"}});
  WritePdf(dir.Path("long.pdf"), pages);
  auto doc = Loaded(dir.Path("long.pdf"));
  {
    std::unique_lock<std::mutex> engine(pdf::PdfEngine::Get().Lock());
    ASSERT_EQ(doc->Search("needle", 1, false), "");
    ASSERT_TRUE(QueueTaken(*doc));
    ASSERT_EQ(doc->Search("Page 7", 1, false), "");  // the running one becomes stale
  }
  ASSERT_TRUE(WaitIdle(*doc));
  auto s = doc->Snapshot();
  EXPECT_EQ(s["search_page"], 7);
  EXPECT_EQ(s["search_message"], "Match on page 7");
  ASSERT_EQ(doc->Open(dir.Path("long.pdf"), ""), "");
  s = doc->Snapshot();
  EXPECT_EQ(s["search_page"], 0);
  EXPECT_EQ(s["search_index"], -1);
  EXPECT_EQ(s["search_message"], "");
}
