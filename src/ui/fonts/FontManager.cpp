/*
 * Fills an ImGui atlas with the UI, editor and terminal fonts. BuildFonts installs the loader,
 * turns the settings into pixel sizes and drives one FontBuilder, whose Load methods add a main
 * face and then merge further faces behind it. ImGui merges a source into the font added last and
 * takes a glyph from the first source that supplies it, so the order of the Add calls decides both
 * which font a fallback lands in and which face wins. The free functions after the class supply
 * flags, size ratios, face indices and the emoji exclusion list, plus the gamma values for
 * subpixel text.
 */
#include "ui/fonts/FontManager.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "imgui_freetype.h"
#include "platform/FontConfig.h"
#include "ui/fonts/FontFallback.h"
#include "ui/fonts/FontFile.h"
#include "ui/fonts/FontLoader.h"

namespace drelk {
namespace {

// A size of 13 at scale 1 becomes 17.29 px. The same factor is the line height in em at which
// LineHeightScale gives 1.
constexpr float kPointsToPixels = 1.33f;
// Withheld from main faces, so that a text font with its own private-use glyphs cannot hide the
// icon fonts merged last. The next two lists split this block at 0xED00 without overlap and must
// keep adding up to it.
constexpr ImWchar kIconRange[] = {0xEA00, 0xEDFF, 0};
constexpr ImWchar kCodiconRange[] = {0xEA00, 0xECFF, 0};
constexpr ImWchar kProductIconRange[] = {0xED00, 0xEDFF, 0};

// One row per tenth of gamma, from 1.0 (row 0, no correction) to 2.2 (row 12).
constexpr float kGammaRows[13][4] = {
    {0, 0, 0, 0},
    {0.00415f, -0.020175f, 0.055675f, -0.018775f},
    {0.00875f, -0.044f, 0.108125f, -0.03425f},
    {0.013575f, -0.070525f, 0.15755f, -0.0469f},
    {0.018475f, -0.099075f, 0.204175f, -0.057175f},
    {0.023325f, -0.129025f, 0.24815f, -0.0654f},
    {0.028025f, -0.159875f, 0.2897f, -0.071925f},
    {0.0325f, -0.191225f, 0.328975f, -0.077f},
    {0.036725f, -0.222775f, 0.3661f, -0.08085f},
    {0.040675f, -0.25425f, 0.401275f, -0.083675f},
    {0.044325f, -0.2855f, 0.434625f, -0.08565f},
    {0.0477f, -0.3163f, 0.46625f, -0.0869f},
    {0.050775f, -0.3466f, 0.496275f, -0.087525f},
};
constexpr float kGammaNormalisation[4] = {4.031434f, 4.0156865f, 4.031434f, 4.0156865f};

struct EmojiRange {
  uint32_t first, last;
};
// Must stay ascending and disjoint, because EmojiExcludeRanges inverts the table in one pass. The
// last entry lets plane 15 through to the emoji face, whose source carries RemapPlane15: U+2764 is
// in no range here, yet U+F2764 reaches that face and is served as U+2764.
constexpr EmojiRange kEmojiRanges[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F1E6, 0x1F1FF}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A},
    {0x1F22F, 0x1F22F}, {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7F0}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0xF0000, 0xFFFFF},
};

// Builds one font: the main face and what is merged behind it.
class FontBuilder {
 public:
  FontBuilder(ImFontAtlas* atlas, bool subpixel, std::string resourcesDir)
      : atlas_(atlas), baseFlags_(BaseLoaderFlags(subpixel)), multiply_(BaseRasterizerMultiply(subpixel)),
        resources_(std::move(resourcesDir)) {}

  // Returns null before anything is merged when the main face is missing or refused; merging
  // anyway would attach the fallbacks to whichever font was added before.
  ImFont* LoadPrimary(const FontSource& face, float px) {
    const std::string path = ResolveFontPath(face.path);
    if (!FontFileExists(path)) {
      std::fprintf(stderr, "[fonts] no candidate found, using ImGui default\n");
      return nullptr;
    }
    ImFontConfig cfg;
    cfg.FontNo = face.faceIndex;
    cfg.GlyphExcludeRanges = kIconRange;
    cfg.FontLoaderFlags = baseFlags_ | FontLoaderFlags::LinearAdvance;
    cfg.RasterizerMultiply = multiply_;
    // For a listed face with a line height of 1.2 em at 17.29 px, the factor is 1.2 / 1.33 x 17.29
    // / 17 = 0.918, so a requested size of 17 sizes the face at 15.6, which is 1.2 x 13.
    ImFont* font = Add(path, cfg, px, {LineHeightScale(face) * PixelSizeRatio(px)});
    if (!font) {
      std::fprintf(stderr, "[fonts] failed to load %s, using ImGui default\n", path.c_str());
      return nullptr;
    }
    std::fprintf(stderr, "[fonts] primary <- %s\n", face.path.c_str());
    MergeBehind(px, 0, FontLoaderFlags::LinearAdvance);
    return font;
  }

