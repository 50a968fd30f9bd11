/*
 * Checks DecodeImageFile and CompareImages with image files that each test writes into a temporary
 * folder of its own. WriteImage and WriteFlat encode the PNGs through stb_image_write, so the
 * expected pixels are known before the decoder sees them. Both functions report trouble as text in
 * an error field, where an empty string means success, and the tests compare that text in full.
 * The limit tests work in pairs: a size exactly on a limit has to pass, and the next size up has
 * to fail.
 */
#include "ui/images/ImageDecode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/TestSupport.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace drelk {
namespace {

// A compressed PNG (so that large sides stay small files) with `channels` bytes a pixel.
std::string WriteImage(const test::TempDir& dir, const std::string& name, int width, int height, int channels,
                       const std::vector<uint8_t>& pixels) {
  // EXPECT_TRUE is needed here because the fatal ASSERT macros work only in functions returning
  // void. A failed write is therefore recorded, and the path is returned anyway. The last argument
  // of the encoder is the row stride, so pixels must hold width * height * channels bytes with no
  // padding between rows.
  const std::string path = (dir / name).string();
  EXPECT_TRUE(stbi_write_png(path.c_str(), width, height, channels, pixels.data(), width * channels)) << path;
  return path;
}

// One grey byte per pixel, all 128, compresses so well that even 16384 x 1024 (16 MiB of pixels)
// gives a small file. Size limits can thus be tested without coming near the file size limit.
std::string WriteFlat(const test::TempDir& dir, const std::string& name, int width, int height) {
  return WriteImage(dir, name, width, height, 1,
                    std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height), 128));
}

// The same text covers two cases: data that is no image at all, and an image whose sides or pixel
// count are over the limits passed in.
const std::string kSizeMessage = "Unsupported image or image exceeds the decoder size limit.";
const std::string kFileSizeMessage = "Image input must be between 1 byte and 32 MiB.";

TEST(DecodeImageFile, DecodesToRgbaTopDown) {
  test::TempDir dir;
  // 2 x 2 RGBA: red, green / blue, half-transparent white.
  const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  // The two numbers are the largest side and the largest pixel count; 16777216 is 16384 * 1024.
  const DecodedImage image = DecodeImageFile(WriteImage(dir, "a.png", 2, 2, 4, pixels), 16384, 16777216);
  ASSERT_EQ(image.error, "");
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 2);
  // Comparing the whole buffer also fixes the row order, and shows that the white of the last
  // pixel is not multiplied by its alpha of 128.
  EXPECT_EQ(image.pixels, pixels);

  // Grey input is expanded to four channels.
  const DecodedImage grey = DecodeImageFile(WriteImage(dir, "g.png", 1, 1, 1, {77}), 16384, 16777216);
  ASSERT_EQ(grey.error, "");
  // The grey value 77 is repeated in red, green and blue, and the alpha the file lacks becomes
  // 255.
  EXPECT_EQ(grey.pixels, (std::vector<uint8_t>{77, 77, 77, 255}));
}

