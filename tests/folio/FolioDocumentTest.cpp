// The controller: refusals, the job queue, superseded opens, prefetch order.
#include <gtest/gtest.h>

#include "folio/Document.h"
#include "folio/DocumentImpl.h"
#include "folio/FolioFixtures.h"

using namespace folio_test;

namespace {

constexpr const char* kRange = "PDF page or render width is out of range.";
constexpr const char* kSearchText = "Enter valid search text (up to 4096 bytes).";

std::vector<pdf::JobKind> QueuedKinds(pdf::Document& doc) {
  std::lock_guard<std::mutex> lock(doc.impl().mutex);
  std::vector<pdf::JobKind> kinds;
  for (const pdf::Job& job : doc.impl().jobs) kinds.push_back(job.kind);
  return kinds;
}

}  // namespace

TEST(FolioDocument, RequestsAreRefusedAsTheDocumentStateSays) {
  TempFolder dir;
  std::string path = dir.Path("three.pdf");
  WritePdf(path, PagesWithWords(3, {}));
  pdf::Document doc;
  auto state = State(doc);
  EXPECT_EQ(state["page"], 1);
  for (const char* flag : {"loaded", "loading", "rendering", "searching", "password_required"})
    EXPECT_FALSE(state[flag].get<bool>()) << flag;
  EXPECT_EQ(doc.Request(1, 900), "Open a PDF first.");
  EXPECT_EQ(doc.Search("word", 1, false), "Open a PDF first.");
  EXPECT_EQ(doc.Open("", ""), "Choose a local PDF file.");
  EXPECT_EQ(doc.Open(std::string("a\0b.pdf", 7), ""), "Choose a local PDF file.");
  EXPECT_EQ(doc.impl().generation.load(), 0u);

  {
    // While the file loads only the lower page bound is known.
    std::unique_lock<std::mutex> engine(pdf::PdfEngine::Get().Lock());
    ASSERT_EQ(doc.Open(path, ""), "");
    struct Row {
      int page, width;
      const char* answer;
    } rows[] = {{5, 900, ""}, {5, 63, kRange}, {5, 3201, kRange}, {5, 64, ""}, {5, 3200, ""}, {0, 900, kRange}};
    for (const Row& row : rows) EXPECT_EQ(doc.Request(row.page, row.width), row.answer) << row.page << "@" << row.width;
    EXPECT_EQ(doc.Search("word", 1, false), "Open a PDF first.");
  }
  ASSERT_TRUE(WaitLoaded(doc));
  EXPECT_EQ(doc.Request(4, 900), kRange);
  EXPECT_EQ(doc.TakeJump(), 5);  // the last accepted request while loading
  EXPECT_EQ(doc.Request(3, 900), "");
  EXPECT_EQ(doc.TakeJump(), 3);

  struct SearchRow {
    std::string text;
    const char* answer;
  } searches[] = {{std::string(4096, 'a'), ""},
                  {std::string(4097, 'a'), kSearchText},
                  {"", kSearchText},
                  {"a\x80", kSearchText},
                  {"a\xE2\x82", kSearchText},
                  {"\xED\xA0\x80", kSearchText},
                  {std::string("a\0b", 3), kSearchText},
                  {"\xF4\x90\x80\x80", kSearchText},
                  {"\xF8\x88\x80\x80\x80", kSearchText},
                  {"\xC1\xBF", ""},
                  {"\xF0\x9F\x98\x80", ""}};
  for (const SearchRow& row : searches) EXPECT_EQ(doc.Search(row.text, 1, false), row.answer) << row.text.size();
}

TEST(FolioDocument, Utf16Conversion) {
  EXPECT_EQ(pdf::Utf8ToUtf16("A\xC3\xA9\xE2\x82\xAC"), u"A\u00E9\u20AC");
  EXPECT_EQ(pdf::Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string({0xD83D, 0xDE00}));
  EXPECT_EQ(pdf::Utf8ToUtf16("\xC1\xBF"), std::u16string(1, char16_t(0x7F)));  // overlong, accepted
  EXPECT_TRUE(pdf::Utf8ToUtf16("\xE2\x82").empty());
}

