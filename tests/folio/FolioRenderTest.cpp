// Page rendering: raster sizes, background, cache reuse and limits, glyphs, cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "folio/Document.h"
#include "folio/DocumentImpl.h"
#include "folio/FolioFixtures.h"

using namespace folio_test;

namespace {

// Drives a real pdf::Document over small generated PDFs and checks the rasters it leaves in its
// cache. Loaded opens a file and waits for it to settle, which already renders page 1 at 900
// pixels and prefetches page 2. Tests then call Request or Want, wait for the worker to go idle,
// and read results through Raster or State. Those that must catch the worker at a certain moment
// use BusyWith or hold the engine lock, taken before the document's mutex. MutoolRgb and RgbOf
// bring an outside rendering and a raster to the same RGB bytes for comparison.
std::unique_ptr<pdf::Document> Loaded(const std::string& path) {
  auto doc = std::make_unique<pdf::Document>();
  EXPECT_TRUE(OpenAndSettle(*doc, path));
  return doc;
}

// Waits until the worker is inside a render of `page`. Both fields are read under one hold of the
// mutex, so they belong to the same moment: a busy page with no cookie yet does not count.
bool BusyWith(pdf::Document& doc, int page) {
  return WaitFor([&] {
    std::lock_guard<std::mutex> lock(doc.impl().mutex);
    return doc.impl().busy_page == page && doc.impl().running_cookie != nullptr;
  });
}

// The page as `mutool draw` renders it at `dpi` over white: RGB bytes, top row first.
std::string MutoolRgb(const std::string& pdf, int page, int dpi, const std::string& out) {
  // The paths stand in single quotes for the shell, so they must not contain one themselves. No
  // file format is named, so mutool takes it from the suffix of `out`, which has to be .pam for
  // the parsing below.
  std::string command = "mutool draw -q -r " + std::to_string(dpi) + " -c rgb -o '" + out + "' '" + pdf + "' " +
                        std::to_string(page) + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "";
  std::ifstream file(out, std::ios::binary);
  std::string pam((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t body = pam.find("ENDHDR\n");
  // Seven is the length of the ENDHDR line with its newline. A failed command or a missing header
  // gives an empty string, which no rendered page equals, so the comparison fails.
  return body == std::string::npos ? "" : pam.substr(body + 7);
}

// Drops the alpha byte of each four-byte pixel. A pixel that is not opaque yields a short message
// instead of the bytes, so the comparison fails and shows why.
std::string RgbOf(const pdf::Page& page) {
  std::string rgb;
  for (std::size_t i = 0; i + 3 < page.pixels.size(); i += 4) {
    if (page.pixels[i + 3] != 255) return "alpha below 255";
    rgb.append(reinterpret_cast<const char*>(&page.pixels[i]), 3);
  }
  return rgb;
}

}  // namespace

TEST(FolioRender, RasterSizeFollowsWidthHeightAndAreaCaps) {
  TempFolder dir;
  std::vector<FixturePage> pages(5);
  pages[0].width = 612, pages[0].height = 792;
  pages[1].width = 612, pages[1].height = 10000;
  pages[2].width = 5000, pages[2].height = 5000;
  pages[3].width = 3200, pages[3].height = 10;  // a small neighbour: prefetches evict nothing
  pages[4].width = 1, pages[4].height = 1;
  WritePdf(dir.Path("sizes.pdf"), pages);
  auto doc = Loaded(dir.Path("sizes.pdf"));
  // Sizes are cut down to whole pixels. Page 1 at 900 wide is 900 * 792 / 612 = 1164.7 high, so
  // 1164. Page 2 is held to 4096 high, which makes its width 4096 * 612 / 10000 = 250.7, so 250.
  // Page 3 at 3200 square shrinks to 2896 square, 8,386,816 pixels, and page 1 at 3200 ends at
  // 2545 by 3294, just below the same area.
  struct Row {
    int page, width, w, h;
  } rows[] = {{1, 900, 900, 1164}, {1, 3200, 2545, 3294}, {2, 900, 250, 4096}, {3, 3200, 2896, 2896}, {5, 64, 64, 64}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.page) + "@" + std::to_string(row.width));
    ASSERT_EQ(doc->Request(row.page, row.width), "");
    ASSERT_TRUE(WaitIdle(*doc));
    auto raster = doc->Raster(row.page);
    ASSERT_TRUE(raster);
    EXPECT_EQ(raster->width, row.w);
    EXPECT_EQ(raster->height, row.h);
    EXPECT_EQ(raster->pixels.size(), std::size_t(row.w) * row.h * 4);
    EXPECT_DOUBLE_EQ(raster->points_width, pages[std::size_t(row.page - 1)].width);
  }
}