TEST(DecodeImageFile, LimitsAndMessages) {
  test::TempDir dir;
  const std::string onePixel = WriteFlat(dir, "one.png", 1, 1);
  const std::string bytes = test::ReadFile(onePixel);
  // Decoders stop at the end chunk, so padding keeps the image valid at any file size.
  test::WriteFile(dir / "exact.png", bytes + std::string(33554432 - bytes.size(), '\0'));
  // One byte more than 32 MiB (33554432), so this file differs from exact.png only in being over
  // the limit.
  test::WriteFile(dir / "over.png", bytes + std::string(33554433 - bytes.size(), '\0'));
  test::WriteFile(dir / "empty.png", "");
  test::WriteFile(dir / "text.png", "this is not an image at all");
  // The header (signature and IHDR) is intact; the pixel data is cut off.
  const std::string big = test::ReadFile(WriteFlat(dir, "big.png", 300, 300));
  // The signature takes 8 bytes and the IHDR chunk 25, so 60 bytes keep the dimensions readable.
  // The size check passes, and the failure comes from the pixel data, with a message of its own.
  test::WriteFile(dir / "truncated.png", big.substr(0, 60));
  std::filesystem::create_directory(dir / "folder.png");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // decoder that opened it that way would hang this test.
  ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);

  struct Case {
    std::string path;
    int maxSide;
    int64_t maxPixels;
    std::string error;  // empty: decodes
  };
  const std::string missing = (dir / "missing.png").string();
  const std::string folder = (dir / "folder.png").string();
  const std::string fifo = (dir / "fifo.png").string();
  // The text before the NUL names a real image; it must not be opened.
  const std::string nul = onePixel + std::string("\0.png", 5);
  // The size rows probe one limit at a time. 16384 x 1024 is exactly 16777216 pixels and decodes,
  // while one more row does not; 16385 x 1 has few pixels but too long a side. With the smaller
  // limits, 2048 x 2049 has short sides but 4196352 pixels, over 4194304.
  const std::vector<Case> cases = {
      {missing, 16384, 16777216, "Cannot read image: " + missing},
      {nul, 16384, 16777216, "Cannot read image: " + nul},
      {folder, 16384, 16777216, "Cannot read image: " + folder},
      {fifo, 16384, 16777216, "Cannot read image: " + fifo},
      {(dir / "empty.png").string(), 16384, 16777216, kFileSizeMessage},
      {(dir / "exact.png").string(), 16384, 16777216, ""},
      {(dir / "over.png").string(), 16384, 16777216, kFileSizeMessage},
      {(dir / "text.png").string(), 16384, 16777216, kSizeMessage},
      {(dir / "truncated.png").string(), 16384, 16777216, "Cannot decode image."},
      {WriteFlat(dir, "16384x1024.png", 16384, 1024), 16384, 16777216, ""},
      {WriteFlat(dir, "16384x1025.png", 16384, 1025), 16384, 16777216, kSizeMessage},
      {WriteFlat(dir, "16385x1.png", 16385, 1), 16384, 16777216, kSizeMessage},
      {WriteFlat(dir, "1x16385.png", 1, 16385), 16384, 16777216, kSizeMessage},
      {WriteFlat(dir, "4096x1024.png", 4096, 1024), 4096, 4194304, ""},
      {WriteFlat(dir, "4097x1.png", 4097, 1), 4096, 4194304, kSizeMessage},
      {WriteFlat(dir, "2048x2049.png", 2048, 2049), 4096, 4194304, kSizeMessage},
  };
  for (const Case& c : cases) {
    const DecodedImage image = DecodeImageFile(c.path, c.maxSide, c.maxPixels);
    EXPECT_EQ(image.error, c.error) << c.path;
    if (c.error.empty()) {
      EXPECT_GT(image.width, 0) << c.path;
      // The files written by WriteFlat have one channel, yet the result must have four bytes per
      // pixel.
      EXPECT_EQ(image.pixels.size(), static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
          << c.path;
    } else {
      EXPECT_TRUE(image.pixels.empty()) << c.path;
    }
  }
}

TEST(CompareImages, SameImageHasNoDifference) {
  test::TempDir dir;
  std::vector<uint8_t> pixels;
  // The values wrap at 256 and also fill the alpha bytes, so the comparisons with leftPixels and
  // rightPixels below cover varied alpha as well.
  for (int i = 0; i < 5 * 4 * 4; ++i) pixels.push_back(static_cast<uint8_t>(i * 7));
  const std::string path = WriteImage(dir, "a.png", 5, 4, 4, pixels);
  const ImageDiff diff = CompareImages(path, path);
  ASSERT_EQ(diff.error, "");
  EXPECT_EQ(diff.differingPixels, 0u);
  ASSERT_EQ(diff.canvasWidth, 5);
  ASSERT_EQ(diff.canvasHeight, 4);
  for (size_t i = 0; i < diff.canvasPixels.size(); i += 4) {
    // The OR of the three channels is zero only if each of them is zero, so an equal pixel must be
    // drawn as opaque black.
    EXPECT_EQ(diff.canvasPixels[i] | diff.canvasPixels[i + 1] | diff.canvasPixels[i + 2], 0) << i;
    EXPECT_EQ(diff.canvasPixels[i + 3], 255) << i;
  }
  EXPECT_EQ(diff.leftPixels, pixels);
  EXPECT_EQ(diff.rightPixels, pixels);
}

