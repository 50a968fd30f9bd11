// Hit testing, glyph boxes and text of a cached page.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "folio/Document.h"
#include "folio/DocumentImpl.h"
#include "folio/FolioFixtures.h"

using namespace folio_test;

namespace {

pdf::Glyph G(std::uint32_t cp, double l, double b, double r, double t) { return {cp, l, r, b, t}; }

// A loaded document whose worker stays away (the caller holds the engine lock), with page 1
// cached as given.
struct Fixture {
  TempFolder dir;
  pdf::Document doc;
  std::unique_lock<std::mutex> engine;
  explicit Fixture(std::vector<pdf::Glyph> glyphs) {
    WritePdf(dir.Path("one.pdf"), PagesWithWords(1, {}));
    EXPECT_EQ(doc.Open(dir.Path("one.pdf"), ""), "");
    EXPECT_TRUE(WaitLoaded(doc));
    EXPECT_TRUE(WaitIdle(doc));
    engine = std::unique_lock<std::mutex>(pdf::PdfEngine::Get().Lock());
    InjectPage(doc, 1, 900, 16, std::move(glyphs));
  }
};

}  // namespace

TEST(FolioText, HitPicksTheNearestGlyphWithVerticalGapsWeighingMore) {
  Fixture f({G('A', 0, 0, 10, 10), G('B', 5, 5, 15, 15), G(0, 100, 100, 110, 110), G('C', 30, 30, 40, 40),
             G('D', 100, 0, 110, 10)});
  struct Row {
    double x, y;
    int hit;
  } rows[] = {{2, 2, 0},     // inside A only
              {7, 7, 0},     // inside A and B: the first wins
              {12, 12, 1},   // inside B only
              {105, 95, 3},  // 5 below the zero glyph, which is skipped: C is nearest
              {105, 20, 4},
              {35, 35, 3}};
  for (const Row& row : rows) EXPECT_EQ(f.doc.Hit(1, row.x, row.y), row.hit) << row.x << "," << row.y;
  EXPECT_EQ(f.doc.Hit(2, 1, 1), -1);  // not cached
}

TEST(FolioText, HitWeighsVerticalDistanceFourTimes) {
  // 10 points right of A (within its height) against 4 points above B (within its span).
  {
    Fixture f({G('A', 0, 0, 10, 10), G('B', 20, -20, 30, 6)});
    EXPECT_EQ(f.doc.Hit(1, 20, 10), 1);
  }
  Fixture only_zero({G(0, 0, 0, 10, 10)});
  EXPECT_EQ(only_zero.doc.Hit(1, 5, 5), -1);
}

