// Page trees whose size the file does not bound: kids arrays shared by many nodes, a page named
// again and again, and a large legitimate flat tree. Each opens quickly with the count of its
// page objects, and page N is the Nth page object of the tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "folio/Document.h"
#include "folio/FolioFixtures.h"
#include "support/TestSupport.h"

using namespace folio_test;

namespace {

std::string Ref(std::size_t num) { return std::to_string(num) + " 0 R"; }

std::string Refs(std::size_t num, std::size_t times) {
  std::string out;
  out.reserve(times * (Ref(num).size() + 1));
  for (std::size_t i = 0; i < times; ++i) out += Ref(num) + ' ';
  return out;
}

std::string Stream(const std::string& content) {
  return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

std::string TextPage(std::size_t parent, double width, double height, std::size_t contents, std::size_t font) {
  char box[64];
  std::snprintf(box, sizeof box, "[0 0 %g %g]", width, height);
  return "<< /Type /Page /Parent " + Ref(parent) + " /MediaBox " + box + " /Contents " + Ref(contents) +
         " /Resources << /Font << /F1 " + Ref(font) + " >> >> >>";
}

const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// `nodes` page tree nodes under the root, all with one kids array of `references` references to
// one page (300 × 400, "Shared"), and a second page (500 × 600, "Second") after them.
std::string SharedKidsArray(std::size_t nodes, std::size_t references) {
  // 1 catalog, 2 root, 3 the shared page, 4 the second page, 5 and 6 their contents, 7 the font,
  // 8 the kids array, 9... the nodes.
  std::vector<std::string> objects(8 + nodes);
  std::string root_kids;
  for (std::size_t i = 0; i < nodes; ++i) {
    objects[8 + i] = "<< /Type /Pages /Parent 2 0 R /Kids 8 0 R /Count " + std::to_string(references) + " >>";
    root_kids += Ref(9 + i) + ' ';
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + root_kids + "4 0 R] /Count " + std::to_string(nodes * references + 1) + " >>";
  objects[2] = TextPage(9, 300, 400, 5, 7);
  objects[3] = TextPage(2, 500, 600, 6, 7);
  objects[4] = Stream("BT /F1 12 Tf 72 300 Td (Shared) Tj ET");
  objects[5] = Stream("BT /F1 12 Tf 72 300 Td (Second) Tj ET");
  objects[6] = kFont;
  objects[7] = "[" + Refs(3, references) + "]";
  return PdfOfObjects(objects);
}

// One node whose kids name the same page `times` times, then a second page.
std::string PageNamedAgain(std::size_t times) {
  return PdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>",
                "<< /Type /Pages /Kids [" + Refs(3, times) + "4 0 R] /Count " + std::to_string(times + 1) + " >>",
                TextPage(2, 300, 400, 5, 7), TextPage(2, 500, 600, 6, 7),
                Stream("BT /F1 12 Tf 72 300 Td (Shared) Tj ET"), Stream("BT /F1 12 Tf 72 300 Td (Second) Tj ET"),
                kFont});
}

double PageWidth(std::size_t i) { return 200 + double(i % 97); }
double PageHeight(std::size_t i) { return 300 + double(i % 89); }

// A legitimate flat tree: `count` pages of their own sizes, each saying "Page N".
std::string FlatTree(std::size_t count) {
  // 1 catalog, 2 root, 3 the font, then page and contents in turn.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", kFont};
  std::string kids;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t page = objects.size() + 1;
    objects.push_back(TextPage(2, PageWidth(i), PageHeight(i), page + 1, 3));
    objects.push_back(Stream("BT /F1 12 Tf 20 20 Td (Page " + std::to_string(i + 1) + ") Tj ET"));
    kids += Ref(page) + ' ';
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
  return PdfOfObjects(objects);
}

struct Opened {
  std::string error;
  int pages = 0;
  double seconds = 0;
};

Opened OpenTimed(pdf::Document& doc, const std::string& path) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(doc.Open(path, ""), "");
  EXPECT_TRUE(WaitFor([&] { return !State(doc)["loading"].get<bool>(); }, 300));
  Opened opened;
  opened.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto state = State(doc);
  opened.error = state["error"].get<std::string>();
  opened.pages = state["pages"].get<int>();
  return opened;
}

