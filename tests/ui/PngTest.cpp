/*
 * Checks the PNG writer and the capture helpers around it: file names, thumbnail sizes, Base64 and
 * the failure reply. WritePng is examined byte by byte in memory and then read back through
 * DecodeImageFile. The capture tests check that taking a name also creates the file, which is what
 * keeps two captures, even on different threads, from getting the same path. Failure is reported
 * through false, an empty path or a negative descriptor, and the tests also look at what is left
 * on disk afterwards.
 */
#include "ui/capture/Png.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "support/TestSupport.h"
#include "ui/capture/Capture.h"
#include "ui/images/ImageDecode.h"

#include <nlohmann/json.hpp>

namespace drelk {
namespace {

TEST(WritePng, OnePixelFileLayout) {
  std::vector<uint8_t> out;
  // With an empty path the encoded file goes only into the vector.
  ASSERT_TRUE(WritePng("", 1, 1, {10, 20, 30}, &out));
  // The signature takes 8 bytes, IHDR 25, IDAT 12 + 15 and IEND 12, which makes 72.
  ASSERT_EQ(out.size(), 72u);
  // The IDAT data starts after 8 + 25 bytes and the 8 bytes of chunk length and type, at 41. Its
  // 15 bytes are a 2-byte zlib header, a 5-byte block header, 4 bytes of row data and a 4-byte
  // Adler-32 sum.
  const std::vector<uint8_t> zlib(out.begin() + 41, out.begin() + 41 + 15);
  // After the zlib header come the flag for a final stored block, the length 4 in little-endian
  // order and its complement. The row follows as filter byte 0 and the three colours.
  const std::vector<uint8_t> expected = {0x78, 0x01, 1, 4, 0, 0xFB, 0xFF, 0, 10, 20, 30};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), zlib.begin()));
  EXPECT_EQ(Adler32(nullptr, 0), 1u);
  // IEND carries no data, so its checksum covers the type alone and is the same in each PNG file.
  EXPECT_EQ(Crc32("IEND"), 0xAE426082u);
}

TEST(WritePng, StoredBlockBoundaries) {
  // 65535 filtered bytes: one row of 21845 pixels (1 + 65535 - 1 ... ) is 65536, so use
  // heights with rows of 4 bytes (one pixel): 16383 rows + the filter bytes = 65532.
  auto blocks = [](int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 7), out;
    EXPECT_TRUE(WritePng("", width, height, rgb, &out));
    // Each row is preceded by one filter byte.
    const size_t filtered = static_cast<size_t>(width * 3 + 1) * height;
    const size_t zlibLength = (size_t(out[33]) << 24) | (size_t(out[34]) << 16) | (size_t(out[35]) << 8) | out[36];
    // What remains besides the 2-byte header, the 4-byte checksum and the data is 5 bytes per
    // stored block. For 1 x 16384 the length is 65552; less 6 and 65536 that leaves 10, so two
    // blocks.
    return (zlibLength - 2 - 4 - filtered) / 5;
  };
  EXPECT_EQ(blocks(21844, 1), 1u);  // 65533 bytes
  EXPECT_EQ(blocks(1, 16384), 2u);  // 65536 bytes: a full block and one of 1 byte
}

TEST(WritePng, RefusesMismatchedBuffers) {
  test::TempDir dir;
  const std::string path = (dir / "x.png").string();
  // 2 x 2 pixels need 12 bytes, so 11 must be refused.
  EXPECT_FALSE(WritePng(path, 2, 2, std::vector<uint8_t>(11), nullptr));
  EXPECT_FALSE(WritePng(path, 0, 2, {}, nullptr));
  // Without a path and without a vector there is nowhere to put the result.
  EXPECT_FALSE(WritePng("", 1, 1, {1, 2, 3}, nullptr));
  // The refusals have to come before the file is created.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(WritePng(path, 1, 1, {1, 2, 3}, nullptr));
  EXPECT_EQ(test::ReadFile(path).size(), 72u);
}

