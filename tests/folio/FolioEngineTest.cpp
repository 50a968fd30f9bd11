// Opening files: size limits, passwords, files the engine refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>

#include "folio/Document.h"
#include "folio/DocumentImpl.h"
#include "folio/FolioFixtures.h"

using namespace folio_test;

namespace {

constexpr const char* kSizeText = "Cannot read PDF, or file exceeds the 1 GiB local limit.";

std::string OpenAndWait(pdf::Document& doc, const std::string& path, const std::string& password = "") {
  EXPECT_EQ(doc.Open(path, password), "");
  EXPECT_TRUE(WaitFor([&] { return !State(doc)["loading"].get<bool>(); }, 120));
  return State(doc)["error"].get<std::string>();
}

void Sparse(const std::string& path, off_t size) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Two real pages, of 300 × 400 and 500 × 600 points, under a page tree whose /Count says `count`.
std::string TwoPagesClaiming(const std::string& count) {
  std::string content = "BT /F1 12 Tf 72 300 Td (Second) Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count " + count + " >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 600] /Contents 5 0 R"
      " /Resources << /Font << /F1 6 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  return PdfOfObjects(objects);
}

}  // namespace

TEST(FolioEngine, ClaimedPageCountIsNotTrusted) {
  TempFolder dir;
  for (std::string count : {"20000000", "2147483647", "12345678901234567890", "2"}) {
    SCOPED_TRACE(count);
    std::string path = dir.Path("claims-" + count + ".pdf");
    std::ofstream(path, std::ios::binary) << TwoPagesClaiming(count);
    // The peak resident size, reset to the current one, shows what the open took.
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = ProcessKiB("VmRSS:");
    auto start = std::chrono::steady_clock::now();
    pdf::Document doc;
    ASSERT_EQ(doc.Open(path, ""), "");
    ASSERT_TRUE(WaitFor([&] { return !State(doc)["loading"].get<bool>(); }, 120));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long peak = ProcessKiB("VmHWM:");
    EXPECT_LT(seconds, 1.0);
    EXPECT_LT(peak - before, 50 * 1024) << "KiB";
    auto state = State(doc);
    ASSERT_EQ(state["error"], "");
    EXPECT_EQ(state["pages"], 2);
    EXPECT_EQ(doc.PageSizes().dump(), "[[300.0,400.0],[500.0,600.0]]");
    ASSERT_EQ(doc.Request(2, 500), "");
    ASSERT_TRUE(WaitIdle(doc));
    EXPECT_EQ(doc.Text(2, 0, 100), "Second");
    EXPECT_EQ(State(doc)["error"], "");
  }
}

TEST(FolioEngine, PageTreeCyclesAndSharedNodesCountOnce) {
  // Kids of the root: a node holding page 4, the same node again, and the root itself.
  TempFolder dir;
  std::string pdf = TwoPagesClaiming("3");
  std::string kids = "/Kids [3 0 R 4 0 R]";
  pdf.replace(pdf.find(kids), kids.size(), "/Kids [3 0 R 7 0 R 7 0 R 2 0 R]");
  std::string node = "7 0 obj\n<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>\nendobj\n";
  pdf.insert(pdf.find("xref\n"), node);  // past its table: found by the engine's repair
  std::ofstream(dir.Path("cycle.pdf"), std::ios::binary) << pdf;
  pdf::Document doc;
  ASSERT_EQ(doc.Open(dir.Path("cycle.pdf"), ""), "");
  ASSERT_TRUE(WaitFor([&] { return !State(doc)["loading"].get<bool>(); }, 120));
  EXPECT_EQ(State(doc)["error"], "");
  EXPECT_EQ(State(doc)["pages"], 2);
}

