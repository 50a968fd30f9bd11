#pragma once
// The one font build of a run: up to eleven merged text fonts (UI, editor and terminal
// sets), each a main face followed by the emoji face, the glyph fallback faces and the two
// icon fonts, sized for the window's content scale.
#include <cstdint>
#include <string>

#include "imgui.h"
#include "ui/fonts/FontCatalog.h"
#include "ui/render/SubpixelGamma.h"

namespace drelk {

// Fonts live in the atlas; a null slot means that style is not available. The UI regular
// font is the atlas's default font.
struct FontManager {
  ImFont* uiBold = nullptr;
  ImFont* uiItalic = nullptr;
  ImFont* editorBold = nullptr;
  ImFont* editorItalic = nullptr;
  ImFont* editorBoldItalic = nullptr;
  ImFont* terminalRegular = nullptr;
  ImFont* terminalBold = nullptr;
  ImFont* terminalItalic = nullptr;
  ImFont* terminalBoldItalic = nullptr;
  ImFont* editorRegular = nullptr;
  float editorSize = 14.0f;  // sizes in pixels at scale 1 the fonts were built for
  bool subpixel = false;     // set before BuildFonts: build for subpixel text
  float uiSize = 13.0f;
};

// Fills the atlas of `io` and `fonts`; returns the editor regular font (the UI regular font
// when there is none) and makes the UI regular font the default. `scale` is the window's
// horizontal content scale, the sizes are the settings limited to 8..72, `resourcesDir`
// holds the icon fonts, the families are the settings' (empty when unset). Call once, after
// the renderer exists, SetFallbackLocale and setting `fonts.subpixel`.
ImFont* BuildFonts(FontManager& fonts, ImGuiIO& io, float scale, float uiSize, float editorSize,
                   const std::string& resourcesDir, const std::string& uiFamily, const std::string& editorFamily,
                   const std::string& terminalFamily);

// The process's subpixel gamma, computed on first use from the system's rendering
// parameters (this platform has none to read: gamma 1.8 and contrast 0.5).
const SubpixelGamma& SystemSubpixelGamma();
SubpixelGamma GammaFromRenderingParams(float gamma, float enhancedContrast);

// The catalogue face's line height in em divided by 1.33; 1 when the face is not listed.
float LineHeightScale(const FontSource& source);
// px / round(px) when round(px) > 0, else 1.
float PixelSizeRatio(float px);
// The face index to load for a fallback entry: a variable face whose weight axis does not
// default to 400 gets its named instance nearest to 400 (index | instance << 16).
uint32_t PreferredFaceIndex(const FontSource& source);

// Zero-terminated pairs: every code point the emoji face may not supply.
const ImWchar* EmojiExcludeRanges();

// Loader flags of text sources by antialiasing mode.
unsigned BaseLoaderFlags(bool subpixel);
float BaseRasterizerMultiply(bool subpixel);

}  // namespace drelk
