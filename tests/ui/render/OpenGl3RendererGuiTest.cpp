// Our renderer against Mesa under Xvfb: text drawn with subpixel coverage shows coloured
// fringes, the grayscale fallback does not, and everything that is not an LCD glyph looks
// exactly as the stock program draws it. Each case runs in a forked child.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "../fonts/FontTestSupport.h"
#include "RendererTestSupport.h"
#include "imgui_internal.h"
#include "support/ImGuiContext.h"
#include "ui/fonts/FontLoader.h"
#include "ui/fonts/FontManager.h"

namespace drelk {
namespace {

// Each case builds what it needs in its own child: most start a RenderHarness, set the subpixel
// switch, install the font loader, add a font and then judge the RGB pixels that Frame returns.
// The switch acts on the renderer of the current ImGui context, so it is set only after the
// harness reports ready. Two cases look for coloured or grey text, one checks the switch without a
// renderer, one compares two frames of the same drawing, and the last recomputes a glyph's pixels
// from the atlas texels.
const char* kSample = "Subpixel text: The quick brown fox 0123";

// Packs the version the way GLSL numbers it: 3.3 gives 330 and 4.6 gives 460. It needs a current
// context. A driver that does not know these queries leaves both values at 0, so the result is
// then 0 and compares as older than anything.
GLint GlVersion() {
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  return major * 100 + minor * 10;
}

// Black sample text on white in the given font at 16 pixels; returns the frame.
std::vector<uint8_t> DrawSample(test::RenderHarness& h, ImFont* font, ImU32 color = IM_COL32(0, 0, 0, 255)) {
  // The foreground list needs no window of its own. With a neutral text colour on white, any
  // spread between the channels can come only from the coverage.
  return h.Frame([&] { ImGui::GetForegroundDrawList()->AddText(font, 16.0f, ImVec2(10, 10), color, kSample); });
}

TEST(SubpixelRendererGui, TextGetsColouredFringes) {
  test::TempDir dir;
  test::ExpectPassesInChild([&] {
    test::RenderHarness h(400, 40);
    ASSERT_TRUE(h.ready()) << test::GlTestWindow::LastError();
    // Subpixel drawing is off after initialisation until it is asked for.
    EXPECT_FALSE(ImGui_ImplOpenGL3_SubpixelTextActive());
    ASSERT_TRUE(ImGui_ImplOpenGL3_SetSubpixelText(true));
    EXPECT_TRUE(ImGui_ImplOpenGL3_SetSubpixelText(true)) << "a second call keeps the program";
    EXPECT_TRUE(ImGui_ImplOpenGL3_SubpixelTextActive());
    ImGui_ImplOpenGL3_SetSubpixelGamma(SystemSubpixelGamma());
    InstallFontLoader(ImGui::GetIO().Fonts);
    // The flag is false only in the case where the renderer refuses subpixel text, so glyph format
    // and program agree when text is judged.
    ImFont* font = test::AddFontFile(ImGui::GetIO().Fonts, test::kDejaVuSans, 16.0f, BaseLoaderFlags(true));
    ASSERT_NE(font, nullptr);
    const auto rgb = DrawSample(h, font);
    const std::string shot = h.Save(rgb, "subpixel-text", dir.str());
    std::printf("subpixel text: %s\n", shot.c_str());
    // A pixel counts when its highest and lowest channel are more than 40 apart: (200, 150, 255)
    // has a spread of 105 and counts, a grey (120, 120, 120) does not.
    EXPECT_GT(test::ColouredPixels(rgb, h.width(), 0, 0, h.width(), h.height(), 40), 50);
    // Ink ignores differences of up to 8 per channel, so on white 247 is still background and 246
    // is ink.
    EXPECT_GT(test::InkedPixels(rgb, h.width(), 0, 0, h.width(), h.height(), {255, 255, 255}), 300);

    // Fading text (vertex alpha below 1) is drawn with equal coverage in all channels.
    const auto faded = DrawSample(h, font, IM_COL32(0, 0, 0, 160));
    // A spread of 2 is left for rounding. The ink check that follows is needed because an empty
    // frame would pass this one.
    EXPECT_EQ(test::ColouredPixels(faded, h.width(), 0, 0, h.width(), h.height(), 2), 0);
    EXPECT_GT(test::InkedPixels(faded, h.width(), 0, 0, h.width(), h.height(), {255, 255, 255}), 200);

    // The return value tells whether subpixel text is on afterwards, not whether the call
    // succeeded, so switching off yields false.
    EXPECT_FALSE(ImGui_ImplOpenGL3_SetSubpixelText(false));
    EXPECT_FALSE(ImGui_ImplOpenGL3_SubpixelTextActive());
    EXPECT_FALSE(ImGui_ImplOpenGL3_SetSubpixelText(false)) << "disabling without a program changes nothing";
  });
}

TEST(SubpixelRendererGui, WithoutDualSourceBlendingTextIsGrey) {
  test::TempDir dir;
  test::ExpectPassesInChild([&] {
    // This has to come before the harness creates its GL context, because Mesa applies the
    // override when it sets the context up. The change stays in the child's environment and does
    // not reach the other cases.
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_blend_func_extended", 1);
    test::RenderHarness h(400, 40);
    ASSERT_TRUE(h.ready()) << test::GlTestWindow::LastError();
    // From OpenGL 3.3 on, hiding the extension does not take dual-source blending away, so the
    // refusal expected below could not be provoked.
    if (GlVersion() >= 330) GTEST_SKIP() << "the driver still offers OpenGL " << GlVersion() << ", where the blend is core";
    EXPECT_FALSE(ImGui_ImplOpenGL3_SetSubpixelText(true));
    EXPECT_FALSE(ImGui_ImplOpenGL3_SubpixelTextActive());
    InstallFontLoader(ImGui::GetIO().Fonts);
    ImFont* font = test::AddFontFile(ImGui::GetIO().Fonts, test::kDejaVuSans, 16.0f, BaseLoaderFlags(false));
    ASSERT_NE(font, nullptr);
    const auto rgb = DrawSample(h, font);
    std::printf("grayscale text: %s\n", h.Save(rgb, "grayscale-text", dir.str()).c_str());
    // With threshold 0 every pixel must have exactly equal channels.
    EXPECT_EQ(test::ColouredPixels(rgb, h.width(), 0, 0, h.width(), h.height(), 0), 0);
    EXPECT_GT(test::InkedPixels(rgb, h.width(), 0, 0, h.width(), h.height(), {255, 255, 255}), 300);
  });
}

TEST(SubpixelRendererGui, NotInitialisedMeansOff) {
  test::ExpectPassesInChild([&] {
    // A context without ImGui_ImplOpenGL3_Init: the renderer has no data of its own here, and both
    // calls must answer false instead of relying on it.
    test::CreateImGuiContext();
    EXPECT_FALSE(ImGui_ImplOpenGL3_SetSubpixelText(true));
    EXPECT_FALSE(ImGui_ImplOpenGL3_SubpixelTextActive());
    ImGui::DestroyContext();
    EXPECT_FALSE(ImGui_ImplOpenGL3_SubpixelTextActive()) << "no context at all";
  });
}

// Shapes on the atlas's white texels share draw commands with text; with the subpixel
// program they must come out exactly as the stock program draws them.
TEST(SubpixelRendererGui, ShapesOnTheFontTextureMatchTheStockProgram) {
  test::ExpectPassesInChild([&] {
    test::RenderHarness h(200, 100);
    ASSERT_TRUE(h.ready());
    InstallFontLoader(ImGui::GetIO().Fonts);
    ImFont* font = test::AddFontFile(ImGui::GetIO().Fonts, test::kDejaVuSans, 16.0f, BaseLoaderFlags(true));
    ASSERT_NE(font, nullptr);
    // Run once per program, so both frames carry the same commands. The shapes are translucent,
    // which makes the destination blend factor matter; opaque ones would hide a wrong factor.
    auto draw = [&] {
      ImDrawList* dl = ImGui::GetForegroundDrawList();
      dl->AddRectFilled(ImVec2(10, 10), ImVec2(90, 40), IM_COL32(200, 40, 90, 140));
      dl->AddText(font, 16.0f, ImVec2(20, 50), IM_COL32(0, 0, 0, 255), "mixed");
      dl->AddLine(ImVec2(100, 20), ImVec2(190, 80), IM_COL32(30, 160, 60, 200), 3.0f);
      dl->AddCircleFilled(ImVec2(150, 60), 20, IM_COL32(20, 20, 220, 100));
    };
    const auto stock = h.Frame(draw, ImVec4(0.9f, 0.8f, 0.3f, 1));
    ASSERT_TRUE(ImGui_ImplOpenGL3_SetSubpixelText(true));
    ImGui_ImplOpenGL3_SetSubpixelGamma(SystemSubpixelGamma());
    const auto subpixel = h.Frame(draw, ImVec4(0.9f, 0.8f, 0.3f, 1));
    int differing = 0;
    for (int y = 0; y < h.height(); ++y)
      for (int x = 0; x < h.width(); ++x) {
        // The text starts at (20, 50) and is expected to differ, so a box around it is left out.
        // The rectangle ends at y = 40 and the line and circle lie right of x = 80, so no shape is
        // masked.
        if (x >= 15 && x < 80 && y >= 45 && y < 75) continue;  // the text
        const test::Rgb a = test::PixelAt(stock, h.width(), x, y), b = test::PixelAt(subpixel, h.width(), x, y);
        if (std::abs(a.r - b.r) > 1 || std::abs(a.g - b.g) > 1 || std::abs(a.b - b.b) > 1) ++differing;
      }
    EXPECT_EQ(differing, 0);
    // A point inside the translucent rectangle, compared without the tolerance of 1 used above.
    EXPECT_EQ(test::PixelAt(subpixel, h.width(), 50, 25).r, test::PixelAt(stock, h.width(), 50, 25).r);
  });
}

// With no gamma or contrast correction, each channel's coverage is the texel's
// texel.rgb * texel.a: black text on white leaves 255 * (1 - coverage) in each channel.
TEST(SubpixelRendererGui, UncorrectedCoverageIsTheTexelCoverage) {
  test::ExpectPassesInChild([&] {
    test::RenderHarness h(64, 64);
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(ImGui_ImplOpenGL3_SetSubpixelText(true));
    ImGui_ImplOpenGL3_SetSubpixelGamma(SubpixelGamma{});
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    InstallFontLoader(atlas);
    ImFont* font = test::AddFontFile(atlas, test::kDejaVuSans, 24.0f, BaseLoaderFlags(true));
    ASSERT_NE(font, nullptr);
    const ImVec2 pos(10, 10);
    const ImFontGlyph* glyph = nullptr;
    const auto rgb = h.Frame([&] {
      // The lookup bakes the glyph on demand, and AddText then uses the same baked entry. The
      // pointer is read after the frame, so no other glyph may be loaded in between: growing the
      // glyph array could move it.
      glyph = font->GetFontBaked(24.0f)->FindGlyph('W');
      ImGui::GetForegroundDrawList()->AddText(font, 24.0f, pos, IM_COL32(0, 0, 0, 255), "W");
    });
    ASSERT_TRUE(glyph && glyph->Visible);
    // Fetched after the frame, because baking may replace the atlas texture with a larger one, and
    // U0 and V0 are fractions of the current size.
    ImTextureData* tex = atlas->TexData;
    // Rounded, not truncated: a product such as 36.99998 must give texel 37.
    const int u0 = static_cast<int>(std::lround(glyph->U0 * tex->Width)), v0 = static_cast<int>(std::lround(glyph->V0 * tex->Height));
    const int w = static_cast<int>(glyph->X1 - glyph->X0), hgt = static_cast<int>(glyph->Y1 - glyph->Y0);
    int compared = 0, coloured = 0, worst = 0;
    for (int y = 0; y < hgt; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t texel = *reinterpret_cast<const uint32_t*>(tex->GetPixelsAt(u0 + x, v0 + y));
        const float a = static_cast<float>(texel >> IM_COL32_A_SHIFT & 0xFF) / 255.0f;
        const int channels[3] = {static_cast<int>(texel >> IM_COL32_R_SHIFT & 0xFF), static_cast<int>(texel >> IM_COL32_G_SHIFT & 0xFF),
                                 static_cast<int>(texel >> IM_COL32_B_SHIFT & 0xFF)};
        // Relies on one texel per screen pixel, which holds because the text is drawn at its baked
        // size from a whole-numbered position.
        const test::Rgb p = test::PixelAt(rgb, h.width(), static_cast<int>(pos.x + glyph->X0) + x, static_cast<int>(pos.y + glyph->Y0) + y);
        const int got[3] = {p.r, p.g, p.b};
        for (int c = 0; c < 3; ++c) {
          // For example, a channel of 128 with alpha 1 leaves 127, and with alpha 0.2 it leaves
          // 229.
          const int expected = static_cast<int>(std::lround(255.0f * (1.0f - static_cast<float>(channels[c]) / 255.0f * a)));
          worst = std::max(worst, std::abs(expected - got[c]));
        }
        // Red differing from blue marks a real LCD texel. Without this count a plain grey glyph
        // would also satisfy the comparison.
        coloured += channels[0] != channels[2] && a > 0;
        ++compared;
      }
    // Guards against an empty glyph box, for which the loops would compare nothing and `worst`
    // would stay 0.
    EXPECT_GT(compared, 100);
    EXPECT_GT(coloured, 5) << "the glyph has LCD coverage";
    EXPECT_LE(worst, 2);
  });
}

}  // namespace
}  // namespace drelk