TEST(FolioEngine, SizeLimitIsCheckedBeforeTheEngine) {
  TempFolder dir;
  Sparse(dir.Path("limit.pdf"), 1073741824);
  Sparse(dir.Path("over.pdf"), 1073741825);
  Sparse(dir.Path("empty.pdf"), 0);
  ::mkdir(dir.Path("folder.pdf").c_str(), 0755);
  struct Row {
    std::string name;
    bool size_text;
  } rows[] = {{"limit.pdf", false}, {"over.pdf", true}, {"empty.pdf", true}, {"missing.pdf", true},
              {"folder.pdf", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pdf::Document doc;
    std::string error = OpenAndWait(doc, dir.Path(row.name));
    if (row.size_text) {
      EXPECT_EQ(error, kSizeText);
    } else {
      // Exactly 1 GiB reaches the engine, which finds no PDF in it.
      EXPECT_NE(error, kSizeText);
      EXPECT_EQ(error, "The PDF is malformed or unsupported.");
    }
    EXPECT_FALSE(State(doc)["loaded"].get<bool>());
  }
}

TEST(FolioEngine, PasswordIsAskedForAndThenAccepted) {
  TempFolder dir;
  std::string path = dir.Path("locked.pdf");
  WritePdf(path, PagesWithWords(2, {{1, "secret words"}}), {"letmein", {}});
  pdf::Document doc;
  for (std::string wrong : {"", "nope"}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(OpenAndWait(doc, path, wrong), "This PDF needs a valid password.");
    EXPECT_TRUE(State(doc)["password_required"].get<bool>());
    EXPECT_FALSE(State(doc)["loaded"].get<bool>());
  }
  EXPECT_EQ(OpenAndWait(doc, path, "letmein"), "");
  auto state = State(doc);
  EXPECT_TRUE(state["loaded"].get<bool>());
  EXPECT_FALSE(state["password_required"].get<bool>());
  EXPECT_EQ(state["pages"], 2);
  ASSERT_TRUE(WaitFor([&] { return doc.Raster(1) != nullptr; }));
  EXPECT_EQ(doc.Text(1, 0, 100).find("secret words") != std::string::npos, true) << doc.Text(1, 0, 100);
}

TEST(FolioEngine, FilesWithoutPagesOrNotPdf) {
  TempFolder dir;
  WritePdf(dir.Path("zero.pdf"), {});
  {
    std::ofstream garbage(dir.Path("garbage.pdf"), std::ios::binary);
    for (int i = 0; i < 2000; ++i) garbage << "this is not a portable document " << i * 7919 << "\n";
  }
  struct Row {
    std::string name, error;
  } rows[] = {{"zero.pdf", "This PDF has no readable pages."},
              {"garbage.pdf", "The PDF is malformed or unsupported."}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pdf::Document doc;
    EXPECT_EQ(OpenAndWait(doc, dir.Path(row.name)), row.error);
    auto state = State(doc);
    EXPECT_FALSE(state["loaded"].get<bool>());
    EXPECT_FALSE(state["password_required"].get<bool>());
    EXPECT_EQ(state["pages"], 0);
  }
}

TEST(FolioEngine, ErrorTexts) {
  EXPECT_EQ(pdf::EngineErrorText(2), "Cannot read the PDF file.");
  EXPECT_EQ(pdf::EngineErrorText(5), "This PDF uses an unsupported security scheme.");
  EXPECT_EQ(pdf::EngineErrorText(7), "Cannot open PDF (PDF engine error 7).");
  EXPECT_EQ(pdf::EngineErrorText(4294967295u), "Cannot open PDF (PDF engine error 4294967295).");
}

TEST(FolioEngine, PathThatIsNotUtf8IsRefusedBeforeAnyChange) {
  TempFolder dir;
  std::string bad = dir.Path("caf\xE9.pdf");  // Latin-1 byte: a file name, but not UTF-8
  WritePdf(bad, PagesWithWords(1, {}));
  pdf::Document doc;
  std::uint64_t generation = doc.impl().generation.load();
  EXPECT_EQ(doc.Open(bad, ""), "Choose a local PDF file.");
  EXPECT_EQ(doc.impl().generation.load(), generation);
  auto state = State(doc);
  EXPECT_FALSE(state["loading"].get<bool>());
  EXPECT_EQ(state["path"], "");
  // The state record still serialises.
  EXPECT_NO_THROW(state.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
}