TEST(FolioRender, BlankPageIsOpaqueWhiteAndTextIsDrawn) {
  TempFolder dir;
  std::vector<FixturePage> pages(2);
  pages[1].runs.push_back({72, 700, 48, "Ink"});
  WritePdf(dir.Path("blank.pdf"), pages);
  auto doc = Loaded(dir.Path("blank.pdf"));
  auto blank = doc->Raster(1);
  ASSERT_TRUE(blank);
  EXPECT_TRUE(std::all_of(blank->pixels.begin(), blank->pixels.end(), [](std::uint8_t b) { return b == 255; }));
  EXPECT_TRUE(blank->glyphs.empty());
  // Page 2 was not asked for; it is in the cache as the prefetched neighbour of page 1.
  auto ink = doc->Raster(2);
  ASSERT_TRUE(ink);
  std::size_t dark = 0;
  for (std::size_t i = 0; i < ink->pixels.size(); i += 4) {
    if (ink->pixels[i] < 128) ++dark;
    EXPECT_EQ(ink->pixels[i + 3], 255);
  }
  EXPECT_GT(dark, 100u);
  ASSERT_EQ(ink->glyphs.size(), 3u);
  EXPECT_EQ(ink->glyphs[0].codepoint, std::uint32_t('I'));
  // Boxes in points with y up: the baseline at 700 lies inside the first glyph's box.
  EXPECT_NEAR(ink->glyphs[0].left, 72, 1);
  EXPECT_LT(ink->glyphs[0].bottom, 700);
  EXPECT_GT(ink->glyphs[0].top, 720);
  EXPECT_LT(ink->glyphs[0].right, ink->glyphs[1].left + 0.01);
}

TEST(FolioRender, SameWidthIsServedFromTheCache) {
  TempFolder dir;
  WritePdf(dir.Path("two.pdf"), PagesWithWords(2, {{1, "cached"}}));
  auto doc = Loaded(dir.Path("two.pdf"));
  auto first = doc->Raster(1);
  ASSERT_TRUE(first);
  // Counted after the document has settled, so any further page load would come from the request
  // below.
  std::uint64_t loads = EnginePageLoads();
  ASSERT_EQ(doc->Request(1, 900), "");
  ASSERT_TRUE(WaitIdle(*doc));
  EXPECT_EQ(doc->Raster(1)->serial, first->serial);
  EXPECT_EQ(EnginePageLoads(), loads);
  ASSERT_EQ(doc->Request(1, 700), "");
  ASSERT_TRUE(WaitIdle(*doc));
  EXPECT_GT(doc->Raster(1)->serial, first->serial);
  EXPECT_EQ(doc->Raster(1)->width, 700);
  EXPECT_EQ(State(*doc)["cached_pages"], 2);  // one entry per page
}

TEST(FolioRender, CacheKeepsTwentyFourEntries) {
  TempFolder dir;
  std::vector<FixturePage> pages(25);
  // At 64 by 64 a raster is only 16,384 bytes, so 25 of them reach the entry limit and not the
  // byte limit.
  for (auto& page : pages) page.width = page.height = 100;
  WritePdf(dir.Path("many.pdf"), pages);
  auto doc = Loaded(dir.Path("many.pdf"));
  for (int p = 1; p <= 25; ++p) {
    ASSERT_EQ(doc->Request(p, 64), "");
    ASSERT_TRUE(WaitIdle(*doc));
  }
  auto state = State(*doc);
  EXPECT_EQ(state["cached_pages"], 24);
  EXPECT_GE(state["raster_count"].get<int>(), 25);
  EXPECT_TRUE(doc->Raster(25));
}

TEST(FolioRender, HeavyRastersOverTheByteLimitLeaveTheNewest) {
  TempFolder dir;
  std::vector<FixturePage> pages(2);
  for (auto& page : pages) {
    page.width = page.height = 2000;
    // The pixels alone are 2896 * 2896 * 4 = 33,547,264 bytes, 7,168 short of 32 MiB, so a blank
    // page would stay just below that size; the 300 glyphs come on top.
    page.runs.push_back({20, 1900, 10, std::string(300, 'x')});
  }
  WritePdf(dir.Path("heavy.pdf"), pages);
  auto doc = Loaded(dir.Path("heavy.pdf"));
  ASSERT_EQ(doc->Request(1, 3200), "");
  ASSERT_TRUE(WaitIdle(*doc));  // page 1, then the prefetch of page 2, each 32 MiB and more
  EXPECT_EQ(State(*doc)["cached_pages"], 1);
  auto newest = doc->Raster(2);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->width, 2896);  // area-capped
  // The page asked for is the one that goes: its prefetched neighbour was stored later.
  EXPECT_FALSE(doc->Raster(1));
}

