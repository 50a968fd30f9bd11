#pragma once
// Glyph fallback: the ordered list of faces merged behind every text font so that CJK
// text and the symbol blocks draw, chosen once per UI locale from the system's own
// preferences and completed greedily from the catalogue.
#include <cstdint>
#include <string>
#include <vector>

#include "imgui.h"
#include "ui/fonts/FontCatalog.h"

namespace drelk {

// Categories (FontSource::category): which script tables a face may not supply.
constexpr int32_t kFallbackAnyScript = 0;
constexpr int32_t kFallbackHan = 1;     // the locale's own CJK face: no kana, no Hangul
constexpr int32_t kFallbackKana = 2;    // a Japanese face: no Han, no Hangul
constexpr int32_t kFallbackHangul = 3;  // a Korean face: no Han, no kana

// The UI locale chosen at start-up; an empty tag means "en-US". Call before the font build.
void SetFallbackLocale(const std::string& tag);
std::string FallbackLocale();

// The fallback list of the current locale, computed on first use for that locale. Safe to
// call from any thread while nobody changes the locale.
const std::vector<FontSource>& GlyphFallbackFaces();

// The system's first outline face of the emoji generic, asked for once per process.
const platform::FontFace& EmojiFace();

bool AllowedInCategory(int32_t category, uint32_t codePoint);

// Zero-terminated inclusive pairs: the icon range, then the script tables the category
// forbids. Kept for the process (the atlas holds on to such lists).
const ImWchar* FallbackExcludeRanges(int32_t category);

// The family table for a locale tag, most preferred first.
const std::vector<std::string>& LocaleFamilies(const std::string& tag);

// The system's candidates for a locale: one face from each family table (categories 1, 2,
// 3) and the faces it uses for five sample characters (category 0).
std::vector<FontSource> QuerySystemFallbackFaces(const std::string& tag);

// The list for the given system candidates and catalogue: the candidates that exist, then
// catalogue faces added while any adds uncovered code points.
std::vector<FontSource> BuildFallbackList(std::vector<FontSource> candidates, const std::vector<InstalledFace>& faces);

}  // namespace drelk
