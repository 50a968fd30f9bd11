/*
 * Checks the image operations from option parsing to the saved file: crop, resize, text overlay,
 * encoding, saving and the attachment encoder. Small synthetic images from Solid and Gradient go
 * in, and the results are examined as raw pixels or read back through DecodeImageFile. Failures
 * are compared by their exact message through ErrorOf, where an empty string stands for success.
 * The save test installs a commit hook that stays set until it is cleared, so the hook has to be
 * reset before the next save. The font tests need particular font files installed on the machine.
 */
#include "ui/images/ImageOperations.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>

#include "support/TestSupport.h"
#include "ui/fonts/FontCatalog.h"
#include "ui/fonts/FontTestSupport.h"
#include "ui/images/ImageDecode.h"

namespace drelk {
namespace {

using test::ErrorOf;
using test::WaitFor;

using nlohmann::json;

// Repeats one RGBA value w * h times, row after row without padding.
RgbaImage Solid(int w, int h, std::array<uint8_t, 4> rgba) {
  RgbaImage image{w, h, {}};
  for (int i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  return image;
}

// A w x h image whose red channel is the column and green the row.
RgbaImage Gradient(int w, int h) {
  // Both coordinates are cut to one byte, so a pixel names its own position only while the image
  // is at most 256 pixels on a side. The tests use up to 100 x 50.
  RgbaImage image{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.pixels.insert(image.pixels.end(), {uint8_t(x), uint8_t(y), 0, 255});
  return image;
}

TEST(ImageOperationsTest, OptionRules) {
  // An empty error means that the options must be accepted.
  struct Case {
    const char* options;
    const char* error;
  } cases[] = {
      {"[]", "Image options must be an object."},
      {"null", "Image options must be an object."},
      {R"({"scale": 2})", "Unknown image option: scale"},
      {R"({"zoom": 1, "alpha": 1})", "Unknown image option: alpha"},
      {R"({"crop": 5})", "Image options must be an object."},
      {R"({"crop": {"x": 100}})", "x is outside the allowed integer range."},
      {R"({"crop": {"width": 0}})", "width is outside the allowed integer range."},
      {R"({"crop": {"x": "3"}})", "x must be a number."},
      {R"({"crop": {"x": true}})", "x must be a number."},
      {R"({"crop": {"x": 2.5}})", "x is outside the allowed integer range."},
      {R"({"crop": {"x": 2.0}})", ""},
      {R"({"crop": {"q": 1}})", "Unknown image option: q"},
      {R"({"resize": {"width": 16384, "height": 16384}})", "Resize exceeds the image size limit."},
      {R"({"resize": {"width": 0, "height": 0}})", "height is outside the allowed integer range."},
      {R"({"text": {}})", "Text must contain 1–4096 UTF-8 bytes."},
      {R"({"text": {"value": "a", "color": "#FFF"}})", "Text color must be #RRGGBB."},
      {R"({"text": {"value": "a", "color": "00ff7f"}})", "Text color must be #RRGGBB."},
      {R"({"text": {"value": "a", "color": "#00ff7G"}})", "Text color must be #RRGGBB."},
      {R"({"text": {"value": "a", "size": 3}})", "size is outside the allowed integer range."},
      {R"({"text": {"value": "a", "font": "x"}})", "Unknown image option: font"},
      {R"({"text": {"value": "a", "x": 100}})", "x is outside the allowed integer range."},
  };
  // The image is 100 x 50, so x = 100 is the first column outside it. A number such as 2.0 passes
  // as an integer, while 2.5 gets the range message and not the type message. JSON objects are
  // kept sorted by key, which is why alpha is reported before zoom although zoom is written first.
  // With both resize sides 0, height is the one named.
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { ApplyImageOperations(Gradient(100, 50), json::parse(c.options)); }), c.error) << c.options;
  }
  // The quality is checked for PNG too, although the format is lossless.
  EXPECT_EQ(ErrorOf([&] { EncodeImage(Gradient(2, 2), "png", 0); }), "Quality must be 1–100.");
  // The encoder takes its format names literally: "jpg" is known, "jpeg" is not, and upper case is
  // refused.
  for (const char* format : {"jpeg", "PNG", ""}) {
    EXPECT_EQ(ErrorOf([&] { EncodeImage(Gradient(2, 2), format, 90); }), "Choose PNG, JPEG, BMP or TGA.") << format;
  }
  // A 2 x 2 image needs 16 bytes. A buffer that does not match the sides gets the same message as
  // an image that is too large.
  EXPECT_EQ(ErrorOf([] { CheckImageLimits(RgbaImage{2, 2, std::vector<uint8_t>(15)}); }),
            "Image must fit within 16384 pixels per side and 16 megapixels.");
}

TEST(ImageOperationsTest, CropThenResize) {
  // Key order in the text does not matter: crop comes first.
  RgbaImage out = ApplyImageOperations(Gradient(100, 50), json::parse(R"({"resize": {"width": 180}, "crop": {"x": 10}})"));
  // The crop leaves columns 10 to 99, and the resize stretches those 90 to 180. The height is not
  // given and stays at 50.
  EXPECT_EQ(out.width, 180);
  EXPECT_EQ(out.height, 50);
  // In the other order, column 10 of the stretched image would come from about column 5 of the
  // source, and red would be near 5.
  EXPECT_EQ(out.pixels[0], 10);  // first column of the crop
  RgbaImage cropped = ApplyImageOperations(Gradient(100, 50), json::parse(R"({"crop": {"x": 10, "y": 5, "height": 3}})"));
  // A crop without a width runs to the right edge: 100 - 10 = 90.
  ASSERT_EQ(cropped.width, 90);
  ASSERT_EQ(cropped.height, 3);
  EXPECT_EQ(cropped.pixels[0], 10);
  EXPECT_EQ(cropped.pixels[1], 5);
  // This is the last pixel of the crop, column 89 of row 2. Its source position is column 10 + 89
  // = 99 and row 5 + 2 = 7.
  EXPECT_EQ(cropped.pixels[(2 * 90 + 89) * 4], 99);
  EXPECT_EQ(cropped.pixels[(2 * 90 + 89) * 4 + 1], 7);
}

TEST(ImageOperationsTest, ResamplingKeepsColoursOfTransparentEdges) {
  // With a single source pixel there is nothing to blend, so each of the nine results must equal
  // it exactly. Any rounding loss from weighting the colours by alpha 200 would show here.
  RgbaImage one = ResizeBilinear(Solid(1, 1, {10, 20, 30, 200}), 3, 3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(std::vector<uint8_t>(one.pixels.begin() + i * 4, one.pixels.begin() + i * 4 + 4), (std::vector<uint8_t>{10, 20, 30, 200}));
  // The colour of a fully transparent pixel is not kept: white with alpha 0 comes out as four zero
  // bytes.
  RgbaImage clear = ResizeBilinear(Solid(4, 4, {255, 255, 255, 0}), 7, 5);
  for (uint8_t v : clear.pixels) ASSERT_EQ(v, 0);
  // Red opaque beside transparent black: the blend stays pure red, only alpha falls.
  RgbaImage edge{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}};
  RgbaImage wide = ResizeBilinear(edge, 4, 1);
  for (int x = 0; x < 4; ++x) {
    // A pixel with alpha 0 has no colour left to compare, as the all-clear case above shows.
    if (wide.pixels[x * 4 + 3] == 0) continue;
    EXPECT_EQ(wide.pixels[x * 4], 255) << x;
    EXPECT_EQ(wide.pixels[x * 4 + 1], 0) << x;
  }
  // These bounds leave the exact weights open: the pixel beside the red one must have some ink,
  // and the next one must not be fully opaque.
  EXPECT_GT(wide.pixels[1 * 4 + 3], 0);
  EXPECT_LT(wide.pixels[2 * 4 + 3], 255);
}

TEST(ImageOperationsTest, EncodingFlattensOnlyFormatsWithoutAlpha) {
  test::TempDir dir;
  const RgbaImage half = Solid(8, 8, {255, 0, 0, 128});
  // Red with alpha 128 is laid over white for the formats that get no alpha: green and blue become
  // 255 * (1 - 128 / 255) = 127, and alpha reads back as 255. PNG and TGA must return the input
  // unchanged. Only JPEG gets a tolerance, since its compression is lossy.
  struct Case {
    const char* format;
    std::array<int, 4> expected;
    int tolerance;
  } cases[] = {{"png", {255, 0, 0, 128}, 0}, {"tga", {255, 0, 0, 128}, 0}, {"bmp", {255, 127, 127, 255}, 0}, {"jpg", {255, 127, 127, 255}, 3}};
  for (const Case& c : cases) {
    const std::string bytes = EncodeImage(half, c.format, 100);
    const std::filesystem::path file = dir / (std::string("x.") + c.format);
    test::WriteFile(file, bytes);
    DecodedImage decoded = DecodeImageFile(file.string(), kImageMaxSide, kImageMaxPixels);
    ASSERT_EQ(decoded.error, "") << c.format;
    // Pixel 27 is row 3, column 3 of the 8 x 8 image, away from the borders.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(decoded.pixels[4 * 27 + k], c.expected[k], c.tolerance) << c.format << k;
  }
  EXPECT_EQ(EncodeImage(half, "jpg", 90).substr(0, 3), "\xFF\xD8\xFF");
}

TEST(ImageOperationsTest, SaveNeverReplacesAFile) {
  test::TempDir dir;
  const std::string source = (dir / "src.png").string();
  test::WriteFile(source, EncodeImage(Gradient(100, 50), "png", 90));
  // The folders new and new/deep do not exist yet; saving has to create them.
  json result = SaveImageFile(source, (dir / "new/deep/out.png").string(), json::object());
  EXPECT_EQ(result["width"], 100);
  EXPECT_EQ(result["path"], (dir / "new/deep/out.png").string());
  EXPECT_EQ(result["size"].get<uint64_t>(), std::filesystem::file_size(dir / "new/deep/out.png"));
  // The output path names a folder here, and that counts as taken just as a file would.
  EXPECT_EQ(ErrorOf([&] { SaveImageFile(source, (dir / "new").string(), json::object()); }),
            "Output already exists. Choose a new filename.");
  // The source is missing as well, but the output is checked first, so its message is the one
  // reported.
  EXPECT_EQ(ErrorOf([&] { SaveImageFile((dir / "missing.png").string(), (dir / "new").string(), json::object()); }),
            "Output already exists. Choose a new filename.");
  EXPECT_EQ(ErrorOf([&] { SaveImageFile("", "x.png", json::object()); }), "Choose source and output paths.");
  // The length of 3 keeps the NUL inside the string; without it the path would be just "a".
  EXPECT_EQ(ErrorOf([&] { SaveImageFile(source, std::string("a\0b", 3), json::object()); }), "Choose source and output paths.");
  EXPECT_EQ(ErrorOf([&] { SaveImageFile(source, (dir / "q.png").string(), json::parse(R"({"quality": 0})")); }),
            "quality is outside the allowed integer range.");
  EXPECT_EQ(ErrorOf([&] { SaveImageFile(source, (dir / "f.png").string(), json::parse(R"({"format": "jpeg"})")); }),
            "Choose PNG, JPEG, BMP or TGA.");
  // The refused format must not leave an empty or partial output behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "f.png"));
  // Without a format the name decides; an explicit format wins over the name.
  const std::pair<const char*, const char*> named[] = {
      {"n.jpg", "\xFF\xD8\xFF"}, {"n.JPEG", "\xFF\xD8\xFF"}, {"n.bmp", "BM"}, {"n.webp", "\x89PNG"}, {"n", "\x89PNG"}};
  // The extension is matched without regard to case. An unknown extension, or none, gives PNG, so
  // n.webp holds PNG data.
  for (const auto& [name, magic] : named) {
    SaveImageFile(source, (dir / name).string(), json::object());
    EXPECT_EQ(test::ReadFile(dir / name).substr(0, std::strlen(magic)), magic) << name;
  }
  SaveImageFile(source, (dir / "forced.jpg").string(), json::parse(R"({"format": "png"})"));
  EXPECT_EQ(test::ReadFile(dir / "forced.jpg").substr(0, 4), "\x89PNG");

  // A file that appears between the check and the commit is kept as it is.
  static std::string raced;
  raced = (dir / "raced.png").string();
  // The hook creates the output file after the check for an existing file has passed, so only the
  // commit step itself can still notice it.
  SetSaveCommitHookForTesting([](const std::string& output) { test::WriteFile(output, "theirs"); });
  EXPECT_EQ(ErrorOf([&] { SaveImageFile(source, raced, json::object()); }),
            "Cannot create output file. Check its folder and choose an unused filename.");
  // The hook outlives this scope; left in place, it would write "theirs" to the output of later
  // saves in the same process.
  SetSaveCommitHookForTesting(nullptr);
  EXPECT_EQ(test::ReadFile(raced), "theirs");
  // The refused commit must also remove the temporary file it was going to put in place.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
}

TEST(ImageOperationsTest, Attachments) {
  test::TempDir dir;
  struct Case {
    // Source size, then expected size. 4000 x 1000 is scaled by 0.32 to fit a side of 1280. For
    // 5000 x 3 the scale is 0.256, and the height of 0.768 must come out as 1 and not 0. 640 x 480
    // already fits and is not enlarged.
    int w, h, ew, eh;
  } cases[] = {{4000, 1000, 1280, 320}, {5000, 3, 1280, 1}, {640, 480, 640, 480}};
  for (const Case& c : cases) {
    const std::string path = (dir / ("a" + std::to_string(c.w) + ".png")).string();
    test::WriteFile(path, EncodeImage(Solid(c.w, c.h, {0, 0, 0, 0}), "png", 10));
    json a = ImageAttachmentEncoder(path);
    EXPECT_EQ(a["mime_type"], "image/jpeg");
    EXPECT_EQ(a["width"], c.ew);
    EXPECT_EQ(a["height"], c.eh);
    EXPECT_EQ(a["original_width"], c.w);
    EXPECT_EQ(a["original_height"], c.h);
    // Base64 turns three bytes into four characters, so this bounds the JPEG at 1 MiB; the extra 4
    // leaves room for the padded last group.
    EXPECT_LE(a["data"].get<std::string>().size(), 1048576u * 4 / 3 + 4);
    if (c.w == 640) {
      // Transparent black comes out white.
      const std::string jpeg = (dir / "back.jpg").string();
      test::WriteFile(jpeg, "");
      std::string data = a["data"];
      static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      std::string bytes;
      uint32_t acc = 0;
      int bits = 0;
      for (char ch : data) {
        if (ch == '=') break;
        // Decodes Base64 by hand, so that the check does not rest on the encoder's own code. Each
        // character adds 6 bits, and a byte is taken off the top as soon as 8 are there. "Zg=="
        // gives 25 and 32, so acc is 1632 with 12 bits; shifted right by 4 it yields 102, the
        // letter f. Older bits stay in acc, but the mask drops them.
        acc = (acc << 6) | static_cast<uint32_t>(alphabet.find(ch));
        bits += 6;
        if (bits >= 8) {
          bits -= 8;
          bytes += static_cast<char>((acc >> bits) & 0xFF);
        }
      }
      test::WriteFile(jpeg, bytes);
      DecodedImage decoded = DecodeImageFile(jpeg, kImageMaxSide, kImageMaxPixels);
      ASSERT_EQ(decoded.error, "");
      // The limit is 250 and not 255 because JPEG may shift the values a little.
      EXPECT_GE(decoded.pixels[0], 250);
      EXPECT_GE(decoded.pixels[2], 250);
    }
  }
}

TEST(ImageOperationsTest, Base64FollowsRfc4648) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : vectors) EXPECT_EQ(Base64Encode(in), out) << in;
  // Bytes above 0x7F must be handled as unsigned. 0xFF 0xFE splits into the 6-bit values 63, 63
  // and 56, which are "/", "/" and "4", and one "=" fills the group.
  EXPECT_EQ(Base64Encode(std::string("\xFF\xFE", 2)), "//4=");
}

TEST(ImageOperationsTest, TextOverlayWithAnInstalledFont) {
  test::ExpectPassesInChild([] {
    test::TempDir scratch;
    // The fixture folder holds DejaVu Sans alone. The last check in this test needs that, since a
    // font with Chinese characters in the set could draw the text it expects to fail.
    test::LinkFonts(scratch / "fonts", {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
    test::UseFixtureFonts({(scratch / "fonts").string()}, scratch);
    // "Hi" at 32: white ink from near the top down to the baseline (row 32), none below.
    RgbaImage hi = ApplyImageOperations(Solid(100, 60, {0, 0, 0, 255}), json::parse(R"({"text": {"value": "Hi"}})"));
    // The starting values lie outside the expected ranges, so an image without any ink fails all
    // three checks below.
    int lowest = -1, highest = 1000, leftmost = 1000;
    for (int y = 0; y < hi.height; ++y)
      for (int x = 0; x < hi.width; ++x)
        if (hi.pixels[(y * hi.width + x) * 4] > 128) {
          lowest = std::max(lowest, y), highest = std::min(highest, y), leftmost = std::min(leftmost, x);
        }
    // The baseline is at row 32, so the last inked row of letters without descenders is 31.
    EXPECT_EQ(lowest, 31);
    EXPECT_LT(highest, 12);
    EXPECT_LT(leftmost, 6);
    // Two lines step 40 pixels apart; "\r" moves nothing.
    auto inkRows = [](const RgbaImage& image) {
      std::vector<int> rows;
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
          if (image.pixels[(y * image.width + x) * 4 + 3] > 128) {
            rows.push_back(y);
            break;
          }
      return rows;
    };
    RgbaImage two = ApplyImageOperations(Solid(60, 100, {0, 0, 0, 0}), json::parse(R"({"text": {"value": "a\r\nb", "color": "#00ff7F"}})"));
    const std::vector<int> rows = inkRows(two);
    ASSERT_FALSE(rows.empty());
    // The second baseline is at 32 + 40 = 72, so its last inked row is 71. If "\r" took a line of
    // its own, the ink would end lower.
    EXPECT_EQ(rows.back(), 31 + 40);
    // Full coverage on a transparent pixel: the colour with full alpha.
    bool opaqueInk = false;
    for (std::size_t i = 0; i < two.pixels.size(); i += 4)
      if (two.pixels[i + 3] == 255) {
        opaqueInk = true;
        // Only fully covered pixels are compared. The digits of #00ff7F are read in either case
        // and give 0, 255 and 127.
        EXPECT_EQ(two.pixels[i], 0);
        EXPECT_EQ(two.pixels[i + 1], 255);
        EXPECT_EQ(two.pixels[i + 2], 127);
      }
    EXPECT_TRUE(opaqueInk);
    // Text past the edges is clipped; the call still succeeds.
    EXPECT_EQ(ErrorOf([] { ApplyImageOperations(Solid(10, 10, {0, 0, 0, 255}), json::parse(R"({"text": {"value": "WWWW\nWWW\nW", "x": 9, "y": 9}})")); }), "");
    // An unknown family is no error; the text is drawn with another font.
    EXPECT_EQ(ErrorOf([] { ApplyImageOperations(Solid(10, 10, {0, 0, 0, 255}), json::parse(R"({"text": {"value": "a", "family": "No Such Family"}})")); }), "");
    // The limit counts bytes and includes 4096 itself; one byte more is refused below.
    EXPECT_EQ(ErrorOf([] { ApplyImageOperations(Solid(10, 10, {0, 0, 0, 255}), json{{"text", {{"value", std::string(4096, 'a')}}}}); }), "");
    EXPECT_EQ(ErrorOf([] { ApplyImageOperations(Solid(10, 10, {0, 0, 0, 255}), json{{"text", {{"value", std::string(4097, 'a')}}}}); }),
              "Text must contain 1–4096 UTF-8 bytes.");
    // Strict UTF-8 (the JSON library would refuse these texts, so the object is built here).
    for (const char* bad : {"\x80", "a\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF8"}) {
      // The texts are a continuation byte on its own, a three-byte sequence cut short, an overlong
      // form of "/", an encoded surrogate, and a byte that can never start a character.
      json text = json::object();
      text["value"] = std::string(bad);
      json options = json::object();
      options["text"] = text;
      EXPECT_EQ(ErrorOf([&] { ApplyImageOperations(Solid(10, 10, {0, 0, 0, 255}), options); }), "Invalid UTF-8 text.") << bad;
    }
    // DejaVu has no CJK.
    EXPECT_EQ(ErrorOf([] { ApplyImageOperations(Solid(10, 10, {0, 0, 0, 255}), json::parse(R"({"text": {"value": "\u6f22"}})")); }),
              "An installed font cannot render a character in this text.");
  });
}

// A character only a later candidate has is drawn from it, however many come before: faces
// are taken in order until one has it, none left out.
TEST(ImageOperationsTest, TextTakesTheFirstOfEveryCandidateFaceThatHasTheCharacter) {
  const std::string latin = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::string cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  ASSERT_TRUE(std::filesystem::exists(latin) && std::filesystem::exists(cjk));
  // The first source cannot be opened. It has to be passed over without ending the search.
  std::vector<FontSource> fonts = {{"/nonexistent/font.ttf", 0, 0}};
  // With the unusable source, 25 entries come before the CJK font added later, so a limit on the
  // number of faces tried below 26 would make the second half fail.
  for (int i = 0; i < 24; ++i) fonts.push_back({latin, 0, 0});
  const json text = json::parse(R"({"value": "a\u6f22"})");
  // Without the CJK font no face has the ideograph, and the whole overlay fails even though the
  // letter "a" could be drawn.
  EXPECT_EQ(ErrorOf([&] {
              RgbaImage image = Solid(80, 40, {0, 0, 0, 0});
              ImageTextOverlay(image, text, fonts);
            }),
            "An installed font cannot render a character in this text.");
  fonts.push_back({cjk, 0, 0});
  RgbaImage image = Solid(80, 40, {0, 0, 0, 0});
  ASSERT_EQ(ErrorOf([&] { ImageTextOverlay(image, text, fonts); }), "");
  // Ink right of the Latin letter: the ideograph was drawn.
  int inkRight = 0;
  // Each comparison adds 1 for a pixel that is more than half covered; columns before 24 are left
  // to the letter.
  for (int y = 0; y < image.height; ++y)
    for (int x = 24; x < image.width; ++x) inkRight += image.pixels[(y * image.width + x) * 4 + 3] > 128;
  EXPECT_GT(inkRight, 50);
  // If no source can be opened at all, the message says so, unlike the case above where fonts load
  // but lack the character.
  EXPECT_EQ(ErrorOf([&] {
              RgbaImage none = Solid(8, 8, {0, 0, 0, 0});
              ImageTextOverlay(none, text, std::vector<FontSource>{{"/nonexistent/font.ttf", 0, 0}});
            }),
            "No installed text font is available.");
}

}  // namespace
}  // namespace drelk