// Page `page`'s size as poppler's pdfinfo reads it, "W x H".
std::string PopplerSize(const std::string& path, int page) {
  auto run = drelk::test::RunProgram({"/usr/bin/pdfinfo", "-f", std::to_string(page), "-l", std::to_string(page), path});
  std::smatch m;
  std::regex line("Page +" + std::to_string(page) + " size: +([0-9.]+) x ([0-9.]+) pts");
  if (run.exitCode != 0 || !std::regex_search(run.out, m, line)) return "pdfinfo " + std::to_string(run.exitCode) + ": " + run.out + run.err;
  return m[1].str() + " x " + m[2].str();
}

std::string Size(double width, double height) {
  char text[64];
  std::snprintf(text, sizeof text, "%g x %g", width, height);
  return text;
}

// The document's sizes, as "W x H" per page.
std::vector<std::string> SizesOf(pdf::Document& doc) {
  std::vector<std::string> out;
  for (const auto& size : doc.PageSizes()) out.push_back(Size(size[0].get<double>(), size[1].get<double>()));
  return out;
}

}  // namespace

TEST(FolioPageTree, SharedKidsArraysAndRepeatedPagesCountEachPageObjectOnce) {
  struct Case {
    std::string name;
    std::string pdf;
  };
  const Case cases[] = {
      {"10-nodes", SharedKidsArray(10, 10000)},
      {"100-nodes", SharedKidsArray(100, 10000)},
      {"1000-nodes", SharedKidsArray(1000, 10000)},
      {"named-1e6-times", PageNamedAgain(1000000)},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Path(c.name + ".pdf");
    std::ofstream(path, std::ios::binary) << c.pdf;
    // The peak resident size, reset to the current one, shows what the open took.
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = ProcessKiB("VmRSS:");
    pdf::Document doc;
    Opened opened = OpenTimed(doc, path);
    long peak = ProcessKiB("VmHWM:");
    ASSERT_EQ(opened.error, "");
    EXPECT_LT(opened.seconds, 30.0);  // minutes before the walk took each page object once
    EXPECT_LT(peak - before, 50 * 1024 + long(c.pdf.size() / 1024) * 40) << "KiB: bounded by the file";
    EXPECT_EQ(opened.pages, 2);
    EXPECT_EQ(SizesOf(doc), (std::vector<std::string>{"300 x 400", "500 x 600"}));
    for (int page : {1, 2}) {
      ASSERT_EQ(doc.Request(page, 500), "");
      ASSERT_TRUE(WaitIdle(doc));
      EXPECT_EQ(doc.Text(page, 0, 100), page == 1 ? "Shared" : "Second");
    }
    EXPECT_EQ(State(doc)["error"], "");
  }
}

TEST(FolioPageTree, FlatTreeOfTwentyThousandPagesReadsEachSizeOnce) {
  constexpr int kPages = 20000;
  TempFolder dir;
  std::string path = dir.Path("flat.pdf");
  std::ofstream(path, std::ios::binary) << FlatTree(kPages);
  pdf::Document doc;
  Opened opened = OpenTimed(doc, path);
  ASSERT_EQ(opened.error, "");
  EXPECT_LT(opened.seconds, 30.0);  // half a minute of lookups from the root before
  ASSERT_EQ(opened.pages, kPages);
  std::vector<std::string> sizes = SizesOf(doc);
  ASSERT_EQ(sizes.size(), std::size_t(kPages));
  for (int i = 0; i < kPages; ++i) ASSERT_EQ(sizes[std::size_t(i)], Size(PageWidth(std::size_t(i)), PageHeight(std::size_t(i)))) << i;
  // Another reader agrees on the sizes, and each page shows its own text.
  for (int page : {1, 2, 9999, kPages}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(PopplerSize(path, page), sizes[std::size_t(page - 1)]);
    ASSERT_EQ(doc.Request(page, 400), "");
    ASSERT_TRUE(WaitIdle(doc));
    EXPECT_EQ(doc.Text(page, 0, 100), "Page " + std::to_string(page));
  }
}
