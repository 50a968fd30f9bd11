// The texture cache and the image-buffer textures against a real OpenGL context: what they
// upload, when they delete, and that the textures held return to the baseline.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "GlTestWindow.h"
#include "base/Logger.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "support/ImGuiContext.h"
#include "support/TestSupport.h"
#include "ui/capture/Png.h"
#include "ui/images/TextureCache.h"

namespace drelk {
namespace {

// Fixture that every test here runs on. The OpenGL window is a member and so outlives both the
// caches, which are locals of the test bodies, and the ImGui context, which TearDown destroys.
// Texture deletion therefore happens while a GL context still exists.
class TextureCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body but TearDown still runs, which is why it checks
    // context_ for null.
    ASSERT_TRUE(window_) << "no OpenGL 3.2 window: " << test::GlTestWindow::LastError();
    context_ = test::CreateImGuiContext();
    SetFrame(1);
    // Counted after the context is created, so whatever the setup itself uploaded is part of the
    // baseline.
    baseline_ = test::CountTextures();
  }
  void TearDown() override {
    if (context_) ImGui::DestroyContext(context_);
  }

  // Writes ImGui's frame counter directly instead of running frames, so a test can jump from frame
  // 300 to 420 in one step.
  static void SetFrame(int frame) { ImGui::GetCurrentContext()->FrameCount = frame; }

  // A PNG of `width` x `height` pixels of one colour.
  std::string WriteImage(const std::string& name, int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgb;
    // Three bytes per pixel and no alpha. Tests that read such an image back expect 255 as the
    // fourth byte.
    for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
    const std::string path = (dir_ / name).string();
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(WritePng(path, width, height, rgb));
    return path;
  }

  static unsigned Name(const CachedTexture& texture) { return static_cast<unsigned>(texture.texture.GetTexID()); }
  // Reads the whole texture back and keeps the four RGBA bytes of its first pixel. The texture
  // must hold at least one pixel, or begin() + 4 would lie past the end.
  static std::vector<uint8_t> FirstPixel(unsigned texture) {
    int w = 0, h = 0;
    std::vector<uint8_t> pixels = test::ReadTexture(texture, w, h);
    return std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4);
  }
  // Compares the full text and returns a count, so a test can tell a message logged once from one
  // logged again on a retry.
  static int CountLogged(const std::string& text) {
    const auto recent = Logger::Instance().Recent();
    return static_cast<int>(std::count_if(recent.begin(), recent.end(), [&](const LogEntry& e) { return e.text == text; }));
  }

  test::GlTestWindow window_;
  ImGuiContext* context_ = nullptr;
  test::TempDir dir_;
  int baseline_ = 0;
};

// All four channels get `value`, alpha included, unlike WriteImage, whose pixels read back opaque.
DecodedImage Solid(int width, int height, uint8_t value) {
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, value);
  return image;
}