  // Bit 0 of `style` asks for bold and bit 1 for italic, so 3 is both. An installed face of the
  // same family in that style is preferred; without one, the given face is loaded with FreeType's
  // emboldening or slant.
  ImFont* LoadStyle(const FontSource& face, float px, unsigned style) {
    unsigned synthetic = 0;
    if (style & 1) synthetic |= ImGuiFreeTypeLoaderFlags_Bold;
    if (style & 2) synthetic |= ImGuiFreeTypeLoaderFlags_Oblique;
    FontSource chosen = face;
    if (const InstalledFace* f = FindCatalogueFace(face)) {
      if (const InstalledFace* styled = StyledFace(InstalledFaces(), f->family, style)) {
        chosen = styled->source;
        // A real styled face must not be emboldened or slanted again. The glyph fallbacks receive
        // the same flags through MergeBehind, so they stay plain too.
        synthetic = 0;
      }
    }
    ImFontConfig cfg;
    cfg.FontNo = chosen.faceIndex;
    cfg.GlyphExcludeRanges = kIconRange;
    cfg.FontLoaderFlags = synthetic | baseFlags_ | FontLoaderFlags::LinearAdvance;
    cfg.RasterizerMultiply = multiply_;
    ImFont* font = Add(ResolveFontPath(chosen.path), cfg, px, {LineHeightScale(chosen) * PixelSizeRatio(px)});
    if (!font) return nullptr;
    std::fprintf(stderr, "[fonts] style %u <- %s%s\n", style, chosen.path.c_str(),
                 synthetic ? " (FreeType outline style)" : "");
    MergeBehind(px, synthetic, FontLoaderFlags::LinearAdvance);
    return font;
  }

  // The last resort for the UI font. No emoji face is merged here, and the glyph fallbacks go
  // without LinearAdvance.
  ImFont* LoadBuiltInDefault(float px) {
    ImFontConfig cfg;
    cfg.SizePixels = px;
    cfg.GlyphExcludeRanges = kIconRange;
    ImFont* font = atlas_->AddFontDefault(&cfg);
    if (!font) return nullptr;
    MergeGlyphFallbacks(px, 0, 0);
    MergeIconFonts(px);
    return font;
  }

 private:
  // The first catalogue face of the family in the style, preferring normal-width members.
  static const InstalledFace* StyledFace(const std::vector<InstalledFace>& faces, const std::string& family,
                                         unsigned style) {
    const InstalledFace* first = nullptr;
    for (const InstalledFace& f : faces) {
      if (f.family != family || f.style != static_cast<int32_t>(style)) continue;
      // A face of another width listed earlier is only remembered, so a normal-width one further
      // on still wins.
      if (f.widthClass == 5) return &f;
      if (!first) first = &f;
    }
    return first;
  }

  // Emoji go ahead of the glyph fallbacks, so that a fallback with its own drawings of those code
  // points does not take them first.
  void MergeBehind(float px, unsigned styleFlags, unsigned extraFlag) {
    MergeEmoji(px);
    MergeGlyphFallbacks(px, styleFlags, extraFlag);
    MergeIconFonts(px);
  }

  void MergeEmoji(float px) {
    const platform::FontFace& emoji = EmojiFace();
    if (emoji.path.empty() || !FontFileExists(emoji.path)) return;
    ImFontConfig cfg;
    cfg.MergeMode = true;
    cfg.FontNo = 0;
    cfg.FontLoaderFlags = ImGuiFreeTypeLoaderFlags_LoadColor | ImGuiFreeTypeLoaderFlags_LightHinting |
                          ImGuiFreeTypeLoaderFlags_ForceAutoHint | FontLoaderFlags::RemapPlane15;
    FontSourceOptions options{PixelSizeRatio(px)};
    options.excludeRanges = EmojiExcludeRanges();
    if (const InstalledFace* listed = FindCatalogueFace({emoji.path, emoji.faceIndex, 0}))
      options.characters = listed->characters;
    // The emoji source is added at 70% of the text size, but its ratio comes from the full px: for
    // 17.29 px text that is 12.1 with a ratio of 17.29 / 17.
    Add(emoji.path, cfg, px * 0.7f, options);
  }

