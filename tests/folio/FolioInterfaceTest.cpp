// The C interface of libfolio.so: result texts, the wanted-pages list, the guarded pixel copy.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "folio/FolioFixtures.h"
#include "folio/FolioLibrary.h"
#include "folio/WantedPages.h"

using namespace folio_test;

namespace {

// Owns one library document for the length of a test. The api member must stay declared before
// doc, whose initialiser calls through it. A copy would destroy the same document twice.
struct Handle {
  const FolioApi& api = Folio();
  void* doc = api.create();
  ~Handle() { api.destroy(doc); }
  nlohmann::json State() const { return nlohmann::json::parse(api.Take(api.snapshot(doc))); }
  bool Idle() const {
    // Each poll takes one new snapshot and tests all four conditions on it, so they hold at the
    // same moment. When the wait runs out the result is false, so callers assert it.
    return WaitFor([&] {
      auto s = State();
      return !s["loading"].get<bool>() && !s["rendering"].get<bool>() && s["pending_rasters"] == 0 &&
             !s["searching"].get<bool>();
    });
  }
  std::string Raster(int page) const { return api.Take(api.raster(doc, page)); }
};

}  // namespace

TEST(FolioInterface, WantedPagesParsing) {
  using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;
  // Builds [[1,900],[2,900],...,[70,900]], six pairs more than the list keeps.
  std::string seventy = "[";
  for (int i = 1; i <= 70; ++i) seventy += (i > 1 ? "," : "") + std::string("[") + std::to_string(i) + ",900]";
  seventy += "]";
  Pairs first64;
  for (int i = 1; i <= 64; ++i) first64.emplace_back(i, 900);
  struct Row {
    std::string json;
    Pairs pairs;
  } rows[] = {
      {R"([[3,10],[4,5000],[5,900.5],[6],["7",900],[8,true],[9,[900]]])", {{3, 64}, {4, 3200}}},
      {R"({"b":[2,100],"a":[1,200]})", {{1, 200}, {2, 100}}},  // object members in key order
      {"[1,900]", {}},                                            // a scalar member each: none a pair
      {"[[-5,900],[4294967297,900]]", {{-5, 900}, {1, 900}}},     // pages unchecked, read as 32 bits
      {"null", {}},
      {seventy, first64},
  };
  // In the first row width 10 is raised to 64 and 5000 lowered to 3200, while a fractional,
  // missing or non-numeric member drops its pair. 4294967297 is 2^32 + 1, so its low 32 bits read
  // as page 1.
  for (const Row& row : rows) EXPECT_EQ(pdf::ParseWantedPages(row.json), row.pairs) << row.json;
  // Text that is not strict JSON throws as a whole, even when a good pair comes before the error.
  for (const char* bad : {"", "[[1,900]] x", "/* c */ [[1,900]]", "[[1,900]", "[[1,900],]"})
    EXPECT_THROW(pdf::ParseWantedPages(bad), std::exception) << bad;
}

TEST(FolioInterface, WantReachesTheDocumentWithClampedWidths) {
  TempFolder dir;
  WritePdf(dir.Path("six.pdf"), PagesWithWords(6, {}));
  Handle h;
  ASSERT_EQ(h.api.Take(h.api.open(h.doc, dir.Path("six.pdf").c_str(), nullptr)), "");
  ASSERT_TRUE(h.Idle());
  // A refused list also leaves the visible range alone, so visible_last stays 0 and not 4. The
  // text null is refused here too, although the parser accepts it as an empty list.
  for (const char* ignored : {"", "null", "[[3,900]] garbage", "// c\n[[3,900]]"}) {
    h.api.want(h.doc, ignored, 3, 4);
    EXPECT_EQ(h.State()["visible_last"], 0) << ignored;
  }
  // Only the return from this call is tested, as the next call sets the same range.
  h.api.want(h.doc, nullptr, 3, 4);
  h.api.want(h.doc, R"([[3,10],[4,5000],[5,900.5],[6],["5",900]])", 3, 4);
  ASSERT_TRUE(h.Idle());
  auto s = h.State();
  EXPECT_EQ(s["page"], 3);
  EXPECT_EQ(s["visible_first"], 3);
  EXPECT_EQ(s["visible_last"], 4);
  EXPECT_EQ(nlohmann::json::parse(h.Raster(3))["width"], 64);
  // At 3200 wide the page would have 4141 rows, over 13 million pixels. At 2545 it has 3293, about
  // 8.4 million.
  EXPECT_EQ(nlohmann::json::parse(h.Raster(4))["width"], 2545);  // 3200, area-capped
  // Page 5 was named twice, with a fractional width and as a string, and neither entry counts.
  EXPECT_EQ(h.Raster(5), "");
  EXPECT_EQ(h.Raster(6), "");
}