TEST(MakeScreenshotPath, NameAndFolder) {
  test::TempDir dir;
  const std::string folder = (dir / "new/shots").string();
  const std::string path = MakeScreenshotPath(folder, "drelk");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  const std::string name = std::filesystem::path(path).filename().string();
  // "drelk-" has 6 characters, the date 8, the dash 1, the time 6 and ".png" 4, together 25. That
  // puts the second dash at index 14 and the extension at 21.
  ASSERT_EQ(name.size(), 25u) << name;
  EXPECT_EQ(name.substr(0, 6), "drelk-");
  EXPECT_EQ(name[14], '-');
  EXPECT_EQ(name.substr(21), ".png");
}

TEST(WritePng, StandardDecoderReadsItBack) {
  test::TempDir dir;
  std::vector<uint8_t> rgb;
  // A row has 900 bytes, so the first byte of each row is 253 higher than the last, modulo 256. No
  // two of the 250 rows start alike, and swapped or repeated rows would be noticed.
  for (int i = 0; i < 300 * 250 * 3; ++i) rgb.push_back(static_cast<uint8_t>(i * 31 + i / 900));
  const std::string path = (dir / "big.png").string();
  ASSERT_TRUE(WritePng(path, 300, 250, rgb));  // more than one stored block
  const DecodedImage image = DecodeImageFile(path, 16384, 16777216);
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(image.width, 300);
  ASSERT_EQ(image.height, 250);
  for (size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
    ASSERT_EQ(image.pixels[j], rgb[i]) << i;
    ASSERT_EQ(image.pixels[j + 1], rgb[i + 1]) << i;
    ASSERT_EQ(image.pixels[j + 2], rgb[i + 2]) << i;
    ASSERT_EQ(image.pixels[j + 3], 255) << i;
  }
}

TEST(WritePng, ReportsFailedWritesAndRefusesLinks) {
  // Every write to /dev/full fails with ENOSPC: the file opens, but nothing lands.
  EXPECT_FALSE(WritePng("/dev/full", 1, 1, {1, 2, 3}));
  EXPECT_FALSE(WritePng("/nonexistent-folder/x.png", 1, 1, {1, 2, 3}));
  test::TempDir dir;
  test::WriteFile(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "link.png");
  // Following the link would overwrite the target, so the write must fail and "keep" must survive.
  EXPECT_FALSE(WritePng((dir / "link.png").string(), 1, 1, {1, 2, 3}));
  EXPECT_EQ(test::ReadFile(dir / "target"), "keep");
}

TEST(CreateCaptureFile, TakenNamesGetANumber) {
  test::TempDir dir;
  const std::string folder = (dir / "a/b").string();
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    CaptureFile file = CreateCaptureFile(folder, "drelk-20240102-030405");
    ASSERT_GE(file.fd, 0);
    // The caller owns the descriptor. The file stays after closing, and so the next round finds
    // the name taken and moves on to "-2".
    close(file.fd);
    names.push_back(std::filesystem::path(file.path).filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"drelk-20240102-030405.png", "drelk-20240102-030405-2.png",
                                             "drelk-20240102-030405-3.png"}));
  // A link in the way is neither followed nor replaced: the next free name is used.
  test::WriteFile(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "a/b/panel-5-1.png");
  CaptureFile file = CreateCaptureFile(folder, "panel-5-1");
  ASSERT_GE(file.fd, 0);
  close(file.fd);
  EXPECT_EQ(std::filesystem::path(file.path).filename(), "panel-5-1-2.png");
  EXPECT_EQ(test::ReadFile(dir / "target"), "keep");
  // A folder that cannot exist gives no file.
  test::WriteFile(dir / "plain", "x");
  // "plain" is a regular file, so no folder can be made below it.
  EXPECT_LT(CreateCaptureFile((dir / "plain/sub").string(), "x").fd, 0);
}