  void MergeGlyphFallbacks(float px, unsigned styleFlags, unsigned extraFlag) {
    for (const FontSource& entry : GlyphFallbackFaces()) {
      ImFontConfig cfg;
      cfg.MergeMode = true;
      cfg.FontNo = PreferredFaceIndex(entry);
      cfg.GlyphExcludeRanges = FallbackExcludeRanges(entry.category);
      cfg.FontLoaderFlags = styleFlags | extraFlag | baseFlags_;
      cfg.RasterizerMultiply = multiply_;
      // The line height scale is applied when the face opens: most fallbacks never do.
      FontSourceOptions options{PixelSizeRatio(px)};
      // For an unlisted face both fields keep their defaults: the loader asks the face itself for
      // its characters and leaves line height out of the size, in line with LineHeightScale
      // returning 1.
      if (const InstalledFace* listed = FindCatalogueFace(entry)) {
        options.characters = listed->characters;
        options.lineHeightDivisor = kPointsToPixels;
      }
      // A fallback that cannot be added is passed over, and those after it keep their order of
      // preference.
      if (Add(ResolveFontPath(entry.path), cfg, px, options))
        std::fprintf(stderr, "[fonts] glyph fallback <- %s (%d)\n", entry.path.c_str(), static_cast<int>(entry.faceIndex));
    }
  }

  void MergeIconFonts(float px) {
    if (resources_.empty()) return;
    const std::string codicon = resources_ + "/codicon.ttf";
    // A missing codicon.ttf ends the merge here, so the product icons are left out as well.
    if (!FontFileExists(codicon)) {
      std::fprintf(stderr, "[fonts] codicon.ttf not found (%s); icons -> text\n", codicon.c_str());
      return;
    }
    if (!AddIconFont(codicon, kCodiconRange, px)) std::fprintf(stderr, "[fonts] failed to merge %s\n", codicon.c_str());
    const std::string product = resources_ + "/drelk-icons.ttf";
    if (FontFileExists(product)) AddIconFont(product, kProductIconRange, px);
  }

  ImFont* AddIconFont(const std::string& path, const ImWchar* range, float px) {
    ImFontConfig cfg;
    cfg.MergeMode = true;
    cfg.FontNo = 0;
    cfg.GlyphRanges = range;
    cfg.FontLoaderFlags = ImGuiFreeTypeLoaderFlags_NoHinting;
    FontSourceOptions options;
    // Holds each icon font to its own part of the block; otherwise the one merged first could
    // answer for the other's code points. The pointer outlives the atlas because both ranges are
    // constants of this file.
    options.onlyRanges = range;
    return Add(path, cfg, px, options);
  }

  ImFont* Add(const std::string& path, ImFontConfig cfg, float px, const FontSourceOptions& options) {
    cfg.SizePixels = px;
    return AddFontFileSource(atlas_, path, cfg, options);
  }

  ImFontAtlas* atlas_;
  unsigned baseFlags_;
  float multiply_;
  std::string resources_;
};

}  // namespace

unsigned BaseLoaderFlags(bool subpixel) {
  return subpixel ? (ImGuiFreeTypeLoaderFlags_NoAutoHint | FontLoaderFlags::LcdSubpixel)
                  : (ImGuiFreeTypeLoaderFlags_ForceAutoHint | ImGuiFreeTypeLoaderFlags_LightHinting);
}

// Greyscale coverage is raised by 15%, so 0.5 becomes 0.575; LCD coverage is left as rasterised.
float BaseRasterizerMultiply(bool subpixel) { return subpixel ? 1.0f : 1.15f; }

// Multiplying the rounded size by this gives px back: 18.62 px rounds to 19, and 19 x 0.98 =
// 18.62. Sizes that round to 0 would divide by zero, hence the 1.
float PixelSizeRatio(float px) {
  const float rounded = std::round(px);
  return rounded > 0.0f ? px / rounded : 1.0f;
}