TEST(FolioRender, GlyphsAreCappedPerPage) {
  TempFolder dir;
  WritePdf(dir.Path("chars.pdf"), {PageOfCharacters(200001)});
  auto doc = Loaded(dir.Path("chars.pdf"));
  auto raster = doc->Raster(1);
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->glyphs.size(), 200000u);
  EXPECT_EQ(raster->glyphs[0].codepoint, std::uint32_t('a'));
  // Line ends count: 99 lines of 2000 letters and their line ends leave room for 1802 more.
  std::size_t ends = 0;
  for (const pdf::Glyph& g : raster->glyphs) ends += g.codepoint == '\n';
  EXPECT_EQ(ends, 99u);
  // The last glyph kept is letter 99 * 2000 + 1801 = 199801 counted from zero, and 199801 % 26 =
  // 17 makes it an r.
  EXPECT_EQ(raster->glyphs[199999].codepoint, std::uint32_t('a' + (99 * 2000 + 1801) % 26));
  // Text takes both ends of the range. Glyphs 1999 to 2002 are the last letter of line one (1999 %
  // 26 = 23, x), the two line-end characters, and the first letter of line two (24, y).
  EXPECT_EQ(doc->Text(1, 1999, 2002), std::string(1, char('a' + 1999 % 26)) + "\r\n" + char('a' + 2000 % 26));
}

TEST(FolioRender, NewRequestAbortsARunningRender) {
  TempFolder dir;
  std::vector<FixturePage> pages(3);
  // Page 3 is out of reach of the prefetch, which stops at page 2 after opening, so its slow
  // render begins only when requested.
  pages[2] = HeavyPage();
  WritePdf(dir.Path("slow.pdf"), pages);
  auto doc = Loaded(dir.Path("slow.pdf"));
  std::uint64_t before = State(*doc)["raster_count"].get<std::uint64_t>();
  ASSERT_EQ(doc->Request(3, 3200), "");
  // Without this wait the second request could replace the first while it is still queued, and no
  // running render would be aborted.
  ASSERT_TRUE(BusyWith(*doc, 3));
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(doc->Request(1, 900), "");
  ASSERT_TRUE(WaitIdle(*doc));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // An aborted render must leave neither a partly drawn raster nor, below, an error in the state.
  EXPECT_FALSE(doc->Raster(3));
  // Page 1 was cached: nothing new was stored for the abandoned render.
  EXPECT_EQ(State(*doc)["raster_count"].get<std::uint64_t>(), before);
  EXPECT_EQ(State(*doc)["error"], "");
}