TEST(FolioInterface, RasterRecordAndGuardedCopy) {
  TempFolder dir;
  WritePdf(dir.Path("one.pdf"), PagesWithWords(1, {{1, "copy me"}}));
  Handle h;
  ASSERT_EQ(h.api.Take(h.api.open(h.doc, dir.Path("one.pdf").c_str(), "")), "");
  ASSERT_TRUE(h.Idle());
  std::string text = h.Raster(1);
  auto record = nlohmann::json::parse(text);
  // The serial is read back from the record because its value is not fixed; the rest of the text
  // is compared exactly, key order and the .0 of whole doubles included.
  std::uint64_t serial = record["serial"];
  EXPECT_EQ(text, R"({"height":1164,"points_height":792.0,"points_width":612.0,"serial":)" + std::to_string(serial) +
                      R"(,"width":900})");
  const unsigned size = 900u * 1164u * 4u;
  // The capacity counts from the start of the buffer, not from the offset, so a copy needs offset
  // + size <= capacity. With offset 16, size + 15 is refused and size + 16 is enough.
  struct Row {
    const char* name;
    double serial;
    bool null_dest;
    unsigned capacity, offset;
    int result;
  } rows[] = {{"wrong serial", double(serial + 1), false, size + 64, 0, 0},
              {"offset beyond capacity", double(serial), false, 16, 17, 0},
              {"null destination", double(serial), true, size + 64, 0, 0},
              {"one byte short", double(serial), false, size + 15, 16, 0},
              {"exactly enough", double(serial), false, size + 16, 16, 1},
              {"room to spare", double(serial), false, size + 64, 24, 1}};
  std::string reference;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The buffer is larger than most capacities passed, so a write past the stated capacity shows
    // up as changed filler instead of running off the memory.
    std::string buffer(size + 64, '\x5A');
    int r = h.api.copy_raster(h.doc, 1, row.serial,
                              row.null_dest ? nullptr : reinterpret_cast<unsigned char*>(buffer.data()), row.capacity,
                              row.offset);
    EXPECT_EQ(r, row.result);
    if (r == 0) {
      // A refused copy must not write even a part of the pixels.
      EXPECT_EQ(buffer, std::string(size + 64, '\x5A'));
      continue;
    }
    EXPECT_EQ(buffer.substr(0, row.offset), std::string(row.offset, '\x5A'));
    // With offset 24, 64 - 24 = 40 filler bytes must remain after the pixels.
    EXPECT_EQ(buffer.substr(row.offset + size), std::string(size + 64 - row.offset - size, '\x5A'));
    std::string pixels = buffer.substr(row.offset, size);
    EXPECT_EQ(pixels.substr(0, 4), "\xFF\xFF\xFF\xFF");
    // The first copy that succeeds becomes the reference, so the next one proves that the offset
    // does not change the pixels.
    if (reference.empty()) reference = pixels;
    EXPECT_EQ(pixels, reference);
  }
  EXPECT_NE(reference.find('\0'), std::string::npos);  // the text is drawn in black
}