TEST(CompareImages, CanvasCoversBothImages) {
  test::TempDir dir;
  const std::vector<uint8_t> grey(4 * 4, 90);
  const std::string left = WriteImage(dir, "l.png", 2, 2, 4, grey);   // 2 x 2
  const std::string right = WriteImage(dir, "r.png", 3, 1, 4, std::vector<uint8_t>(3 * 4, 90));  // 3 x 1
  const ImageDiff diff = CompareImages(left, right);
  ASSERT_EQ(diff.error, "");
  ASSERT_EQ(diff.canvasWidth, 3);
  ASSERT_EQ(diff.canvasHeight, 2);
  // The canvas takes the larger width and the larger height, 3 x 2. The images overlap in (0, 0)
  // and (1, 0), which are equal; the three counted pixels, (2, 0), (0, 1) and (1, 1), each exist
  // in one image only.
  EXPECT_EQ(diff.differingPixels, 3u);
  auto px = [&](int x, int y) {
    // The 3 is the canvas width asserted above: pixel (1, 1) starts at byte (1 * 3 + 1) * 4 = 16.
    const uint8_t* p = &diff.canvasPixels[(static_cast<size_t>(y) * 3 + static_cast<size_t>(x)) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  const std::vector<int> white = {255, 255, 255, 255}, black = {0, 0, 0, 255};
  EXPECT_EQ(px(0, 0), black);
  EXPECT_EQ(px(1, 0), black);
  EXPECT_EQ(px(2, 0), white);  // right only
  EXPECT_EQ(px(0, 1), white);  // left only
  EXPECT_EQ(px(1, 1), white);
  EXPECT_EQ(px(2, 1), black);  // in neither: not counted
}

TEST(CompareImages, ChannelDifferences) {
  test::TempDir dir;
  const std::string left = WriteImage(dir, "l.png", 2, 1, 4, {100, 50, 60, 200, 100, 50, 60, 255});
  const std::string right = WriteImage(dir, "r.png", 2, 1, 4, {100, 50, 60, 210, 130, 50, 60, 255});
  const ImageDiff diff = CompareImages(left, right);
  ASSERT_EQ(diff.error, "");
  EXPECT_EQ(diff.differingPixels, 2u);
  // The first pixels differ only in alpha, 200 against 210, which shows as 10 in all three
  // colours. The second differ only in red, 100 against 130, which shows as 30 in red alone. The
  // canvas itself stays opaque.
  EXPECT_EQ(diff.canvasPixels, (std::vector<uint8_t>{10, 10, 10, 255, 30, 0, 0, 255}));
}

TEST(CompareImages, Limits) {
  test::TempDir dir;
  const std::string wide = WriteFlat(dir, "wide.png", 4096, 1024);
  const std::string tall = WriteFlat(dir, "tall.png", 1024, 4096);
  // Each image has exactly 4194304 pixels and is accepted alone, but the canvas that covers both
  // would be 4096 x 4096. Comparing wide with itself keeps the canvas on the limit.
  EXPECT_EQ(CompareImages(wide, tall).error, "Combined image canvas exceeds 4 megapixels.");
  EXPECT_EQ(CompareImages(wide, wide).error, "");

  const std::string tooWide = WriteFlat(dir, "too-wide.png", 4097, 1);
  // A side of 4097 fails while that image is decoded, so the decoder's message is reported and not
  // the one about the canvas.
  EXPECT_EQ(CompareImages(tooWide, wide).error, kSizeMessage);
  EXPECT_EQ(CompareImages(wide, tooWide).error, kSizeMessage);
  // The left image's failure is the one reported; the right one is not looked at.
  const std::string missing = (dir / "missing.png").string();
  EXPECT_EQ(CompareImages(missing, tooWide).error, "Cannot read image: " + missing);
  EXPECT_EQ(CompareImages(wide, missing).error, "Cannot read image: " + missing);
}

}  // namespace
}  // namespace drelk