TEST(FolioText, GlyphBoxesAndTextRanges) {
  Fixture f({G('h', 1, 2, 3, 4), G(0x1F600, 5, 6, 7, 8), G(0xD800, 9, 10, 11, 12), G(0, 13, 14, 15, 16),
             G(0xE9, 17, 18, 19, 20)});
  EXPECT_EQ(f.doc.GlyphBoxes(1, 0, 1).dump(), "[[1.0,4.0,3.0,2.0],[5.0,8.0,7.0,6.0]]");
  EXPECT_EQ(f.doc.GlyphBoxes(1, 3, 3).dump(), "[[13.0,16.0,15.0,14.0]]");  // zero glyphs keep their box
  for (auto [first, last] : std::vector<std::pair<int, int>>{{5, 3}, {-1, 3}, {5, 9}, {2, 1}})
    EXPECT_EQ(f.doc.GlyphBoxes(1, first, last).dump(), "[]") << first << ".." << last;
  EXPECT_EQ(f.doc.GlyphBoxes(7, 0, 1).dump(), "[]");
  EXPECT_EQ(f.doc.Text(1, 0, 100), "h\xF0\x9F\x98\x80\xC3\xA9");  // the surrogate and the zero vanish
  EXPECT_EQ(f.doc.Text(1, 1, 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(f.doc.Text(1, 2, 3), "");
  EXPECT_EQ(f.doc.Text(1, 4, 2), "");
  EXPECT_EQ(f.doc.Text(1, -1, 2), "");
  EXPECT_EQ(f.doc.Text(3, 0, 2), "");
}

TEST(FolioText, AppendUtf8Forms) {
  struct Row {
    std::uint32_t cp;
    std::string bytes;
  } rows[] = {{0x41, "A"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
              {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0, ""}, {0xDFFF, ""}, {0x110000, ""}};
  for (const Row& row : rows) {
    std::string out;
    pdf::AppendUtf8(out, row.cp);
    EXPECT_EQ(out, row.bytes) << row.cp;
  }
}

TEST(FolioText, RenderedPageGivesItsTextAndAtMostTwentyThousandBoxes) {
  TempFolder dir;
  WritePdf(dir.Path("chars.pdf"), {PageOfCharacters(30000)});
  pdf::Document doc;
  ASSERT_EQ(doc.Open(dir.Path("chars.pdf"), ""), "");
  ASSERT_TRUE(WaitLoaded(doc));
  ASSERT_TRUE(WaitFor([&] { return doc.Raster(1) != nullptr; }));
  auto boxes = doc.GlyphBoxes(1, 0, 100000);
  ASSERT_EQ(boxes.size(), 20000u);
  auto page = doc.Raster(1);
  EXPECT_DOUBLE_EQ(boxes[19999][0].get<double>(), page->glyphs[19999].left);
  EXPECT_EQ(doc.Text(1, 0, 5), "abcdef");
  // 15 lines of 2000 letters, each but the last followed by a line end.
  ASSERT_EQ(page->glyphs.size(), 30000u + 14 * 2);
  EXPECT_EQ(doc.Text(1, 30026, 40000), std::string(1, char('a' + 29998 % 26)) + char('a' + 29999 % 26));
  // A point on a glyph finds that glyph.
  const pdf::Glyph& g = page->glyphs[2500];
  EXPECT_EQ(doc.Hit(1, (g.left + g.right) / 2, (g.bottom + g.top) / 2), 2500);
}

TEST(FolioText, LinesOfAPageAgreeWithPdftotext) {
  // A wrapped paragraph, a line of its own, and a phrase broken over two lines.
  TempFolder dir;
  FixturePage page;
  const char* lines[] = {"R is an integrated suite of software facilities for data",
                         "manipulation, calculation and graphical",
                         "display. Among other things it has",
                         "an effective data handling and storage facility,",
                         "Short", "a suite of operators for calculations on arrays"};
  double y = 720;
  for (const char* line : lines) {
    page.runs.push_back({72, y, 11, line});
    y -= 14;
  }
  WritePdf(dir.Path("prose.pdf"), {page});
  pdf::Document doc;
  ASSERT_TRUE(OpenAndSettle(doc, dir.Path("prose.pdf")));
  std::string text = doc.Text(1, 0, 1 << 30);

  std::string peer;
  std::string command = "pdftotext -enc UTF-8 '" + dir.Path("prose.pdf") + "' -";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) peer.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0);
  // The peer ends every line with "\n" and the page with a form feed.
  std::string expected;
  std::istringstream peer_lines(peer);
  for (std::string line; std::getline(peer_lines, line);) {
    if (line.empty() || line == "\f") continue;
    expected += (expected.empty() ? "" : "\r\n") + line;
  }
  EXPECT_EQ(text, expected);

  ASSERT_EQ(doc.Search("graphical display", 1, false), "");
  ASSERT_TRUE(WaitIdle(doc));
  EXPECT_EQ(doc.Snapshot()["search_page"], 1);
  ASSERT_EQ(doc.Search("graphicaldisplay", 1, false), "");
  ASSERT_TRUE(WaitIdle(doc));
  EXPECT_EQ(doc.Snapshot()["search_message"], "No matches.");
}
