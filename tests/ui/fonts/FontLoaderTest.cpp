/*
 * Checks the font loader first as plain arithmetic and then inside a live ImGui atlas. The early
 * tests cover baseline placement, pixel snapping, code point rules, LCD texel packing and the line
 * metrics read from font bytes. The atlas tests follow a fixed order: the loader is installed,
 * fonts are added, a frame is opened, and glyphs are then baked on demand through GetFontBaked.
 * The frame stays open while glyphs are inspected, and TearDown closes it.
 */
#include "ui/fonts/FontLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "FontTestSupport.h"
#include "imgui_freetype.h"
#include "imgui_internal.h"
#include "support/ImGuiContext.h"
#include "ui/render/LcdGlyphs.h"

namespace drelk {
namespace {

TEST(FontLoaderMetrics, BaselineArithmetic) {
  struct Case {
    float size, scale, ascent, descent, extra, expected;
  } cases[] = {
      {20, 0.75f, 0.9f, 0.25f, 1, 15},          // a 14, c 4, spare 2
      {18, 0.75f, 1.07f, 0.26f, 1, 15},         // spare -1 counts as 0
      {16, 1, 0.75f, 0, 1, 14},                 // 12.0 exactly stays 12
      {16, 1, 12.0005f / 16.0f, 0, 1, 14},      // and so does 12.0005
      {16, 1, 0.80f, 0, 1, 14},                 // 12.8 becomes 13, spare 3
      {10, 1, 0.8f, 0.2f, 2, 16},               // the extra size scale doubles the em
      {10, 1, 0.8f, 0.2f, 0, 8},                // 0 counts as 1
      {20, 1, 0, 0.2f, 1, 0},                   // no usable metrics
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(BaselineFor({c.scale, c.ascent, c.descent}, c.extra, c.size), c.expected) << c.size << " " << c.ascent;
}

TEST(FontLoaderMetrics, AscentSnapsToDevicePixels) {
  // The ascent is rounded in device pixels and converted back: 14.2 * 1.5 = 21.3, which rounds to
  // 21, and 21 / 1.5 = 14. At scale 2 a half pixel survives, since 14.5 * 2 = 29. A zero, infinite
  // or NaN scale leaves the value as it was.
  EXPECT_FLOAT_EQ(SnapAscent(14.2f, 1.5f), 14.0f);
  EXPECT_FLOAT_EQ(SnapAscent(14.4f, 1.0f), 14.0f);
  EXPECT_FLOAT_EQ(SnapAscent(14.5f, 2.0f), 14.5f);
  EXPECT_FLOAT_EQ(SnapAscent(14.2f, 0.0f), 14.2f);
  EXPECT_FLOAT_EQ(SnapAscent(14.2f, INFINITY), 14.2f);
  EXPECT_FLOAT_EQ(SnapAscent(14.2f, NAN), 14.2f);
}

TEST(FontLoaderCodePoints, InvisibleAndRemapped) {
  // These are members at or near the ends of the invisible ranges; the second loop takes the
  // neighbours just outside. For example, 0xE0020 and 0xE007F are in, while 0xE001F and 0xE0080
  // are out.
  for (uint32_t cp : {0x200Bu, 0x200Du, 0x2060u, 0xFE00u, 0xFE0Fu, 0xE0020u, 0xE007Fu, 0xE0100u, 0xE01EFu})
    EXPECT_TRUE(IsInvisibleCodePoint(cp)) << std::hex << cp;
  for (uint32_t cp : {0x200Au, 0x200Eu, 0x2061u, 0xFE10u, 0xE001Fu, 0xE0080u, 0xE01F0u, 0x41u})
    EXPECT_FALSE(IsInvisibleCodePoint(cp)) << std::hex << cp;
  // The remap subtracts 0xF0000 from code points 0xF0000 to 0xFFFFF, both included, so 0xF2764
  // becomes 0x2764. Values on either side of that plane pass through, as does everything when the
  // flag is not set.
  EXPECT_EQ(RemapCodePoint(FontLoaderFlags::RemapPlane15, 0xF2764), 0x2764u);
  EXPECT_EQ(RemapCodePoint(FontLoaderFlags::RemapPlane15, 0xF0000), 0u);
  EXPECT_EQ(RemapCodePoint(FontLoaderFlags::RemapPlane15, 0xFFFFF), 0xFFFFu);
  EXPECT_EQ(RemapCodePoint(FontLoaderFlags::RemapPlane15, 0x100000), 0x100000u);
  EXPECT_EQ(RemapCodePoint(FontLoaderFlags::RemapPlane15, 0xEFFFF), 0xEFFFFu);
  EXPECT_EQ(RemapCodePoint(0, 0xF2764), 0xF2764u);
}

TEST(FontLoaderTexels, LcdTexelForm) {
  // Alpha is the largest of the three coverages, and the colours are scaled so that this channel
  // reaches 255. Zero coverage has no such scale, so it becomes transparent white.
  EXPECT_EQ(LcdTexel(0, 0, 0), IM_COL32(255, 255, 255, 0));
  EXPECT_EQ(LcdTexel(255, 128, 0), IM_COL32(255, 128, 0, 255));
  EXPECT_EQ(LcdTexel(100, 50, 0), IM_COL32(255, 128, 0, 100));  // (50 * 255 + 50) / 100 = 128
  // Alpha is 3, and half of it, 1, is added for rounding: (1 * 255 + 1) / 3 = 85 and (2 * 255 + 1)
  // / 3 = 170.
  EXPECT_EQ(LcdTexel(1, 3, 2), IM_COL32(85, 255, 170, 3));
  const unsigned char rows[2][6] = {{10, 20, 30, 0, 0, 0}, {255, 255, 255, 7, 7, 7}};
  uint32_t out[2][3] = {};
  // A source row is 6 bytes, two pixels of three channels, while the target row is 3 texels wide.
  // The third column therefore lies outside the bitmap and has to keep its zero.
  WriteLcdTexels(&rows[0][0], 6, 2, 2, &out[0][0], 3);
  EXPECT_EQ(out[0][0], LcdTexel(10, 20, 30));
  EXPECT_EQ(out[0][1], LcdTexel(0, 0, 0));
  EXPECT_EQ(out[1][0], IM_COL32(255, 255, 255, 255));
  EXPECT_EQ(out[1][1], IM_COL32(255, 255, 255, 7));
  EXPECT_EQ(out[0][2], 0u) << "outside the bitmap untouched";
}

// The config borrows the bytes rather than copying them, so the vector must outlive it and must
// not be resized meanwhile.
ImFontConfig FromBytes(std::vector<unsigned char>& bytes) {
  ImFontConfig cfg;
  cfg.FontData = bytes.data();
  cfg.FontDataSize = static_cast<int>(bytes.size());
  return cfg;
}

TEST(FontLoaderMetrics, TypographicOrWindowsMetrics) {
  test::TempDir dir;
  ASSERT_TRUE(test::MakeTestFonts(dir.str()));
  const std::string typoText = test::ReadFile(dir / "TypoMetrics.ttf"), winText = test::ReadFile(dir / "WinMetrics.ttf");
  std::vector<unsigned char> typo(typoText.begin(), typoText.end()), win(winText.begin(), winText.end());
  ASSERT_FALSE(typo.empty());
  ASSERT_FALSE(win.empty());
  ImFontConfig a = FromBytes(typo), b = FromBytes(win);
  FaceLineMetrics m = LineMetricsOf(&a);
  // The ratios 0.9 and 0.3 add up to a line of 1.2 em, so the em shrinks to 1 / 1.2 to make the
  // line fit the requested size.
  EXPECT_FLOAT_EQ(m.scale, 1000.0f / 1200.0f);  // FreeType's global metrics follow the typo bit too
  EXPECT_FLOAT_EQ(m.ascentRatio, 0.9f);
  EXPECT_FLOAT_EQ(m.descentRatio, 0.3f);
  m = LineMetricsOf(&b);  // bit 8 set, bit 7 clear: the Windows metrics
  EXPECT_FLOAT_EQ(m.scale, 1.0f);  // 1000 / (800 + 200) from hhea
  EXPECT_FLOAT_EQ(m.ascentRatio, 1.0f);
  EXPECT_FLOAT_EQ(m.descentRatio, 0.4f);
  // Bytes that are no font give scale 1 and ascent 0 instead of a failure. BaselineFor turns a
  // zero ascent into a baseline of 0, as the last row of BaselineArithmetic shows.
  std::vector<unsigned char> junk(64, 0);
  ImFontConfig c = FromBytes(junk);
  m = LineMetricsOf(&c);
  EXPECT_FLOAT_EQ(m.scale, 1.0f);
  EXPECT_FLOAT_EQ(m.ascentRatio, 0.0f);
}

// An ImGui context whose atlas uses our loader; fonts come from installed Debian files.
class LoaderAtlas : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CreateImGuiContext();
    ImGuiIO& io = ImGui::GetIO();
    // Tells ImGui that textures can change while running, so glyphs are baked when they are first
    // asked for. Without it, NewFrame expects an atlas that has already been built.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    // The default display size is negative, which NewFrame rejects.
    io.DisplaySize = ImVec2(640, 480);
    io.DeltaTime = 1.0f / 60.0f;
    // Done before a test adds its first font, so that the fonts are opened by this loader from the
    // start.
    InstallFontLoader(io.Fonts);
  }
  void TearDown() override {
    // A failed ASSERT can leave a test before Frame() was called, and EndFrame without a matching
    // NewFrame trips an ImGui assertion.
    if (inFrame_) ImGui::EndFrame();
    ImGui::DestroyContext();
  }
  // With merge set, the file becomes a further source of the font added just before it, so the
  // order of calls decides which font receives it.
  ImFont* Add(const std::string& path, unsigned flags, bool merge = false) {
    return test::AddFontFile(ImGui::GetIO().Fonts, path, 20.0f, flags, merge);
  }
  void Frame() {
    ImGui::NewFrame();
    inFrame_ = true;
  }
  bool inFrame_ = false;
};

TEST_F(LoaderAtlas, SourcesOfOneFileShareItsBytes) {
  ImFont* a = Add(test::kNotoSansCjk, 0);
  ImFont* b = Add(test::kNotoSansCjk, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The failed add sits after two good ones on purpose: it has to return null and leave both fonts
  // usable for the lookups below.
  EXPECT_EQ(Add("/no/such/font.ttf", 0), nullptr);
  for (ImFont* font : {a, b}) EXPECT_LT(font->Sources[0]->FontDataSize, 64) << "a handle, not a 19 MB copy";
  Frame();
  EXPECT_NE(a->GetFontBaked(20.0f)->FindGlyphNoFallback(0x6587), nullptr);
  EXPECT_NE(b->GetFontBaked(20.0f)->FindGlyphNoFallback(0x6587), nullptr);
  EXPECT_FLOAT_EQ(LineMetricsOf(a->Sources[0]).ascentRatio, LineMetricsOf(b->Sources[0]).ascentRatio);
}

TEST_F(LoaderAtlas, BaselineAndLineBox) {
  ImFont* font = Add(test::kDejaVuSans, 0);
  ASSERT_NE(font, nullptr);
  Frame();
  ImFontBaked* baked = font->GetFontBaked(20.0f);
  const float baseline = BaselineOffset(font->Sources[0], 20.0f);
  EXPECT_GT(baseline, 10.0f);
  EXPECT_FLOAT_EQ(baked->Ascent, baseline);
  // Ascent minus descent is then exactly 20, the requested size, so the line box does not depend
  // on the face's own line height.
  EXPECT_FLOAT_EQ(baked->Descent, baseline - 20.0f);
}

TEST_F(LoaderAtlas, InvisibleCharactersDrawNothingAndTakeNoRoom) {
  ImFont* font = Add(test::kDejaVuSans, 0);
  ASSERT_NE(font, nullptr);
  Frame();
  ImFontBaked* baked = font->GetFontBaked(20.0f);
  for (ImWchar cp : {0x200Du, 0xFE0Fu, 0xE0041u, 0xE0100u}) {
    const ImFontGlyph* glyph = baked->FindGlyphNoFallback(cp);
    // The glyph has to exist though it is empty. A null here would make ImGui draw the fallback
    // sign in its place.
    ASSERT_NE(glyph, nullptr) << std::hex << cp;
    EXPECT_FALSE(glyph->Visible);
    EXPECT_EQ(glyph->AdvanceX, 0.0f);
  }
  const float plain = font->CalcTextSizeA(20.0f, FLT_MAX, 0, "ab").x;
  EXPECT_EQ(font->CalcTextSizeA(20.0f, FLT_MAX, 0, "a\u200d\ufe0f\U000E0041b").x, plain);
}

TEST_F(LoaderAtlas, PlaneFifteenRemapOnlyWhereAsked) {
  ImFont* remapped = Add(test::kDejaVuSans, 0);
  // Merges into the font added on the line above, which is why this call comes before the plain
  // font is added.
  ASSERT_NE(Add(test::kSymbola, FontLoaderFlags::RemapPlane15, true), nullptr);
  ImFont* plain = Add(test::kSymbola, 0);
  ASSERT_NE(remapped, nullptr);
  ASSERT_NE(plain, nullptr);
  Frame();
  const ImFontGlyph* heart = remapped->GetFontBaked(20.0f)->FindGlyphNoFallback(0xF2764);
  ASSERT_NE(heart, nullptr);
  // Source 0 is the base face and source 1 the merged one, so the glyph was found through the
  // remapping source.
  EXPECT_EQ(heart->SourceIdx, 1u);
  const ImFontGlyph* original = plain->GetFontBaked(20.0f)->FindGlyphNoFallback(0x2764);
  ASSERT_NE(original, nullptr);
  EXPECT_FLOAT_EQ(heart->AdvanceX, original->AdvanceX) << "the glyph of U+2764";
  EXPECT_EQ(plain->GetFontBaked(20.0f)->FindGlyphNoFallback(0xF2764), nullptr);
}

TEST_F(LoaderAtlas, SyntheticBoldKeepsHintedAdvances) {
  ImFont* bold = Add(test::kDejaVuSans, ImGuiFreeTypeLoaderFlags_Bold);
  ImFont* boldLinear = Add(test::kDejaVuSans, ImGuiFreeTypeLoaderFlags_Bold | FontLoaderFlags::LinearAdvance);
  ASSERT_NE(bold, nullptr);
  ASSERT_NE(boldLinear, nullptr);
  Frame();
  const char* text = "The quick brown fox jumps over the lazy dog";
  // The widths must match exactly: once bold is set, asking for linear advances makes no
  // difference to the text's length.
  EXPECT_EQ(bold->CalcTextSizeA(13.0f, FLT_MAX, 0, text).x, boldLinear->CalcTextSizeA(13.0f, FLT_MAX, 0, text).x);
}

TEST_F(LoaderAtlas, LcdGlyphsAreRecordedWithColouredCoverage) {
  ImFont* lcd = Add(test::kDejaVuSans, FontLoaderFlags::LcdSubpixel);
  ImFont* gray = Add(test::kDejaVuSans, 0);
  ASSERT_NE(lcd, nullptr);
  ASSERT_NE(gray, nullptr);
  Frame();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const ImFontGlyph* a = lcd->GetFontBaked(20.0f)->FindGlyph('a');
  const ImFontGlyph* b = gray->GetFontBaked(20.0f)->FindGlyph('a');
  ASSERT_TRUE(a && b && a->Visible && b->Visible);
  LcdTexelMask mask;
  // Both glyphs were baked above, so the mask is built from an atlas that holds the LCD glyph and
  // the grayscale one together, and has to tell them apart.
  mask.Update(atlas);
  EXPECT_TRUE(mask.Covers(a->U0, a->V0));
  EXPECT_TRUE(mask.Covers(a->U1, a->V1));
  EXPECT_TRUE(mask.Covers((a->U0 + a->U1) / 2, (a->V0 + a->V1) / 2));
  EXPECT_FALSE(mask.Covers(b->U0, b->V0));
  EXPECT_FALSE(mask.Covers((b->U0 + b->U1) / 2, (b->V0 + b->V1) / 2));
  EXPECT_FALSE(mask.Covers(atlas->TexUvWhitePixel.x, atlas->TexUvWhitePixel.y));

  // The LCD glyph has pixels whose channels differ; the grayscale one is white throughout.
  ImTextureData* tex = atlas->TexData;
  // Texture coordinates are fractions of the atlas size; multiplying and rounding gives back the
  // texel, where plain truncation could land one short. The read takes four bytes per pixel, so it
  // relies on a 32-bit texture.
  auto texel = [&](const ImFontGlyph* g, int dx, int dy) {
    const int x = static_cast<int>(std::lround(g->U0 * tex->Width)) + dx, y = static_cast<int>(std::lround(g->V0 * tex->Height)) + dy;
    return reinterpret_cast<const uint32_t*>(tex->GetPixelsAt(x, y))[0];
  };
  int fringes = 0, grayFringes = 0;
  for (int y = 0; y < static_cast<int>(std::lround((a->V1 - a->V0) * tex->Height)); ++y)
    for (int x = 0; x < static_cast<int>(std::lround((a->U1 - a->U0) * tex->Width)); ++x) {
      const uint32_t t = texel(a, x, y);
      // Transparent texels are skipped, since their colour says nothing. Red differing from blue
      // marks an edge where the subpixels are covered unequally.
      if ((t >> IM_COL32_A_SHIFT & 0xFF) && ((t >> IM_COL32_R_SHIFT & 0xFF) != (t >> IM_COL32_B_SHIFT & 0xFF))) ++fringes;
    }
  for (int y = 0; y < static_cast<int>(std::lround((b->V1 - b->V0) * tex->Height)); ++y)
    for (int x = 0; x < static_cast<int>(std::lround((b->U1 - b->U0) * tex->Width)); ++x)
      if ((texel(b, x, y) & 0x00FFFFFF) != 0x00FFFFFF) ++grayFringes;
  // Edges of the LCD glyph have to show several coloured texels, while a single one in the
  // grayscale glyph fails. The grayscale count masks off alpha and expects the other three bytes
  // to be 255.
  EXPECT_GT(fringes, 5);
  EXPECT_EQ(grayFringes, 0);
}

}  // namespace
}  // namespace drelk
