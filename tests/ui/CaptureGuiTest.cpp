// Window, panel and screen captures against real framebuffers: the files are decoded again
// with the image decoder and checked pixel by pixel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "GlTestWindow.h"
#include "support/TestSupport.h"
#include "ui/capture/Capture.h"
#include "ui/capture/Png.h"
#include "ui/images/ImageDecode.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace drelk {
namespace {

using Pixel = std::vector<int>;
// Red, green, blue, alpha, in the order `At` returns them. The fourth value is part of each
// comparison, so a capture that is not fully opaque fails too.
const Pixel kRed = {255, 0, 0, 255}, kGreen = {0, 255, 0, 255}, kBlue = {0, 0, 255, 255},
            kWhite = {255, 255, 255, 255}, kBlack = {0, 0, 0, 255};

// Reads one pixel of a decoded image, with y counted from the top. Rows follow each other without
// padding, four bytes a pixel: in a 320 wide image (40, 30) starts at byte (30 * 320 + 40) * 4 =
// 38560. Nothing is range-checked, so the tests assert the image's size first.
Pixel At(const DecodedImage& image, int x, int y) {
  const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Fills a framebuffer rectangle (lower-left corner x, y) with one colour.
void Fill(int x, int y, int w, int h, float r, float g, float b) {
  // glClear ignores the viewport but obeys the scissor box, which is what limits the fill to the
  // rectangle. The test is switched off again so that later clears cover the whole framebuffer.
  glEnable(GL_SCISSOR_TEST);
  glScissor(x, y, w, h);
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

// Collects six bits per character and emits a byte whenever eight are there. For "TW" (19, 22) the
// twelve bits are 1238, and 1238 >> 4 gives 77, the letter M; the four bits left wait for the next
// character. Bits already emitted stay in `bits` but are cut off by the cast. A character outside
// the alphabet gives an empty result.
std::vector<uint8_t> DecodeBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t v = alphabet.find(c);
    if (v == std::string::npos) return {};
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

// Empty text does not count as digits, so a missing counter is refused before std::stoi could
// throw on it.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "<prefix>-YYYYMMDD-HHMMSS.png"
bool IsScreenshotName(const std::string& name, const std::string& prefix) {
  // The 20 characters after the prefix are a dash, 8 digits, a dash, 6 digits and ".png". Checking
  // the length first keeps the later indexes in range; it also means a name with a "-2" suffix
  // does not match.
  const size_t p = prefix.size();
  return name.size() == p + 20 && name.compare(0, p + 1, prefix + "-") == 0 && AllDigits(name.substr(p + 1, 8)) &&
         name[p + 9] == '-' && AllDigits(name.substr(p + 10, 6)) && name.substr(p + 16) == ".png";
}

// "panel-<13-digit milliseconds>-<counter>.png"; the counter, or -1 for another name.
int PanelCounter(const std::string& name) {
  // 25 is the shortest name: 6 for "panel-", 13 digits, a dash, one counter digit and ".png". The
  // 24 fixed characters are taken off below to get the counter's length.
  if (name.size() < 25 || name.compare(0, 6, "panel-") != 0 || !AllDigits(name.substr(6, 13)) || name[19] != '-' ||
      name.substr(name.size() - 4) != ".png")
    return -1;
  const std::string counter = name.substr(20, name.size() - 24);
  return AllDigits(counter) ? std::stoi(counter) : -1;
}

// Each test starts with an all-blue framebuffer, so any pixel it did not fill itself must read
// back as blue.
class CaptureTest : public ::testing::Test {
 protected:
  CaptureTest() : window_(640, 480) {}
  void SetUp() override {
    ASSERT_TRUE(window_) << "no OpenGL 3.2 window: " << test::GlTestWindow::LastError();
    // The framebuffer may differ in size from the 640 x 480 asked for, so the tests work with the
    // size read here.
    window_.FramebufferSize(width_, height_);
    glViewport(0, 0, width_, height_);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  test::GlTestWindow window_;
  test::TempDir dir_;
  int width_ = 0, height_ = 0;
};

TEST_F(CaptureTest, WindowCaptureIsThePictureTheUserSees) {
  Fill(10, 20, 30, 40, 1, 0, 0);  // counted from the bottom-left corner
  const std::string folder = (dir_ / "shots/deep").string();
  const std::string path = CaptureWindow(folder, width_, height_);
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(IsScreenshotName(std::filesystem::path(path).filename().string(), "drelk")) << path;
  const DecodedImage image = DecodeImageFile(path, 16384, 16777216);
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(image.width, width_);
  ASSERT_EQ(image.height, height_);
  // OpenGL counts rows from the bottom and the file from the top, so row r becomes height_ - 1 -
  // r. The rectangle's rows 20 to 59 are therefore file rows height_ - 21 up to height_ - 60, and
  // the blue checks below lie one pixel outside it.
  EXPECT_EQ(At(image, 10, height_ - 21), kRed);        // bottom-left pixel of the rectangle
  EXPECT_EQ(At(image, 39, height_ - 60), kRed);        // its top-right pixel
  EXPECT_EQ(At(image, 40, height_ - 21), kBlue);
  EXPECT_EQ(At(image, 10, height_ - 20), kBlue);
  EXPECT_EQ(At(image, width_ - 1, 0), kBlue);

  EXPECT_EQ(CaptureWindow(folder, 0, height_), "");
  EXPECT_EQ(CaptureWindow(folder, width_, -1), "");
}

TEST_F(CaptureTest, TwoCapturesInOneSecondGetDistinctNames) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fill(0, 0, 5, 5, 0, 0, 1);
    // A fresh folder per attempt, so that files of an abandoned attempt cannot influence the
    // suffix.
    const std::string folder = (dir_ / std::to_string(attempt)).string();
    const std::string stem = ScreenshotStem("drelk");
    const std::string first = CaptureWindow(folder, width_, height_);
    Fill(0, 0, 5, 5, 1, 0, 0);
    const std::string second = CaptureWindow(folder, width_, height_);
    ASSERT_FALSE(first.empty());
    ASSERT_NE(first, second);
    // The stem was also taken before the first capture. If it is still the same now, both captures
    // fell into the same second and the second one must carry the suffix.
    if (ScreenshotStem("drelk") != stem) continue;  // crossed a second: try again
    EXPECT_EQ(std::filesystem::path(second).filename(), stem + "-2.png");
    // The first file was not replaced: it still shows the frame before the change.
    EXPECT_EQ(At(DecodeImageFile(first, 16384, 16777216), 0, height_ - 1), kBlue);
    EXPECT_EQ(At(DecodeImageFile(second, 16384, 16777216), 0, height_ - 1), kRed);
    return;
  }
  FAIL() << "the clock moved on in every attempt";
}

TEST_F(CaptureTest, PanelCaptureSavesTheRectangleAndItsThumbnail) {
  // A 600 x 450 panel at (20, 10): its top 100 rows white on the left half, red below them,
  // its right half green. 270000 pixels is more than a thumbnail may hold.
  const int x = 20, y = 10, w = 600, h = 450;
  Fill(x, y, w / 2, h, 1, 0, 0);
  // Drawn over the red half. The panel's top rows have the highest y in OpenGL, so they start at y
  // + h - 100 = 360.
  Fill(x, y + h - 100, w / 2, 100, 1, 1, 1);
  Fill(x + w / 2, y, w / 2, h, 0, 1, 0);
  const std::string folder = (dir_ / ".drelk/captures/panels").string();
  const nlohmann::json answer = CapturePanel(folder, x, y, w, h, true);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const nlohmann::json& result = answer["result"];
  EXPECT_EQ(result["width"], w);
  EXPECT_EQ(result["height"], h);
  const std::string path = result["path"];
  const int counter = PanelCounter(std::filesystem::path(path).filename().string());
  // A name of the wrong form gives -1, so this checks the file name's pattern as well.
  ASSERT_GT(counter, 0) << path;

  const DecodedImage image = DecodeImageFile(path, 16384, 16777216);
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(image.width, w);
  ASSERT_EQ(image.height, h);
  EXPECT_EQ(At(image, 0, 0), kWhite);
  EXPECT_EQ(At(image, 299, 99), kWhite);
  EXPECT_EQ(At(image, 0, 100), kRed);
  EXPECT_EQ(At(image, 299, 449), kRed);
  EXPECT_EQ(At(image, 300, 0), kGreen);
  EXPECT_EQ(At(image, 599, 449), kGreen);

  const nlohmann::json& thumb = result["image"];
  EXPECT_EQ(thumb["mime_type"], "image/png");
  // Scaling 600 x 450 by sqrt(262144 / 270000), about 0.9853, gives 591.2 x 443.4. Cut to whole
  // pixels that is 591 x 443 = 261813, within the limit; 592 x 444 would be 262848 and exceed it.
  EXPECT_EQ(thumb["width"], 591);
  EXPECT_EQ(thumb["height"], 443);
  const std::vector<uint8_t> png = DecodeBase64(thumb["data"]);
  // The decoder is called with a path, so the thumbnail goes through a file.
  test::WriteFile(dir_ / "thumb.png", std::string(png.begin(), png.end()));
  const DecodedImage small = DecodeImageFile((dir_ / "thumb.png").string(), 16384, 16777216);
  ASSERT_EQ(small.error, "");
  ASSERT_EQ(small.width, 591);
  ASSERT_EQ(small.height, 443);
  EXPECT_LE(small.width * small.height, 262144);
  EXPECT_EQ(At(small, 5, 5), kWhite);
  EXPECT_EQ(At(small, 5, 200), kRed);
  EXPECT_EQ(At(small, 500, 5), kGreen);
  EXPECT_EQ(At(small, 500, 440), kGreen);
  // Across the edge the bilinear mix blends the two colours.
  const Pixel edge = At(small, 295, 200);
  // Column 295 is the middle of 591, and its centre falls exactly on the panel's edge at 300. Only
  // a share of both colours is required, not exact values.
  EXPECT_GT(edge[0], 0);
  EXPECT_GT(edge[1], 0);

  // Without a thumbnail: no "image"; the counter goes on.
  const nlohmann::json plain = CapturePanel(folder, x, y, 10, 10, false);
  ASSERT_EQ(plain["ok"], true);
  EXPECT_FALSE(plain["result"].contains("image"));
  const std::string second = plain["result"]["path"];
  EXPECT_EQ(PanelCounter(std::filesystem::path(second).filename().string()), counter + 1) << second;
}

TEST_F(CaptureTest, PanelSizesOutsideTheLimitsAreRefused) {
  const std::string folder = dir_.str();
  for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 10}, {10, 0}, {16385, 1}, {1, 16385}, {-5, 5}})
    EXPECT_EQ(CapturePanel(folder, 0, 0, w, h, false), MakeCaptureFailure()) << w << "x" << h;
  // The largest width accepted. It reaches far beyond the window, where the pixels read are
  // undefined, so only sizes are checked. Here the thumbnail's width is what limits it: 16384 to
  // 1280 is a factor of 12.8, and the height stays at 1 instead of becoming 0.
  const nlohmann::json wide = CapturePanel(folder, 0, 0, 16384, 1, true);
  ASSERT_EQ(wide["ok"], true) << wide.dump();
  EXPECT_EQ(wide["result"]["image"]["width"], 1280);
  EXPECT_EQ(wide["result"]["image"]["height"], 1);
  // An unusable folder fails as a whole.
  test::WriteFile(dir_ / "file", "x");
  // A regular file stands where a parent folder is needed, which fails whatever the user's
  // permissions are.
  EXPECT_EQ(CapturePanel((dir_ / "file/sub").string(), 0, 0, 4, 4, true), MakeCaptureFailure());
}

