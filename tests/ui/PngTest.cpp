#include "ui/capture/Png.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace drelk {
namespace {

TEST(WritePng, OnePixelFileLayout) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(WritePng("", 1, 1, {10, 20, 30}, &out));
  ASSERT_EQ(out.size(), 72u);
  const std::vector<uint8_t> zlib(out.begin() + 41, out.begin() + 41 + 15);
  const std::vector<uint8_t> expected = {0x78, 0x01, 1, 4, 0, 0xFB, 0xFF, 0, 10, 20, 30};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), zlib.begin()));
  EXPECT_EQ(Adler32(nullptr, 0), 1u);
  EXPECT_EQ(Crc32("IEND"), 0xAE426082u);
}

TEST(WritePng, StoredBlockBoundaries) {
  // 65535 filtered bytes: one row of 21845 pixels (1 + 65535 - 1 ... ) is 65536, so use
  // heights with rows of 4 bytes (one pixel): 16383 rows + the filter bytes = 65532.
  auto blocks = [](int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 7), out;
    EXPECT_TRUE(WritePng("", width, height, rgb, &out));
    const size_t filtered = static_cast<size_t>(width * 3 + 1) * height;
    const size_t zlibLength = (size_t(out[33]) << 24) | (size_t(out[34]) << 16) | (size_t(out[35]) << 8) | out[36];
    return (zlibLength - 2 - 4 - filtered) / 5;
  };
  EXPECT_EQ(blocks(21844, 1), 1u);  // 65533 bytes
  EXPECT_EQ(blocks(1, 16384), 2u);  // 65536 bytes: a full block and one of 1 byte
}

TEST(WritePng, RefusesMismatchedBuffers) {
  test::TempDir dir;
  const std::string path = (dir / "x.png").string();
  EXPECT_FALSE(WritePng(path, 2, 2, std::vector<uint8_t>(11), nullptr));
  EXPECT_FALSE(WritePng(path, 0, 2, {}, nullptr));
  EXPECT_FALSE(WritePng("", 1, 1, {1, 2, 3}, nullptr));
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
  ASSERT_EQ(name.size(), 25u) << name;
  EXPECT_EQ(name.substr(0, 6), "drelk-");
  EXPECT_EQ(name[14], '-');
  EXPECT_EQ(name.substr(21), ".png");
}

}  // namespace
}  // namespace drelk