TEST(FolioDocument, SecondOpenDuringSlowFirstPublishesOnlyTheLast) {
  TempFolder dir;
  WritePdf(dir.Path("a.pdf"), PagesWithWords(3, {}));
  WritePdf(dir.Path("b.pdf"), PagesWithWords(4, {}));
  WritePdf(dir.Path("c.pdf"), PagesWithWords(5, {}));
  pdf::Document doc;
  {
    std::unique_lock<std::mutex> engine(pdf::PdfEngine::Get().Lock());
    ASSERT_EQ(doc.Open(dir.Path("a.pdf"), ""), "");
    ASSERT_TRUE(QueueTaken(doc));  // a's open job is running (waiting for the engine)
    ASSERT_EQ(doc.Open(dir.Path("b.pdf"), ""), "");  // queued, then removed by the next
    ASSERT_EQ(doc.Open(dir.Path("c.pdf"), ""), "");
    EXPECT_EQ(QueuedKinds(doc), std::vector<pdf::JobKind>{pdf::JobKind::open});
  }
  bool saw_other = false;
  WaitFor([&] {
    auto s = State(doc);
    if (s["pages"] != 0 && s["pages"] != 5) saw_other = true;
    return s["loaded"].get<bool>();
  });
  EXPECT_FALSE(saw_other);
  auto state = State(doc);
  EXPECT_EQ(state["pages"], 5);
  EXPECT_EQ(state["path"], dir.Path("c.pdf"));
  EXPECT_EQ(state["error"], "");
}

TEST(FolioDocument, EqualRequestsQueueOneJobAndSearchGoesFirst) {
  TempFolder dir;
  WritePdf(dir.Path("five.pdf"), PagesWithWords(5, {}));
  pdf::Document doc;
  ASSERT_TRUE(OpenAndSettle(doc, dir.Path("five.pdf")));
  doc.TakeJump();
  std::unique_lock<std::mutex> engine(pdf::PdfEngine::Get().Lock());
  ASSERT_EQ(doc.Request(4, 900), "");
  ASSERT_TRUE(QueueTaken(doc));
  ASSERT_EQ(doc.Request(4, 900), "");
  EXPECT_TRUE(QueuedKinds(doc).empty());  // the running render serves both
  EXPECT_EQ(doc.TakeJump(), 4);

  ASSERT_EQ(doc.Request(5, 900), "");
  {
    std::lock_guard<std::mutex> lock(doc.impl().mutex);
    pdf::Job prefetch;
    prefetch.kind = pdf::JobKind::prefetch;
    prefetch.page = 3;
    prefetch.generation = doc.impl().generation.load();
    prefetch.serial = doc.impl().render_serial.load();
    doc.impl().jobs.push_back(prefetch);
  }
  ASSERT_EQ(doc.Search("Page", 1, false), "");
  EXPECT_EQ(QueuedKinds(doc), (std::vector<pdf::JobKind>{pdf::JobKind::search, pdf::JobKind::render}));
  ASSERT_EQ(doc.Search("Page 2", 1, false), "");
  EXPECT_EQ(QueuedKinds(doc), (std::vector<pdf::JobKind>{pdf::JobKind::search, pdf::JobKind::render}));
  {
    std::lock_guard<std::mutex> lock(doc.impl().mutex);
    EXPECT_EQ(doc.impl().jobs.front().text, "Page 2");
  }
  EXPECT_EQ(State(doc)["search_message"], "Searching\xE2\x80\xA6");
  engine.unlock();
  ASSERT_TRUE(WaitIdle(doc));
  EXPECT_EQ(State(doc)["search_message"], "Match on page 2");
}

TEST(FolioDocument, RenderOfAPageIsFollowedByItsNeighbours) {
  TempFolder dir;
  WritePdf(dir.Path("five.pdf"), PagesWithWords(5, {}));
  pdf::Document doc;
  ASSERT_TRUE(OpenAndSettle(doc, dir.Path("five.pdf")));
  EXPECT_EQ(CachedPages(doc), (std::vector<int>{1, 2}));  // page 1, then its next page
  ASSERT_EQ(doc.Request(3, 900), "");
  ASSERT_TRUE(WaitIdle(doc));
  // 3, then 4, then 2 (served from the cache, so it moves to the newest end); a prefetch
  // queues nothing more, so 5 is never rendered.
  EXPECT_EQ(CachedPages(doc), (std::vector<int>{1, 3, 4, 2}));
}