float LineHeightScale(const FontSource& source) {
  if (const InstalledFace* face = FindCatalogueFace(source)) return FaceLineHeightRatio(face->source) / kPointsToPixels;
  return 1.0f;
}

// The answer is cached under the resolved path and face index, including the unchanged index kept
// when the file cannot be mapped or opened, so no face is examined twice.
uint32_t PreferredFaceIndex(const FontSource& source) {
  static std::map<std::pair<std::string, uint32_t>, uint32_t> cache;
  const auto key = std::make_pair(ResolveFontPath(source.path), source.faceIndex);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  uint32_t result = source.faceIndex;
  // The catalogue knows which faces have variation axes; only those are opened here.
  const InstalledFace* listed = FindCatalogueFace(source);
  std::shared_ptr<const MappedFontFile> file;
  FT_Library library = nullptr;
  // FreeType starts only once the file is mapped. `file` has to stay alive until FT_Done_Face,
  // since a memory face reads from the mapping and does not copy it.
  if ((!listed || listed->variable) && (file = MapFontFile(key.first)) && FT_Init_FreeType(&library) == 0) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, file->data(), static_cast<FT_Long>(file->size()), static_cast<FT_Long>(source.faceIndex),
                           &face) == 0) {
      FT_MM_Var* mm = nullptr;
      if (FT_HAS_MULTIPLE_MASTERS(face) && FT_Get_MM_Var(face, &mm) == 0) {
        int weightAxis = -1;
        for (FT_UInt a = 0; a < mm->num_axis; ++a)
          if (mm->axis[a].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) weightAxis = static_cast<int>(a);
        // Axis values are 16.16 fixed point, so weight 400 is stored as 400 * 65536. A face that
        // already defaults to 400 needs no instance.
        if (weightAxis >= 0 && mm->axis[weightAxis].def != 400 * 65536) {
          int best = -1;
          double bestDistance = 0;
          for (FT_UInt n = 0; n < mm->num_namedstyles; ++n) {
            const double weight = mm->namedstyle[n].coords[weightAxis] / 65536.0;
            const double distance = std::fabs(weight - 400.0);
            // Strictly less, so the first of two equally near instances stays: 300 before 500
            // gives 300.
            if (best < 0 || distance < bestDistance) {
              best = static_cast<int>(n);
              bestDistance = distance;
            }
          }
          // FreeType counts named instances from 1 in the upper 16 bits, with 0 meaning none: n =
          // 2 of face 0 gives 0x30000. With no named instances the index stays as it was.
          if (best >= 0) result = source.faceIndex | (static_cast<uint32_t>(best + 1) << 16);
        }
        FT_Done_MM_Var(library, mm);
      }
      FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
  }
  cache.emplace(key, result);
  return result;
}

SubpixelGamma GammaFromRenderingParams(float gamma, float enhancedContrast) {
  const int a = static_cast<int>(gamma * 10.0f + 0.5f);
  // Gamma is rounded to tenths and clamped to the table: 1.8 gives a = 18 and row 8, anything
  // below 1.1 gives row 0, and 2.3 or more gives row 12.
  const int row = a >= 23 ? 12 : (a < 11 ? 0 : a - 10);
  SubpixelGamma g;
  for (int i = 0; i < 4; ++i) g.ratios[i] = kGammaRows[row][i] * kGammaNormalisation[i];
  g.enhancedContrast = enhancedContrast;
  return g;
}

const SubpixelGamma& SystemSubpixelGamma() {
  static const SubpixelGamma gamma = GammaFromRenderingParams(1.8f, 0.5f);
  return gamma;
}

// Built once and kept in a static, because the atlas holds on to the pointer.
const ImWchar* EmojiExcludeRanges() {
  static const std::vector<ImWchar> list = [] {
    std::vector<ImWchar> out;
    uint32_t next = 1;
    for (const EmojiRange& r : kEmojiRanges) {
      // `next` is the first code point not yet covered. The first range, 0x231A to 0x231B, emits 1
      // to 0x2319 and moves `next` to 0x231C; a range that touches the previous one emits nothing.
      // Counting starts at 1 because 0 ends the list.
      if (r.first > next) {
        out.push_back(static_cast<ImWchar>(next));
        out.push_back(static_cast<ImWchar>(r.first - 1));
      }
      next = r.last + 1;
    }
    if (next <= 0x10FFFF) {
      out.push_back(static_cast<ImWchar>(next));
      out.push_back(static_cast<ImWchar>(0x10FFFF));
    }
    out.push_back(0);
    return out;
  }();
  return list.data();
}