TEST(CreateCaptureFile, ConcurrentCapturesNeverShareAName) {
  test::TempDir dir;
  // The vector gets its full size before any thread starts; each thread then writes only its own
  // element, and nothing is moved under it.
  std::vector<std::string> paths(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < paths.size(); ++i)
    threads.emplace_back([&, i] { paths[i] = SaveCapturePng(dir.str(), "screen-same", 1, 1, {uint8_t(i), 0, 0}); });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), paths.size());
  std::set<int> reds;
  for (const std::string& path : paths) {
    // The red byte is the index of the thread that wrote the file, so eight different values prove
    // that each file still has its own content.
    const DecodedImage image = DecodeImageFile(path, 16, 256);
    ASSERT_EQ(image.error, "") << path;
    reds.insert(image.pixels[0]);
  }
  EXPECT_EQ(reds.size(), paths.size());  // no capture replaced another
}

TEST(SaveCapturePng, FailedEncodingLeavesNoFile) {
  test::TempDir dir;
  // Three bytes cannot fill 2 x 2 pixels. The name must not stay reserved by an empty file after
  // that.
  EXPECT_EQ(SaveCapturePng(dir.str(), "bad", 2, 2, {1, 2, 3}), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(MakeScreenshotPath, ReservesDistinctNamesInOneSecond) {
  test::TempDir dir;
  // Retry across a second boundary so that both names come from the same second.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The stem is read before and after the two calls. If it is the same both times, both names
    // were made within that second and can be compared with it.
    const std::string stem = ScreenshotStem("drelk");
    const std::string first = MakeScreenshotPath(dir.str(), "drelk");
    const std::string second = MakeScreenshotPath(dir.str(), "drelk");
    if (ScreenshotStem("drelk") != stem) continue;
    EXPECT_EQ(std::filesystem::path(first).filename(), stem + ".png");
    EXPECT_EQ(std::filesystem::path(second).filename(), stem + "-2.png");
    // Nothing has been written to these paths yet; the files exist because MakeScreenshotPath
    // creates them to hold the names.
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
    return;
  }
  FAIL() << "the clock moved on in every attempt";
}

TEST(PanelThumbnail, SizeBounds) {
  struct Case {
    int width, height, thumbWidth, thumbHeight;
  };
  // Two bounds apply, 1280 pixels per side and 262144 (512 * 512) in total, and the smaller scale
  // wins. For 16384 x 1 the short side would shrink to less than a pixel and must stay 1.
  const std::vector<Case> cases = {
      {4000, 1000, 1024, 256},  // pixel bound: scale 0.256
      {2000, 100, 1280, 64},    // side bound: scale 0.64
      {300, 200, 300, 200},     // never enlarged
      {512, 512, 512, 512},
      {16384, 1, 1280, 1},
      {1, 16384, 1, 1280},
      {16384, 16384, 512, 512},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    PanelThumbnailSize(c.width, c.height, w, h);
    EXPECT_EQ(w, c.thumbWidth) << c.width << "x" << c.height;
    EXPECT_EQ(h, c.thumbHeight) << c.width << "x" << c.height;
    EXPECT_LE(static_cast<int64_t>(w) * h, 262144);
    EXPECT_LE(std::max(w, h), 1280);
  }
}

TEST(EncodeBase64, StandardAlphabetWithPadding) {
  auto encode = [](const std::string& text) { return EncodeBase64(std::vector<uint8_t>(text.begin(), text.end())); };
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
  // The bytes split into the 6-bit values 62, 63, 62 and 63, the last two characters of the
  // alphabet.
  EXPECT_EQ(EncodeBase64({0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(MakeCaptureFailure, Shape) {
  // The JSON object is kept sorted by key, so "error" precedes "ok" whatever the order of
  // insertion, and the text can be compared exactly.
  EXPECT_EQ(MakeCaptureFailure().dump(),
            R"({"error":{"code":"capture_failed","message":"Could not save panel PNG."},"ok":false})");
}

}  // namespace
}  // namespace drelk