TEST_F(CaptureTest, RegionNamesKeepTheirBytes) {
  Fill(0, 0, 8, 8, 0, 1, 0);
  // Backslashes are ordinary file-name characters here; non-ASCII names are UTF-8 bytes.
  const std::string folder = (dir_ / "caf\xc3\xa9\\out").string();
  const std::string path = SaveFramebufferRegion(folder, "plugin-sample", 0, 0, 8, 8);
  EXPECT_EQ(path, folder + "/plugin-sample.png");
  const DecodedImage image = DecodeImageFile(path, 16384, 16777216);
  ASSERT_EQ(image.error, "");
  EXPECT_EQ(At(image, 0, 7), kGreen);
  // The same name again gets a suffix; the first file is kept.
  EXPECT_EQ(SaveFramebufferRegion(folder, "plugin-sample", 0, 0, 8, 8), folder + "/plugin-sample-2.png");
  EXPECT_EQ(SaveFramebufferRegion(folder, "x", 0, 0, 0, 8), "");
}

TEST(CaptureScreen, GrabsTheWholeScreenOfItsOwnServer) {
  test::OwnXServer server("320x240x24");
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  test::TempDir dir;
  const std::string result = (dir / "path.txt").string();
  // DISPLAY changes only in the child, so other tests of this process keep their display.
  const int status = test::RunInChild([&] {
    setenv("DISPLAY", server.display().c_str(), 1);
    // The codes 10 and 11 tell a failed connection from a failed capture. The path itself goes
    // back through a file, since the child's memory is not shared with the test.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 10;
    const int screen = DefaultScreen(display);
    XColor red{};
    red.red = 0xFFFF;
    red.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display, DefaultColormap(display, screen), &red);
    // Without a border the window covers exactly columns 40 to 139 and rows 30 to 89, the corners
    // checked at the end.
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 40, 30, 100, 60, 0, 0, red.pixel);
    // Selected before mapping: otherwise the Expose event could be missed and the loop below would
    // wait forever.
    XSelectInput(display, window, ExposureMask);
    XMapWindow(display, window);
    XEvent event;
    do XNextEvent(display, &event);
    while (event.type != Expose);
    XSync(display, False);
    const std::string path = CaptureScreen((dir / "screens").string());
    // Closing the connection destroys the window, so this has to come after the capture.
    XCloseDisplay(display);
    test::WriteFile(result, path);
    return path.empty() ? 11 : 0;
  });
  ASSERT_EQ(status, 0);
  const std::string path = test::ReadFile(result);
  EXPECT_TRUE(IsScreenshotName(std::filesystem::path(path).filename().string(), "screen")) << path;
  const DecodedImage image = DecodeImageFile(path, 16384, 16777216);
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(image.width, 320);
  ASSERT_EQ(image.height, 240);
  EXPECT_EQ(At(image, 40, 30), kRed);
  EXPECT_EQ(At(image, 139, 89), kRed);
  EXPECT_EQ(At(image, 39, 30), kBlack);
  EXPECT_EQ(At(image, 140, 89), kBlack);
  EXPECT_EQ(At(image, 319, 239), kBlack);
}

TEST(CaptureScreen, NoDisplayGivesNoFile) {
  test::TempDir dir;
  const int status = test::RunInChild([&] {
    setenv("DISPLAY", ":65000", 1);  // nothing listens there
    return CaptureScreen(dir.str()).empty() ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // A failed capture must not leave an empty or partial file behind either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace drelk