ImFont* BuildFonts(FontManager& fonts, ImGuiIO& io, float scale, float uiSize, float editorSize,
                   const std::string& resourcesDir, const std::string& uiFamily, const std::string& editorFamily,
                   const std::string& terminalFamily) {
  ImFontAtlas* atlas = io.Fonts;
  // Has to come before any source is added, as font file sources work only with our loader.
  InstallFontLoader(atlas);
  FontBuilder builder(atlas, fonts.subpixel, resourcesDir);

  const float ui = uiSize < 8.0f ? 8.0f : uiSize;
  // A too small editor size follows the UI size instead of being raised to 8: 5 with a UI size of
  // 13 gives 13.
  const float editor = editorSize < 8.0f ? ui : editorSize;
  fonts.uiSize = ui;
  fonts.editorSize = editor;
  const float s = scale > 0.0f ? scale : 1.0f;
  const float uiPx = s * ui * kPointsToPixels;
  const float editorPx = editor * s * kPointsToPixels;

  ImFont* uiRegular = nullptr;
  const FontSource* uiFace = FindFamilyFace(uiFamily, false);
  if (!uiFace) uiFace = DefaultFace(FontRole::Ui);
  // The styles are tried only once the regular face has loaded; otherwise their slots are left
  // untouched.
  if (uiFace && (uiRegular = builder.LoadPrimary(*uiFace, uiPx))) {
    fonts.uiBold = builder.LoadStyle(*uiFace, uiPx, 1);
    fonts.uiItalic = builder.LoadStyle(*uiFace, uiPx, 2);
  }

  const FontSource* editorFace = FindFamilyFace(editorFamily, true);
  if (!editorFace) editorFace = DefaultFace(FontRole::Mono);
  if (editorFace && (fonts.editorRegular = builder.LoadPrimary(*editorFace, editorPx))) {
    fonts.editorBold = builder.LoadStyle(*editorFace, editorPx, 1);
    fonts.editorItalic = builder.LoadStyle(*editorFace, editorPx, 2);
    fonts.editorBoldItalic = builder.LoadStyle(*editorFace, editorPx, 3);
  }

  // The terminal shares the editor's fonts unless its own family is found.
  fonts.terminalRegular = fonts.editorRegular;
  fonts.terminalBold = fonts.editorBold;
  fonts.terminalItalic = fonts.editorItalic;
  fonts.terminalBoldItalic = fonts.editorBoldItalic;
  if (const FontSource* terminalFace = FindFamilyFace(terminalFamily, true)) {
    // Cleared so that a terminal family lacking a style shows a null slot and not the editor's
    // font. If its regular face fails as well, only the regular slot falls back to the editor,
    // further down.
    fonts.terminalBold = fonts.terminalItalic = fonts.terminalBoldItalic = nullptr;
    if ((fonts.terminalRegular = builder.LoadPrimary(*terminalFace, editorPx))) {
      fonts.terminalBold = builder.LoadStyle(*terminalFace, editorPx, 1);
      fonts.terminalItalic = builder.LoadStyle(*terminalFace, editorPx, 2);
      fonts.terminalBoldItalic = builder.LoadStyle(*terminalFace, editorPx, 3);
    }
  }

  std::fprintf(stderr, "[fonts] ui=%.1fpx mono=%.1fpx scale=%.2f -> SizePixels %.1f/%.1f\n", static_cast<double>(ui),
               static_cast<double>(editor), static_cast<double>(s), static_cast<double>(uiPx),
               static_cast<double>(editorPx));

  if (!uiRegular) uiRegular = builder.LoadBuiltInDefault(uiPx);
  // Set explicitly, because ImGui would otherwise default to the atlas's first font, and a
  // built-in UI font is added after the editor and terminal sets.
  io.FontDefault = uiRegular;
  // This order matters: the terminal slot may take the editor font that was itself just replaced
  // by the UI font.
  if (!fonts.editorRegular) fonts.editorRegular = uiRegular;
  if (!fonts.terminalRegular) fonts.terminalRegular = fonts.editorRegular;
  return fonts.editorRegular;
}

}  // namespace drelk