TEST_F(TextureCacheTest, NamedImagesFromTheFolder) {
  TextureCache cache;
  cache.SetFolder(dir_.str());
  WriteImage("logo.png", 3, 2, 10, 20, 30);
  WriteImage("a.b.png", 1, 1, 0, 0, 0);  // would be found if dotted names were looked up

  const CachedTexture* logo = cache.Get("logo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->width, 3);
  EXPECT_EQ(logo->height, 2);
  EXPECT_EQ(FirstPixel(Name(*logo)), (std::vector<uint8_t>{10, 20, 30, 255}));
  // The same pointer comes back, so a second request is answered from the stored entry.
  EXPECT_EQ(cache.Get("logo"), logo);

  // One name for each kind of refusal: a dot, a slash, a space, nothing at all, the parent folder
  // and a letter outside ASCII. Get and Put apply the same rule.
  for (const std::string bad : {"a.b", "a/b", "a b", "", "..", "caf\xc3\xa9"}) {
    EXPECT_EQ(cache.Get(bad), nullptr) << bad;
    EXPECT_FALSE(cache.Put(bad, Solid(1, 1, 9))) << bad;
  }
  EXPECT_TRUE(cache.Put("Ok_name-2", Solid(1, 1, 9)));

  const std::string path = dir_.str() + "/missing.png";
  const std::string message = "TextureCache: cannot decode " + path + ": Cannot read image: " + path;
  EXPECT_EQ(cache.Get("missing"), nullptr);
  EXPECT_EQ(CountLogged(message), 1);
  WriteImage("missing.png", 1, 1, 1, 2, 3);  // a failed name is not tried again
  EXPECT_EQ(cache.Get("missing"), nullptr);
  EXPECT_EQ(CountLogged(message), 1);
  // Put overrides the remembered failure. The 2 pixel width shows that the entry comes from Put,
  // since the file now on disk is 1 pixel wide.
  ASSERT_TRUE(cache.Put("missing", Solid(2, 2, 50)));
  ASSERT_NE(cache.Get("missing"), nullptr);
  EXPECT_EQ(cache.Get("missing")->width, 2);
}

TEST_F(TextureCacheTest, PutChecksAndDefersTheOldTexture) {
  TextureCache cache;
  ASSERT_TRUE(cache.Put("icon", Solid(2, 2, 40)));
  const unsigned first = Name(*cache.Get("icon"));

  // Each image breaks one limit. 16384 x 1025 is one row over the largest accepted size,
  // shortBuffer has 63 bytes where 4 x 4 needs 64, and tooWide passes the side limit by one with
  // very few pixels.
  DecodedImage tooMany = Solid(16384, 1025, 1);
  DecodedImage shortBuffer = Solid(4, 4, 1);
  shortBuffer.pixels.pop_back();
  DecodedImage tooWide = Solid(16385, 1, 1);
  DecodedImage empty;
  for (const DecodedImage* image : {&tooMany, &shortBuffer, &tooWide, &empty}) {
    EXPECT_FALSE(cache.Put("icon", *image)) << image->width << "x" << image->height;
    // A refused Put leaves the old texture in place, and nothing is queued for deletion.
    EXPECT_EQ(Name(*cache.Get("icon")), first);
  }
  EXPECT_EQ(cache.PendingDeletions(), 0u);

  ASSERT_TRUE(cache.Put("icon", Solid(16384, 1024, 7)));  // the largest accepted image
  const unsigned second = Name(*cache.Get("icon"));
  EXPECT_NE(second, first);
  EXPECT_EQ(cache.Get("icon")->width, 16384);
  EXPECT_TRUE(glIsTexture(first)) << "the frame in flight may still draw it";
  EXPECT_EQ(cache.PendingDeletions(), 1u);
  SetFrame(2);
  // The deletion is carried out by a later request for a different name, once the frame number has
  // moved on from the one that replaced the texture.
  ASSERT_TRUE(cache.Put("other", Solid(1, 1, 1)));
  EXPECT_FALSE(glIsTexture(first));
  EXPECT_TRUE(glIsTexture(second));
  // Clear deletes at once and does not wait for another frame.
  cache.Clear();
  EXPECT_EQ(test::CountTextures(), baseline_);
}

TEST_F(TextureCacheTest, FileTexturesFollowTheRevision) {
  TextureCache cache;
  const std::string path = WriteImage("view.png", 4, 4, 200, 0, 0);
  const FileTexture* entry = cache.GetFile(path, 1);
  ASSERT_EQ(entry->error, "");
  const unsigned first = Name(entry->texture);
  EXPECT_EQ(FirstPixel(first), (std::vector<uint8_t>{200, 0, 0, 255}));

  // The same revision on the next frame decodes nothing: the changed file is not read.
  WriteImage("view.png", 5, 5, 0, 200, 0);
  SetFrame(2);
  // The pointer is fetched again after each request rather than kept across calls.
  entry = cache.GetFile(path, 1);
  EXPECT_EQ(Name(entry->texture), first);
  EXPECT_EQ(entry->texture.width, 4);

  entry = cache.GetFile(path, 2);
  const unsigned second = Name(entry->texture);
  EXPECT_NE(second, first);
  EXPECT_EQ(entry->texture.width, 5);
  EXPECT_EQ(FirstPixel(second), (std::vector<uint8_t>{0, 200, 0, 255}));
  // The replaced texture lives through frame 2, where it may already be in a draw list, and goes
  // with the first request of frame 3.
  EXPECT_TRUE(glIsTexture(first));
  SetFrame(3);
  cache.GetFile(path, 2);
  EXPECT_FALSE(glIsTexture(first));

  // A failure is kept for its revision; another revision tries again.
  const std::string later = (dir_ / "later.png").string();
  EXPECT_EQ(cache.GetFile(later, 7)->error, "Cannot read image: " + later);
  WriteImage("later.png", 1, 1, 1, 1, 1);
  EXPECT_EQ(cache.GetFile(later, 7)->error, "Cannot read image: " + later);
  EXPECT_EQ(cache.GetFile(later, 7)->texture.width, 0);
  // Revision 8 reads the file that was written after revision 7 had failed.
  EXPECT_EQ(cache.GetFile(later, 8)->error, "");
  EXPECT_EQ(cache.GetFile(later, 8)->texture.width, 1);
  cache.Clear();
  EXPECT_EQ(test::CountTextures(), baseline_);
}

TEST_F(TextureCacheTest, IdleEntriesAreEvictedAndTheirTexturesDeletedLater) {
  TextureCache cache;
  const std::string left = WriteImage("l.png", 2, 2, 1, 2, 3);
  const std::string right = WriteImage("r.png", 3, 1, 1, 2, 3);
  SetFrame(100);
  ASSERT_EQ(cache.GetFile(left, 0)->error, "");
  const DiffTextures* diff = cache.GetDiff(left, right, 0);
  ASSERT_EQ(diff->error, "");
  // The images are 2 x 2 and 3 x 1 in one colour, so the difference is 3 x 2. The two shared
  // pixels match; two in the lower row exist only on the left and one in the upper row only on the
  // right, which makes 3. The corner that neither image covers is not counted.
  EXPECT_EQ(diff->differingPixels, 3u);
  EXPECT_EQ(diff->difference.width, 3);
  EXPECT_EQ(diff->difference.height, 2);
  EXPECT_EQ(diff->left.width, 2);
  EXPECT_EQ(diff->right.width, 3);
  // One texture for the file entry and three for the diff, which uploads its own left side
  // although the same file is already cached.
  EXPECT_EQ(test::CountTextures(), baseline_ + 4);

  // Both entries were last used in frame 100. At 220 they have been idle for 120 frames and stay;
  // at 221 it is 121 and they go.
  cache.Collect(220);
  EXPECT_EQ(cache.FileEntries(), 1u);
  EXPECT_EQ(cache.DiffEntries(), 1u);
  cache.Collect(221);
  EXPECT_EQ(cache.FileEntries(), 0u);
  EXPECT_EQ(cache.DiffEntries(), 0u);
  EXPECT_EQ(cache.PendingDeletions(), 4u);
  EXPECT_EQ(test::CountTextures(), baseline_ + 4) << "deletion waits for a later frame";
  cache.Collect(222);
  EXPECT_EQ(cache.PendingDeletions(), 0u);
  EXPECT_EQ(test::CountTextures(), baseline_);

  // A request in a later frame runs the same eviction for entries nobody asks for.
  SetFrame(300);
  cache.GetFile(left, 0);
  SetFrame(420);
  cache.GetFile(right, 0);
  // The left file was last asked for in frame 300, exactly 120 frames ago, so it is still held.
  // One frame later it is dropped, while the right file is refreshed by the request itself.
  EXPECT_EQ(cache.FileEntries(), 2u);
  SetFrame(421);
  cache.GetFile(right, 0);
  EXPECT_EQ(cache.FileEntries(), 1u);

  const std::string missing = (dir_ / "none.png").string();
  EXPECT_EQ(cache.GetDiff(missing, right, 0)->error, "Cannot read image: " + missing);
  EXPECT_EQ(cache.GetDiff(missing, right, 0)->difference.width, 0);
  cache.Clear();
  EXPECT_EQ(test::CountTextures(), baseline_);
}

TEST_F(TextureCacheTest, ClearReleasesEverything) {
  const std::string path = WriteImage("x.png", 2, 2, 9, 9, 9);
  std::vector<uint8_t> pixels(4 * 4 * 4, 5);
  {
    TextureCache cache;
    cache.SetFolder(dir_.str());
    ASSERT_NE(cache.Get("x"), nullptr);
    ASSERT_TRUE(cache.Put("x", Solid(1, 1, 1)));  // the first one is now pending
    cache.GetFile(path, 0);
    cache.GetDiff(path, path, 0);
    // The 16 is the stride in bytes, 4 pixels of 4 bytes, and the final 1 is the revision.
    ImageBufferView view{NextImageBufferIdentity(), 0, pixels.data(), 4, 4, 16, 1};
    cache.ImageBuffers().Get(view, 1);
    // Seven textures: the replaced "x" still pending, the new "x", one for the file, three for the
    // diff and one for the image buffer.
    EXPECT_EQ(test::CountTextures(), baseline_ + 7);
    cache.Clear();
    EXPECT_EQ(test::CountTextures(), baseline_);
    EXPECT_EQ(cache.Get("y"), nullptr);  // the folder stays; the failure is remembered anew
    // Loads again from disk, because Clear dropped the images but kept the folder.
    ASSERT_NE(cache.Get("x"), nullptr);
  }
  EXPECT_EQ(test::CountTextures(), baseline_) << "the destructor clears too";
}

class ImageBufferTexturesTest : public TextureCacheTest {};

TEST_F(ImageBufferTexturesTest, UploadsOnlyForANewRevisionOrSize) {
  ImageBufferTextures textures;
  std::vector<uint8_t> buffer(64 * 64 * 4, 10);
  const uint64_t id = NextImageBufferIdentity();
  ImageBufferView view{id, 0, buffer.data(), 8, 8, 32, 1};
  const unsigned tex = static_cast<unsigned>(textures.Get(view, 1).GetTexID());
  EXPECT_EQ(FirstPixel(tex), (std::vector<uint8_t>{10, 10, 10, 10}));
  GLint rowLength = -1;
  // The row length is global GL state. A value left over from a strided upload would skew the next
  // texture upload made anywhere else, so it must be back at 0.
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  EXPECT_EQ(rowLength, 0);

  std::fill(buffer.begin(), buffer.end(), 20);
  EXPECT_EQ(static_cast<unsigned>(textures.Get(view, 2).GetTexID()), tex);
  EXPECT_EQ(FirstPixel(tex), (std::vector<uint8_t>{10, 10, 10, 10})) << "same revision: no upload";

  view.revision = 2;
  // The texture name stays the same across revisions; only its contents are replaced.
  EXPECT_EQ(static_cast<unsigned>(textures.Get(view, 3).GetTexID()), tex);
  EXPECT_EQ(FirstPixel(tex), (std::vector<uint8_t>{20, 20, 20, 20}));

  // A new size redefines the texture, here with a stride wider than the rows.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 4; ++c) buffer[static_cast<size_t>(y * 256 + x * 4 + c)] = static_cast<uint8_t>(x < 5 ? y + 1 : 99);
  view.width = 5;
  view.height = 3;
  // A row takes 20 bytes but starts every 256. The bytes between hold 99, so an upload that
  // ignored the stride would put 99 into the second row instead of 2.
  view.stride = 256;
  textures.Get(view, 4);
  int w = 0, h = 0;
  std::vector<uint8_t> pixels = test::ReadTexture(tex, w, h);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(pixels[static_cast<size_t>((y * 5 + x) * 4)], y + 1) << x << "," << y;
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  EXPECT_EQ(rowLength, 0);

  // Another offset of the same buffer is another image.
  ImageBufferView second{id, 1024, buffer.data() + 1024, 2, 2, 8, 1};
  // Both views share the identity and differ in the offset, so the offset has to be part of the
  // key.
  EXPECT_NE(static_cast<unsigned>(textures.Get(second, 4).GetTexID()), tex);
  EXPECT_EQ(textures.Size(), 2u);
  textures.Clear();
  EXPECT_EQ(test::CountTextures(), baseline_);
}

TEST_F(ImageBufferTexturesTest, AReusedAddressWithTheSameRevisionShowsTheNewPixels) {
  ImageBufferTextures textures;
  std::vector<uint8_t> memory(4 * 4 * 4, 60);
  ImageBufferView old{NextImageBufferIdentity(), 0, memory.data(), 4, 4, 16, 1};
  textures.Get(old, 1);
  // The plug-in drops its buffer and makes a new one, which lands at the same address.
  std::fill(memory.begin(), memory.end(), 70);
  ImageBufferView fresh{NextImageBufferIdentity(), 0, memory.data(), 4, 4, 16, 1};
  // The identity is the only field that differs between the two views. Keyed by address and
  // revision alone, the lookup would find the old entry and show 60 instead of 70.
  EXPECT_NE(fresh.bufferIdentity, old.bufferIdentity);
  const unsigned tex = static_cast<unsigned>(textures.Get(fresh, 2).GetTexID());
  EXPECT_EQ(FirstPixel(tex), (std::vector<uint8_t>{70, 70, 70, 70}));
  textures.Clear();
}

TEST_F(ImageBufferTexturesTest, IdleImagesAreDeletedAfter120Frames) {
  ImageBufferTextures textures;
  std::vector<uint8_t> memory(4 * 4 * 4, 1);
  ImageBufferView a{NextImageBufferIdentity(), 0, memory.data(), 4, 4, 16, 1};
  ImageBufferView b{NextImageBufferIdentity(), 0, memory.data(), 4, 4, 16, 1};
  textures.Get(a, 10);
  textures.Get(b, 130);
  EXPECT_EQ(textures.Size(), 2u);
  EXPECT_EQ(test::CountTextures(), baseline_ + 2);
  // Image a was last used in frame 10: idle for 120 frames at 130 and kept, 121 at 131 and
  // dropped. Its texture is gone when this call returns, with no pending stage as in TextureCache.
  textures.Get(b, 131);
  EXPECT_EQ(textures.Size(), 1u);
  EXPECT_EQ(test::CountTextures(), baseline_ + 1);
  textures.Clear();
  EXPECT_EQ(test::CountTextures(), baseline_);
}

}  // namespace
}  // namespace drelk
