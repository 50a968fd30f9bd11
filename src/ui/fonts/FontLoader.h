#pragma once
// Our FreeType font loader for the atlas, written against ImGui's font loader interface
// (ImGui's own FreeType loader keeps its faces private, and what follows needs them):
// - the stock loader's flags and behaviour, plus three flags of ours (LCD coverage,
//   the plane-15 emoji remap, unhinted advances);
// - hooks around baked-font initialisation, glyph containment and glyph loading that give
//   every text font the same pixel-snapped baseline, make joiners, variation selectors and
//   tag characters invisible and zero-width, and apply the remap.
#include <cstdint>
#include <string>

#include "imgui.h"
#include "platform/FontConfig.h"

namespace drelk {

// Loader flags of a source beyond ImGui's FreeType flags (which keep their values).
struct FontLoaderFlags {
  static constexpr unsigned LcdSubpixel = 1u << 16;    // outline glyphs get LCD coverage
  static constexpr unsigned RemapPlane15 = 1u << 17;   // U+F0000+x is served with x
  static constexpr unsigned LinearAdvance = 1u << 18;  // unhinted advances unless Bold
};

// What a source carries besides its ImFontConfig.
struct FontSourceOptions {
  float extraSizeScale = 1.0f;            // the face is sized at requested size x this
  const ImWchar* excludeRanges = nullptr;  // lists longer than ImGui's exclusion field takes
  // The only code points the source supplies (ImGui reads a source's glyph ranges only when
  // it preloads glyphs, which a dynamic atlas never does).
  const ImWchar* onlyRanges = nullptr;
  // The face's characters as fontconfig records them: a code point outside them is refused
  // without opening the face. Empty: the face itself is asked.
  platform::CharacterSet characters{};
  // Above 0: the face's line height in em divided by this also multiplies the size, read
  // when the face is first opened (a merged face is opened by the first glyph it is asked for).
  float lineHeightDivisor = 0.0f;
};

// Adds the font file at `path` as a source of the atlas (the data fields of `cfg` are
// filled here; the lists the options point to must outlive the atlas). The sources of one
// file share one read-only mapping of it, kept for the process, and the sources of one face
// share one FreeType face per atlas; the atlas holds a small handle per source. A merged
// source's face is opened when a glyph is first asked of it. Null when the file cannot be
// mapped (reported once) or the atlas refuses the source. Sources added so are for atlases
// that use our loader.
ImFont* AddFontFileSource(ImFontAtlas* atlas, const std::string& path, ImFontConfig cfg,
                          const FontSourceOptions& options = {});

// Line metrics of a face, in em.
struct FaceLineMetrics {
  float scale = 1.0f;  // units per em / (ascender - descender)
  float ascentRatio = 0.0f;
  float descentRatio = 0.0f;  // positive below the baseline
};
// Read from the face's global metrics, then from OS/2 (typographic metrics when its
// USE_TYPO_METRICS bit is set, else the Windows metrics); cached per (font bytes, face index).
FaceLineMetrics LineMetricsOf(const ImFontConfig* source);

// Builds the loader on first use and makes it the atlas's font loader.
void InstallFontLoader(ImFontAtlas* atlas);
const ImFontLoader* FontLoader();

// Distance of the baseline from the top of the line, in pixels, for a source at a requested
// size; 0 when the face has no usable metrics.
float BaselineOffset(const ImFontConfig* source, float size);
// The arithmetic of BaselineOffset for given metrics and extra size scale.
float BaselineFor(const FaceLineMetrics& metrics, float extraSizeScale, float size);
// The ascent of a baked font snapped to device pixels at the given density.
float SnapAscent(float ascent, float density);

bool IsInvisibleCodePoint(uint32_t codePoint);
uint32_t RemapCodePoint(unsigned loaderFlags, uint32_t codePoint);

}  // namespace drelk
