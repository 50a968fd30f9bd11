// Region capture: the crop of the cached raster as a PNG that never replaces a file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "folio/FolioFixtures.h"
#include "folio/FolioLibrary.h"
#include "support/TestSupport.h"

using namespace folio_test;
namespace fs = std::filesystem;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Rendered {
  const FolioApi& api = Folio();
  void* doc = api.create();
  int width = 0, height = 0;
  std::string pixels;
  explicit Rendered(const std::string& pdf) {
    EXPECT_EQ(api.Take(api.open(doc, pdf.c_str(), "")), "");
    EXPECT_TRUE(WaitFor([&] { return !api.Take(api.raster(doc, 1)).empty(); }));
    auto record = nlohmann::json::parse(api.Take(api.raster(doc, 1)));
    width = record["width"];
    height = record["height"];
    pixels.assign(std::size_t(width) * height * 4, '\0');
    EXPECT_EQ(api.copy_raster(doc, 1, record["serial"].get<double>(), reinterpret_cast<unsigned char*>(pixels.data()),
                              unsigned(pixels.size()), 0),
              1);
  }
  ~Rendered() { api.destroy(doc); }
  nlohmann::json Capture(double x0, double y0, double x1, double y1, const std::string& path, int page = 1) {
    return nlohmann::json::parse(api.Take(api.capture(doc, page, x0, y0, x1, y1, path.c_str())));
  }
  std::string Crop(int x, int y, int w, int h) const {
    std::string out;
    for (int row = y; row < y + h; ++row) out += pixels.substr((std::size_t(row) * width + x) * 4, std::size_t(w) * 4);
    return out;
  }
};

std::string Fixture(const TempFolder& dir) {
  std::string path = dir.Path("page.pdf");
  WritePdf(path, PagesWithWords(1, {{1, "A capture of some words"}}));
  return path;
}

constexpr const char* kTaken = "Cannot create the capture image; choose an unused writable path.";

// The capture of a child that has dropped root, so that a read-only folder stays read-only.
struct ChildCapture {
  ChildCapture() {
    const char* job = std::getenv("FOLIO_CAPTURE_CHILD");
    if (!job) return;
    std::string spec(job);
    std::string pdf = spec.substr(0, spec.find('|')), target = spec.substr(spec.find('|') + 1);
    // The library and the document are loaded first: the build folder may be private to root.
    Rendered r(pdf);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::string out = r.api.Take(r.api.capture(r.doc, 1, 0, 0, 1, 1, target.c_str()));
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    _exit(0);
  }
} child_capture;

}  // namespace

TEST(FolioCapture, RegionsAreCroppedFromTheCachedRaster) {
  TempFolder dir;
  Rendered r(Fixture(dir));
  ASSERT_EQ(r.width, 900);
  ASSERT_EQ(r.height, 1164);
  struct Row {
    const char* name;
    double x0, y0, x1, y1;
    int x, y, w, h;
  } rows[] = {
      {"whole page", 0, 0, 1, 1, 0, 0, 900, 1164},
      {"reversed corners", 1, 1, 0, 0, 0, 0, 900, 1164},
      {"a point", 0.5, 0.5, 0.5, 0.5, 450, 582, 1, 1},
      {"left of the page", -0.5, 0.2, -0.1, 0.4, 0, 232, 1, 234},
      {"past the right edge", 0.5, 0.1, 1.5, 0.2, 450, 116, 450, 117},
      {"huge finite values", -1e300, -1e300, 1e300, 1e300, 0, 0, 900, 1164},
      {"below the page", 0.25, 2, 0.5, 3, 225, 1163, 225, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = dir.Path(std::string(row.name) + ".png");
    auto record = r.Capture(row.x0, row.y0, row.x1, row.y1, path);
    EXPECT_EQ(record, (nlohmann::json{{"height", row.h}, {"page", 1}, {"path", path}, {"width", row.w}, {"x", row.x}, {"y", row.y}}));
    Decoded png = DecodePng(path);
    ASSERT_EQ(png.width, row.w);
    ASSERT_EQ(png.height, row.h);
    EXPECT_TRUE(png.rgba == r.Crop(row.x, row.y, row.w, row.h));
  }
  EXPECT_EQ(Slurp(dir.Path("whole page.png")), Slurp(dir.Path("reversed corners.png")));
  EXPECT_EQ(Slurp(dir.Path("whole page.png")), Slurp(dir.Path("huge finite values.png")));
}

TEST(FolioCapture, FailuresInOrderAndNothingReplaced) {
  TempFolder dir;
  Rendered r(Fixture(dir));
  std::string path = dir.Path("shot.png");
  double nan = std::nan("");
  struct Row {
    const char* name;
    int page;
    double x0;
    std::string path;
    std::string error;
  } rows[] = {
      {"uncached page", 2, nan, "", "Drag a rectangular PDF region first."},
      {"empty path before NaN", 1, nan, "", "Choose a capture output path."},
      {"NaN", 1, nan, path, "Capture region must be finite."},
      {"infinity", 1, INFINITY, path, "Capture region must be finite."},
      {"not UTF-8", 1, 0, dir.Path("caf\xE9.png"), "Choose a capture output path."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(r.Capture(row.x0, 0, 1, 1, row.path, row.page), (nlohmann::json{{"error", row.error}}));
  }
  EXPECT_FALSE(fs::exists(dir.Path("caf\xE9.png")));
  EXPECT_FALSE(fs::exists(path));

  ASSERT_FALSE(r.Capture(0, 0, 0.5, 0.5, path).contains("error"));
  std::string first = Slurp(path);
  EXPECT_EQ(r.Capture(0.5, 0.5, 1, 1, path), (nlohmann::json{{"error", kTaken}}));
  EXPECT_EQ(Slurp(path), first);

  std::string nested = dir.Path("a/b/c/shot.png");
  EXPECT_FALSE(r.Capture(0, 0, 1, 1, nested).contains("error"));
  EXPECT_EQ(DecodePng(nested).width, 900);
  for (const auto& entry : fs::recursive_directory_iterator(dir.root()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST(FolioCapture, ReadOnlyFolderLeavesNoTemporaryFile) {
  TempFolder dir;
  ::chmod(dir.root().c_str(), 0755);
  std::string pdf = Fixture(dir);
  ::chmod(pdf.c_str(), 0644);
  std::string locked = dir.Path("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  std::string target = locked + "/shot.png";
  drelk::test::ProgramResult result = drelk::test::RunProgram({"/proc/self/exe"}, {{"FOLIO_CAPTURE_CHILD", pdf + "|" + target}}, dir.root(), 120);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, std::string(R"({"error":")") + kTaken + "\"}");
  EXPECT_TRUE(fs::is_empty(locked));
}
