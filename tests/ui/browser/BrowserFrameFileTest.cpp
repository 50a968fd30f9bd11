// The shared frame file: creation, size checks, the header rules of a copy, and a helper
// process (the stub, started through the process service) holding the lock or writing frames.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "BrowserTestSupport.h"
#include "platform/BrowserFrameFile.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using platform::CopyFrame;
using platform::FrameTransport;

void PutU32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }  // the test host is little-endian
void PutU64(uint8_t* at, uint64_t v) { std::memcpy(at, &v, 8); }

TEST(browser_frame, ANewFileHoldsTheMagicAndZerosAndOnlyItsOwnerMayReadIt) {
  test::TempDir dir;
  const std::string path = (dir / "pixels").string();
  FrameTransport transport(path, true);
  ASSERT_TRUE(transport.valid());
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<uint64_t>(info.st_size), 67108888u);
  const uint8_t expected[24] = {0x31, 0x42, 0x4B, 0x44};
  EXPECT_EQ(std::memcmp(transport.view(), expected, 24), 0);
  uint64_t last = 0;
  int32_t w = -5, h = -5;
  std::vector<uint8_t> pixels{1, 2, 3};
  bool busy = true;
  EXPECT_FALSE(CopyFrame(transport, last, w, h, pixels, busy));
  EXPECT_FALSE(busy);
  EXPECT_EQ(w, -5);
  EXPECT_EQ(pixels.size(), 3u) << "the previous frame stays";
  transport.Release();
  transport.Release();
  EXPECT_FALSE(transport.valid());
}

TEST(browser_frame, AFileIsOnlyEverCreatedNewAndMustHaveTheExactSize) {
  test::TempDir dir;
  test::WriteFile(dir / "taken", "x");
  fs::create_symlink(dir / "elsewhere", dir / "link");
  for (const char* name : {"taken", "link"})
    EXPECT_EQ(test::ErrorOf([&] { FrameTransport((dir / name).string(), true); }), "Cannot open browser frame transport")
        << name;
  EXPECT_FALSE(fs::exists(dir / "elsewhere")) << "a link is never followed";
  EXPECT_EQ(test::ErrorOf([&] { FrameTransport((dir / "missing").string(), false); }),
            "Cannot open browser frame transport");
  for (const off_t size : {off_t{67108887}, off_t{67108889}, off_t{0}}) {
    const std::string path = (dir / ("size" + std::to_string(size))).string();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    EXPECT_EQ(test::ErrorOf([&] { FrameTransport(path, false); }), "Invalid browser frame size") << size;
  }
  // The right size opens, as a helper opens the host's file.
  FrameTransport host((dir / "pixels").string(), true);
  FrameTransport peer((dir / "pixels").string(), false);
  EXPECT_TRUE(peer.valid());
}

TEST(browser_frame, HeadersAreCopiedOnlyWithANewSequenceAndASizeInRange) {
  test::TempDir dir;
  FrameTransport transport((dir / "pixels").string(), true);
  uint8_t* view = transport.view();
  struct Case {
    uint32_t magic, width;
    int32_t height;
    uint64_t sequence;
    bool copied;
    uint64_t last_after;
  };
  // One after the other on the same file and the same last sequence.
  const Case cases[] = {
      {0x444B4231, 4096, 4096, 9, true, 9},    // the largest frame, copied whole
      {0x444B4231, 4096, 4096, 9, false, 9},   // same sequence: nothing new
      {0x444B4231, 2, 3, 4, true, 4},          // a sequence going backwards is new too
      {0x444B4231, 4097, 1, 5, false, 4},      // too wide: skipped, sequence kept
      {0x444B4231, 1, 0, 6, false, 4},         // no height
      {0x444B4231, 1, -1, 7, false, 4},        // a negative height reads as a huge one
      {0x11111111, 1, 1, 8, false, 4},         // wrong magic
      {0x444B4231, 1, 1, 0, true, 0},          // back to 0 after 4 still differs
  };
  uint64_t last = 0;
  int32_t w = 0, h = 0;
  std::vector<uint8_t> pixels;
  for (const Case& c : cases) {
    PutU32(view, c.magic);
    PutU32(view + 4, c.width);
    PutU32(view + 8, static_cast<uint32_t>(c.height));
    PutU64(view + 16, c.sequence);
    view[24] = static_cast<uint8_t>(c.sequence);
    bool busy = true;
    const int32_t oldWidth = w;
    const std::size_t oldSize = pixels.size();
    const bool copied = CopyFrame(transport, last, w, h, pixels, busy);
    SCOPED_TRACE(c.sequence);
    EXPECT_EQ(copied, c.copied);
    EXPECT_FALSE(busy);
    EXPECT_EQ(last, c.last_after);
    if (copied) {
      EXPECT_EQ(w, static_cast<int32_t>(c.width));
      EXPECT_EQ(h, c.height);
      EXPECT_EQ(pixels.size(), std::size_t{c.width} * static_cast<uint32_t>(c.height) * 4);
      EXPECT_EQ(pixels[0], static_cast<uint8_t>(c.sequence));
    } else {
      EXPECT_EQ(w, oldWidth);
      EXPECT_EQ(pixels.size(), oldSize);
    }
  }
  EXPECT_EQ(std::size_t{4096} * 4096 * 4, 67108864u);
}

// The lock belongs to the helper's own open file: the stub opens the file itself, takes the
// lock, and the host's copy gives up at once instead of waiting.
TEST(browser_frame, AHelperHoldingTheLockMakesTheCopyBusyAtOnceAndItsFramesArrive) {
  test::BrowserRig rig;
  rig.StartAndWait();
  platform::FrameTransport& transport = *rig.f().frame_transport;
  ASSERT_TRUE(rig.Stub("frame 64 32 7 ff0000 0000ff"));
  uint64_t last = 0;
  int32_t w = 0, h = 0;
  std::vector<uint8_t> pixels;
  bool busy = false;
  ASSERT_TRUE(test::WaitFor([&] { return CopyFrame(transport, last, w, h, pixels, busy); }));
  EXPECT_EQ(last, 7u);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  // BGRA: the left half red, the right half blue.
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(std::vector<uint8_t>(pixels.end() - 4, pixels.end()), (std::vector<uint8_t>{255, 0, 0, 255}));

  ASSERT_TRUE(rig.Stub("lock"));
  ASSERT_TRUE(test::WaitFor([&] { return rig.StubLogged("locked"); }));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(CopyFrame(transport, last, w, h, pixels, busy));
  EXPECT_TRUE(busy);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
  EXPECT_EQ(last, 7u);
  EXPECT_EQ(w, 64);
  ASSERT_TRUE(rig.Stub("unlock"));
  ASSERT_TRUE(test::WaitFor([&] { return rig.StubLogged("unlocked"); }));
  ASSERT_TRUE(rig.Stub("frame 8 8 9 00ff00 00ff00"));
  ASSERT_TRUE(test::WaitFor([&] { return CopyFrame(transport, last, w, h, pixels, busy) && last == 9; }));
  EXPECT_FALSE(busy);
  EXPECT_EQ(w, 8);
}

}  // namespace
}  // namespace drelk