TEST(FolioInterface, TextsOfTheExports) {
  const FolioApi& api = Folio();
  // Both calls must accept null and return.
  api.destroy(nullptr);
  api.free(nullptr);
  Handle h;
  // The page is checked before the document: page 0 is out of range even with nothing open, and
  // only page 1 gets as far as the missing document.
  EXPECT_EQ(api.Take(api.search(h.doc, "anything", 0, 0)), "PDF search page is out of range.");
  EXPECT_EQ(api.Take(api.search(h.doc, nullptr, -3, 1)), "PDF search page is out of range.");
  EXPECT_EQ(api.Take(api.search(h.doc, "anything", 1, 0)), "Open a PDF first.");
  EXPECT_EQ(api.Take(api.open(h.doc, nullptr, nullptr)), "Choose a local PDF file.");
  EXPECT_EQ(api.Take(api.request(h.doc, 1, 900)), "Open a PDF first.");
  EXPECT_EQ(h.Raster(1), "");
  EXPECT_EQ(api.take_jump(h.doc), 0);
  EXPECT_EQ(api.hit(h.doc, 1, 1, 1), -1);
  EXPECT_EQ(api.Take(api.glyph_boxes(h.doc, 1, 0, 5)), "[]");
  EXPECT_EQ(api.Take(api.text(h.doc, 1, 0, 5)), "");
  EXPECT_EQ(api.Take(api.outline(h.doc)), "[]");
  EXPECT_EQ(api.Take(api.page_sizes(h.doc)), "[]");
  EXPECT_EQ(api.Take(api.capture(h.doc, 1, 0, 0, 1, 1, "/tmp/x.png")),
            R"({"error":"Drag a rectangular PDF region first."})");

  // A path the record could not carry is refused, and the record still serialises.
  EXPECT_EQ(api.Take(api.open(h.doc, "/tmp/caf\xE9.pdf", "")), "Choose a local PDF file.");
  // The byte E9 followed by a dot is not UTF-8, which the JSON writer would refuse to serialise.
  auto state = h.State();
  EXPECT_EQ(state["path"], "");
  EXPECT_EQ(state["engine"].get<std::string>().rfind("MuPDF ", 0), 0u);

  TempFolder dir;
  WritePdf(dir.Path("two.pdf"), PagesWithWords(2, {{2, "Hello"}}), {"", {OutlineItem{"Start", OutlineItem::Target::dest, 1, {}, -1}}});
  ASSERT_EQ(api.Take(api.open(h.doc, dir.Path("two.pdf").c_str(), "")), "");
  // The same call gave 0 before a document was open; opening one leaves a jump to page 1.
  EXPECT_EQ(api.take_jump(h.doc), 1);
  ASSERT_TRUE(h.Idle());
  EXPECT_EQ(api.Take(api.outline(h.doc)), R"([{"id":1,"page":2,"parent":0,"title":"Start"}])");
  EXPECT_EQ(api.Take(api.page_sizes(h.doc)), "[[612.0,792.0],[612.0,792.0]]");
  // The last index is included: 0 to 5 gives the six characters of "Page 2".
  EXPECT_EQ(api.Take(api.text(h.doc, 2, 0, 5)), "Page 2");
  EXPECT_EQ(api.Take(api.request(h.doc, 3, 900)), "PDF page or render width is out of range.");
  EXPECT_EQ(api.Take(api.search(h.doc, "hello", 1, 0)), "");
  ASSERT_TRUE(h.Idle());
  EXPECT_EQ(h.State()["search_message"], "Match on page 2");
  // First and last are both 0, so one box comes back, as left, top, right, bottom or the like; the
  // midpoint of its corners must hit character 0.
  auto boxes = nlohmann::json::parse(api.Take(api.glyph_boxes(h.doc, 2, 0, 0)));
  ASSERT_EQ(boxes.size(), 1u);
  double x = (boxes[0][0].get<double>() + boxes[0][2].get<double>()) / 2;
  double y = (boxes[0][1].get<double>() + boxes[0][3].get<double>()) / 2;
  EXPECT_EQ(api.hit(h.doc, 2, x, y), 0);

  // Texts outlive the document they came from.
  char* kept = api.snapshot(h.doc);
  void* other = api.create();
  char* other_text = api.page_sizes(other);
  api.destroy(other);
  EXPECT_STREQ(other_text, "[]");
  api.free(other_text);
  EXPECT_EQ(nlohmann::json::parse(kept)["pages"], 2);
  api.free(kept);
}