TEST(FolioRender, DestroyingTheDocumentStopsARunningRender) {
  TempFolder dir;
  std::vector<FixturePage> pages(3);
  pages[2] = HeavyPage();
  WritePdf(dir.Path("slow.pdf"), pages);
  auto doc = Loaded(dir.Path("slow.pdf"));
  ASSERT_EQ(doc->Request(3, 3200), "");
  ASSERT_TRUE(BusyWith(*doc, 3));
  auto start = std::chrono::steady_clock::now();
  // The destructor runs here while the worker is drawing; the time measured is how long it takes
  // to return.
  doc.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(FolioRender, RastersEqualTheEnginesOwnToolAlsoInARecycledBuffer) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "thread-sanitizer builds never reuse a page's pixels";
#endif
  // Page 1 is solid red; when it leaves the cache its buffer is drawn into again for page 5,
  // which must come out as if drawn on fresh memory.
  TempFolder dir;
  std::vector<FixturePage> pages(5);
  // A full red page makes leftovers visible: page 5 draws on only part of its area, so a pixel not
  // reset to white would differ.
  pages[0].raw = "1 0 0 rg 0 0 612 792 re f\n";
  pages[1].runs.push_back({72, 700, 30, "Held"});
  pages[4].runs = {{72, 720, 24, "Recycled buffer"}, {90, 500, 9, "small print, and more of it"}};
  pages[4].raw = "0.1 0.5 0.2 rg 100 100 200 150 re f 0 0 1 RG 3 w 50 50 m 560 740 l S\n";
  std::string path = dir.Path("five.pdf");
  WritePdf(path, pages);
  auto doc = Loaded(path);
  const int width = 1275;  // 150 dpi across 612 points
  ASSERT_EQ(doc->Request(1, width), "");
  ASSERT_TRUE(WaitIdle(*doc));
  auto red = doc->Raster(1);
  auto held = doc->Raster(2);
  ASSERT_TRUE(red && held);
  ASSERT_EQ(red->width, width);
  ASSERT_EQ(held->width, width);
  EXPECT_EQ(RgbOf(*red), MutoolRgb(path, 1, 150, dir.Path("1.pam")));
  std::string held_pixels(held->pixels.begin(), held->pixels.end());
  const std::uint8_t* red_buffer = red->pixels.data();
  // The test's own reference has to go, since a raster still held elsewhere does not give its
  // buffer up, as page 2 shows. Only the bare address is kept, for comparison and not for reading.
  red.reset();
  {
    // Pages 1 and 2 leave the cache; the worker waits until the spare is looked at.
    std::unique_lock<std::mutex> engine(pdf::PdfEngine::Get().Lock());
    // Want drops pages 1 and 2 from the cache at once, in this thread. The worker needs the engine
    // lock to draw, so the red buffer is still among the spares when they are listed.
    doc->Want({{5, width}}, 5, 5);
    std::lock_guard<std::mutex> lock(doc->impl().mutex);
    std::vector<const std::uint8_t*> spares;
    for (const pdf::Pixels& spare : doc->impl().spare_pixels) spares.push_back(spare.data());
    EXPECT_NE(std::find(spares.begin(), spares.end(), red_buffer), spares.end());
    EXPECT_EQ(std::find(spares.begin(), spares.end(), held->pixels.data()), spares.end());  // it is held
  }
  ASSERT_TRUE(WaitIdle(*doc));
  auto recycled = doc->Raster(5);
  ASSERT_TRUE(recycled);
  EXPECT_EQ(recycled->pixels.data(), red_buffer);
  std::string expected = MutoolRgb(path, 5, 150, dir.Path("5.pam"));
  // 150 dpi turns 792 points into 1650 rows. Checking the size first separates a failed mutool run
  // from a real difference, and the plain == below keeps a mismatch from printing six million
  // bytes.
  ASSERT_EQ(expected.size(), std::size_t(width) * 1650 * 3);
  EXPECT_TRUE(RgbOf(*recycled) == expected);
  EXPECT_TRUE(std::string(held->pixels.begin(), held->pixels.end()) == held_pixels);
  EXPECT_EQ(RgbOf(*held), MutoolRgb(path, 2, 150, dir.Path("2.pam")));
}

TEST(FolioRender, ARenderAtAnotherWidthGivesTheGlyphsOfAFreshRender) {
  // Zooming renders a cached page again at another width, which takes the glyphs over from
  // the raster it replaces; they must be what extracting them anew gives, at any width.
  TempFolder dir;
  std::vector<FixturePage> pages = PagesWithWords(6, {});
  pages[0].runs = {{72, 720, 11, "An integrated suite of software"}, {72, 706, 11, "facilities for data"},
                   {300, 706, 11, "on the same baseline"}, {72, 600, 24, "Large"}, {90, 300, 7, "small print"}};
  pages[0].raw = "0 0 1 rg 100 100 200 150 re f\n";
  std::string path = dir.Path("zoom.pdf");
  WritePdf(path, pages);

  auto zoomed = Loaded(path);  // page 1 rendered at the default width
  auto before = zoomed->Raster(1);
  ASSERT_TRUE(before);
  // Were it 1275 already, the request would be answered from the cache and nothing would be taken
  // over.
  ASSERT_NE(before->width, 1275);
  ASSERT_EQ(zoomed->Request(1, 1275), "");
  ASSERT_TRUE(WaitIdle(*zoomed));

  // The other document draws page 1 at 1275 with no other raster of it in the cache.
  auto fresh = Loaded(path);
  // Moving the wanted range to page 4 pushes page 1 out, so its next render has no earlier glyphs
  // to take over.
  fresh->Want({{4, 900}}, 4, 4);
  ASSERT_TRUE(WaitIdle(*fresh));
  std::vector<int> cached = CachedPages(*fresh);
  ASSERT_EQ(std::count(cached.begin(), cached.end(), 1), 0);
  ASSERT_EQ(fresh->Request(1, 1275), "");
  ASSERT_TRUE(WaitIdle(*fresh));

  auto a = zoomed->Raster(1), b = fresh->Raster(1);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->width, 1275);
  ASSERT_EQ(b->width, 1275);
  EXPECT_NE(a->serial, before->serial);
  EXPECT_TRUE(a->pixels == b->pixels);
  ASSERT_GT(b->glyphs.size(), 60u);
  ASSERT_EQ(a->glyphs.size(), b->glyphs.size());
  for (std::size_t i = 0; i < a->glyphs.size(); ++i) {
    const pdf::Glyph &x = a->glyphs[i], &y = b->glyphs[i];
    // Exact equality of the coordinates, with no tolerance: boxes are in points and must not
    // depend on the raster's width.
    EXPECT_TRUE(x.codepoint == y.codepoint && x.left == y.left && x.right == y.right && x.bottom == y.bottom &&
                x.top == y.top)
        << "glyph " << i;
  }
  EXPECT_EQ(zoomed->Text(1, 0, 1 << 30), fresh->Text(1, 0, 1 << 30));
  EXPECT_EQ(zoomed->GlyphBoxes(1, 0, 1 << 30), fresh->GlyphBoxes(1, 0, 1 << 30));
  for (double x = 40; x < 600; x += 37)
    for (double y = 60; y < 760; y += 41) EXPECT_EQ(zoomed->Hit(1, x, y), fresh->Hit(1, x, y)) << x << "," << y;
  std::string text = zoomed->Text(1, 0, 1 << 30);
  EXPECT_NE(text.find("facilities for data"), std::string::npos) << text;
  EXPECT_NE(text.find("small print"), std::string::npos) << text;
}

TEST(FolioRender, GlyphsMadeInTheDrawingsRunAreThoseOfAReadingOfTheTextAlone) {
  // A render makes its page's text in the same run of the content as the drawing; each page's
  // glyphs must be what a reading of the text alone gives (a search's), page after page with
  // the prefetch on.
  TempFolder dir;
  std::vector<FixturePage> pages = PagesWithWords(8, {{2, "needle"}, {5, "haystack"}});
  pages[0].runs = {{72, 720, 11, "Several sizes"}, {72, 600, 30, "Large"}, {300, 600, 6, "tiny, beside it"}};
  pages[3] = PageOfCharacters(5000);
  pages[6].raw = "0 0 1 rg 100 100 200 150 re f\n";  // no text at all
  pages[6].runs.clear();
  std::string path = dir.Path("pages.pdf");
  WritePdf(path, pages);
  auto doc = Loaded(path);
  for (int page = 1; page <= 8; ++page) {
    std::vector<std::pair<std::int32_t, std::int32_t>> wanted = {{page, 1275}};
    if (page < 8) wanted.emplace_back(page + 1, 1275);
    doc->Want(wanted, page, page);
    // Opening may have left a raster of this page at another width, so the width is checked as
    // well.
    ASSERT_TRUE(WaitFor([&] {
      auto raster = doc->Raster(page);
      return raster && raster->width == 1275;
    })) << page;
    auto raster = doc->Raster(page);
    std::vector<pdf::Glyph> expected;
    {
      // The page is loaded directly from this thread, so the worker must be kept out of the
      // engine; the lock ends with the block, before the next Want.
      std::lock_guard<std::mutex> engine(pdf::PdfEngine::Get().Lock());
      fz_page* loaded = pdf::EngineLoadPage(doc->impl().document, page - 1);
      ASSERT_TRUE(loaded);
      bool complete = false;
      expected = pdf::PageGlyphs(loaded, nullptr, {}, &complete);
      // Closed before the check, because a failing ASSERT leaves the function at once.
      pdf::EngineClosePage(loaded);
      ASSERT_TRUE(complete);
    }
    ASSERT_EQ(raster->glyphs.size(), expected.size()) << "page " << page;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const pdf::Glyph &x = raster->glyphs[i], &y = expected[i];
      ASSERT_TRUE(x.codepoint == y.codepoint && x.left == y.left && x.right == y.right && x.bottom == y.bottom &&
                  x.top == y.top)
          << "page " << page << " glyph " << i;
    }
    if (page == 7) {
      EXPECT_TRUE(raster->glyphs.empty());
    }
    if (page == 4) {
      EXPECT_EQ(raster->glyphs.size(), 5000u + 4);  // 3 lines: two line ends of "\r\n"
    }
  }
}