TEST(FolioInterface, LineEndsAreCharactersOfThePageText) {
  TempFolder dir;
  FixturePage two_lines;
  two_lines.runs = {{72, 720, 12, "ab"}, {72, 700, 12, "cd"}};
  FixturePage columns;  // one baseline, a wide gap: one line of text
  columns.runs = {{72, 720, 12, "left"}, {400, 720, 12, "right"}, {72, 690, 12, "next"}};
  WritePdf(dir.Path("lines.pdf"), {two_lines, columns});
  Handle h;
  ASSERT_EQ(h.api.Take(h.api.open(h.doc, dir.Path("lines.pdf").c_str(), "")), "");
  h.api.want(h.doc, "[[1,900],[2,900]]", 1, 2);
  ASSERT_TRUE(h.Idle());
  // Case is ignored in a search, and a run of blanks matches any run of blanks or line ends: one
  // space matches "\r\n", and so do two.
  struct Row {
    int page;
    std::string text, search, matched;
  } rows[] = {{1, "ab\r\ncd", "b c", "b\r\nc"}, {2, "left right\r\nnext", "RIGHT  next", "right\r\nnext"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.page);
    // An end index far past the text is cut to its length.
    EXPECT_EQ(h.api.Take(h.api.text(h.doc, row.page, 0, 1000)), row.text);
    auto boxes = nlohmann::json::parse(h.api.Take(h.api.glyph_boxes(h.doc, row.page, 0, 1000)));
    // Line ends and gaps have boxes too, so one index serves both the text and the boxes.
    ASSERT_EQ(boxes.size(), row.text.size());
    // The centre of each drawn character hits it; no point anywhere hits a line end or gap.
    for (std::size_t i = 0; i < row.text.size(); ++i) {
      if (std::isspace(static_cast<unsigned char>(row.text[i]))) continue;
      double x = (boxes[i][0].get<double>() + boxes[i][2].get<double>()) / 2;
      double y = (boxes[i][1].get<double>() + boxes[i][3].get<double>()) / 2;
      EXPECT_EQ(h.api.hit(h.doc, row.page, x, y), int(i)) << row.text[i];
    }
    for (double x = 0; x <= 612; x += 6)
      for (double y = 600; y <= 792; y += 6) {
        int hit = h.api.hit(h.doc, row.page, x, y);
        // Even a blank spot yields a character, and the index must be known to be 0 or more before
        // it is used on the text.
        ASSERT_GE(hit, 0);
        ASSERT_FALSE(std::isspace(static_cast<unsigned char>(row.text[std::size_t(hit)]))) << x << "," << y;
      }
    EXPECT_EQ(h.api.Take(h.api.search(h.doc, row.search.c_str(), row.page, 0)), "");
    ASSERT_TRUE(h.Idle());
    auto s = h.State();
    EXPECT_EQ(s["search_message"], "Match on page " + std::to_string(row.page));
    int index = s["search_index"], count = s["search_count"];
    // The end is inclusive, hence the - 1: "b\r\nc" starts at 1 with count 4, so the range is 1 to
    // 4.
    EXPECT_EQ(h.api.Take(h.api.text(h.doc, row.page, index, index + count - 1)), row.matched);
  }
  // Without the gap the words do not run together.
  EXPECT_EQ(h.api.Take(h.api.search(h.doc, "bc", 1, 0)), "");
  ASSERT_TRUE(h.Idle());
  EXPECT_EQ(h.State()["search_message"], "No matches.");
}
