// What the catalogue answers for a set of real Debian fonts: every face with its family,
// style, pitch, weight, width and coverage, the family lookups, the role defaults, the
// fallback lists and which face draws a code point. The table holds however the catalogue
// finds its faces.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <string>
#include <vector>

#include "FontTestSupport.h"
#include "ui/fonts/FontCatalog.h"
#include "ui/fonts/FontFallback.h"

namespace drelk {
namespace {

// Links a fixed set of font files into a temporary folder, points the catalogue at it in a child
// process and compares the answers with literal tables. Row, Addr and FallbackRows turn answers
// into lines of text and Join makes one string of them, so order is checked as well as content.
// FirstFaceDrawing does not use the stored coverage: it opens the faces in fallback order and asks
// FreeType. The locale is switched last because it changes the fallback list for the queries that
// follow. Adding or removing a path here means updating the expected tables.
const std::vector<std::string> kLinked = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/urw-base35/URWBookman-Demi.otf",
    "/usr/share/fonts/opentype/urw-base35/URWBookman-Light.otf",
};

std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Only the file name is kept, since the folder is a temporary one. The number after the colon is
// the face index, which tells the faces of a collection apart: "NotoSansCJK-Regular.ttc:2" is its
// third face. A null pointer becomes "none", so a lookup without a result can stand in a table
// like any other answer.
std::string Addr(const FontSource* s) {
  return s ? Name(s->path) + ":" + std::to_string(s->faceIndex) : std::string("none");
}

// "w=" holds the weight class, then the width class, so "w=700/5" is bold at normal width.
// "cover=" is only the number of covered code points; a change that swaps one code point for
// another does not show here.
std::string Row(const InstalledFace& f) {
  return Addr(&f.source) + " " + f.family + " style=" + std::to_string(f.style) + (f.fixedWidth ? " fixed" : "") +
         " w=" + std::to_string(f.weightClass) + "/" + std::to_string(f.widthClass) +
         " cover=" + std::to_string(f.coverage.size());
}

std::vector<std::string> FallbackRows() {
  std::vector<std::string> out;
  for (const FontSource& s : GlyphFallbackFaces()) out.push_back(Addr(&s) + " c" + std::to_string(s.category));
  return out;
}

// The first of the faces a text font is made of (the UI default, then the fallbacks) that
// maps the code point, asked of FreeType directly.
std::string FirstFaceDrawing(char32_t cp) {
  // The order of this list decides the answer, because the search below stops at the first face
  // with a glyph.
  std::vector<FontSource> chain;
  if (const FontSource* ui = DefaultFace(FontRole::Ui)) chain.push_back(*ui);
  // The category can rule out a face that has the glyph. U+30A2 is covered by all ten CJK faces,
  // yet the c1 entry is left out for it and the c2 entry, face 0, draws it. The UI face above is
  // added without this check.
  for (const FontSource& s : GlyphFallbackFaces())
    if (AllowedInCategory(s.category, cp)) chain.push_back(s);
  FT_Library library = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&library), 0);
  std::string found = "none";
  for (const FontSource& s : chain) {
    FT_Face face = nullptr;
    // A face that does not open is passed over like one without the glyph. The index picks the
    // face inside a .ttc collection.
    if (FT_New_Face(library, ResolveFontPath(s.path).c_str(), static_cast<FT_Long>(s.faceIndex), &face) != 0) continue;
    // FreeType returns glyph index 0 for a code point the face's character map lacks.
    const bool has = FT_Get_Char_Index(face, cp) != 0;
    // Released before the result is looked at, so the break below leaves no face open.
    FT_Done_Face(face);
    if (has) {
      found = Addr(&s);
      break;
    }
  }
  FT_Done_FreeType(library);
  return found;
}

// The newline goes before each row, so {"a", "b"} gives "\na\nb" and a failed comparison prints
// one row per line. No rows give an empty string.
template <typename T>
std::string Join(const std::vector<T>& rows) {
  std::string out;
  for (const auto& r : rows) out += "\n" + r;
  return out;
}

TEST(FontCatalogAnswers, TableOfRealFonts) {
  test::TempDir dir;
  test::LinkFonts(dir / "fonts", kLinked);
  test::ExpectPassesInChild([&] {
    // Has to come before the first catalogue query: the tables below list faces from the linked
    // files alone.
    test::UseFixtureFonts({(dir / "fonts").string()}, dir);
    std::vector<std::string> rows;
    for (const InstalledFace& f : InstalledFaces()) rows.push_back(Row(f));
    // Eleven files give twenty faces, as the collection holds ten. Rows are ordered by file name
    // in byte order, then face index, not as in kLinked: '-' sorts before '.', which puts
    // DejaVuSans-Bold.ttf ahead of DejaVuSans.ttf.
    EXPECT_EQ(Join(rows), Join(std::vector<std::string>{
                              "DejaVuSans-Bold.ttf:0 DejaVu Sans style=1 w=700/5 cover=2229",
                              "DejaVuSans-ExtraLight.ttf:0 DejaVu Sans style=0 w=200/5 cover=197",
                              "DejaVuSans-Oblique.ttf:0 DejaVu Sans style=2 w=400/5 cover=2088",
                              "DejaVuSans.ttf:0 DejaVu Sans style=0 w=400/5 cover=2229",
                              "DejaVuSansCondensed.ttf:0 DejaVu Sans style=0 w=400/4 cover=2229",
                              "DejaVuSansMono-Bold.ttf:0 DejaVu Sans Mono style=1 fixed w=700/5 cover=1317",
                              "DejaVuSansMono.ttf:0 DejaVu Sans Mono style=0 fixed w=400/5 cover=1316",
                              "NotoSansCJK-Regular.ttc:0 Noto Sans CJK JP style=0 w=400/5 cover=44337",
                              "NotoSansCJK-Regular.ttc:1 Noto Sans CJK KR style=0 w=400/5 cover=44337",
                              "NotoSansCJK-Regular.ttc:2 Noto Sans CJK SC style=0 w=400/5 cover=44337",
                              "NotoSansCJK-Regular.ttc:3 Noto Sans CJK TC style=0 w=400/5 cover=44337",
                              "NotoSansCJK-Regular.ttc:4 Noto Sans CJK HK style=0 w=400/5 cover=44337",
                              "NotoSansCJK-Regular.ttc:5 Noto Sans Mono CJK JP style=0 w=400/5 cover=44337",
                              "NotoSansCJK-Regular.ttc:6 Noto Sans Mono CJK KR style=0 w=400/5 cover=44337",
                              "NotoSansCJK-Regular.ttc:7 Noto Sans Mono CJK SC style=0 w=400/5 cover=44337",
                              "NotoSansCJK-Regular.ttc:8 Noto Sans Mono CJK TC style=0 w=400/5 cover=44337",
                              "NotoSansCJK-Regular.ttc:9 Noto Sans Mono CJK HK style=0 w=400/5 cover=44337",
                              "Symbola_hint.ttf:0 Symbola style=0 w=400/4 cover=5000",
                              "URWBookman-Demi.otf:0 URW Bookman style=0 w=600/5 cover=231",
                              "URWBookman-Light.otf:0 URW Bookman style=0 w=300/5 cover=231",
                          }));

    const std::pair<std::string, bool> lookups[] = {
        {"DejaVu Sans", false},      {"DejaVu Sans", true},       {"DejaVu Sans Mono", true}, {"dejavu sans", false},
        {"Noto Sans CJK JP", false}, {"Noto Sans CJK KR", false}, {"Noto Sans Mono CJK SC", true},
        {"Noto Sans Mono CJK SC", false}, {"Symbola", false},     {"URW Bookman", false},     {"DejaVu Sans Condensed", false},
    };
    std::vector<std::string> found;
    // Keeps whatever the lookups write to stderr out of the test output; the captured text is
    // dropped. GoogleTest allows one stderr capture at a time, so the matching Get call must
    // follow.
    testing::internal::CaptureStderr();
    for (const auto& [family, mono] : lookups) found.push_back(family + (mono ? " mono" : "") + " -> " + Addr(FindFamilyFace(family, mono)));
    testing::internal::GetCapturedStderr();
    // Names match exactly, including case, and the mono flag demands a face marked "fixed" above.
    // The Noto Mono faces lack that mark, so asking for one with the flag gives "none". "DejaVu
    // Sans Condensed" fails because that file's family is plain "DejaVu Sans".
    EXPECT_EQ(Join(found), Join(std::vector<std::string>{
                              "DejaVu Sans -> DejaVuSans.ttf:0",
                              "DejaVu Sans mono -> none",
                              "DejaVu Sans Mono mono -> DejaVuSansMono.ttf:0",
                              "dejavu sans -> none",
                              "Noto Sans CJK JP -> NotoSansCJK-Regular.ttc:0",
                              "Noto Sans CJK KR -> NotoSansCJK-Regular.ttc:1",
                              "Noto Sans Mono CJK SC mono -> none",
                              "Noto Sans Mono CJK SC -> NotoSansCJK-Regular.ttc:7",
                              "Symbola -> Symbola_hint.ttf:0",
                              "URW Bookman -> URWBookman-Demi.otf:0",
                              "DejaVu Sans Condensed -> none",
                          }));

    EXPECT_EQ(Addr(DefaultFace(FontRole::Ui)), "DejaVuSans.ttf:0");
    EXPECT_EQ(Addr(DefaultFace(FontRole::Mono)), "DejaVuSansMono.ttf:0");
    // One face may appear under several categories: face 0 of the collection serves both c2 and
    // c0.
    EXPECT_EQ(Join(FallbackRows()), Join(std::vector<std::string>{
                              "NotoSansCJK-Regular.ttc:2 c1",
                              "NotoSansCJK-Regular.ttc:0 c2",
                              "NotoSansCJK-Regular.ttc:1 c3",
                              "NotoSansCJK-Regular.ttc:0 c0",
                              "Symbola_hint.ttf:0 c0",
                              "DejaVuSans.ttf:0 c0",
                          }));

    std::vector<std::string> drawn;
    for (char32_t cp : {U'A', U'\u4E00', U'\u30A2', U'\uD55C', U'\U0001F680', U'\U0010FFFD'}) {
      std::vector<std::string> covering;
      for (const InstalledFace& f : InstalledFaces())
        if (std::find(f.coverage.begin(), f.coverage.end(), static_cast<uint32_t>(cp)) != f.coverage.end())
          covering.push_back(Addr(&f.source));
      drawn.push_back(std::to_string(static_cast<uint32_t>(cp)) + " drawn by " + FirstFaceDrawing(cp) + "; covered by " +
                      std::to_string(covering.size()) + (covering.empty() ? "" : " from " + covering.front()));
    }
    // Coverage and drawing are separate answers. 65 is in no coverage list, yet DejaVu Sans draws
    // it. For 19968 the first covering face is 0, but the c1 entry comes first in the fallbacks,
    // so face 2 draws it.
    EXPECT_EQ(Join(drawn), Join(std::vector<std::string>{
                              "65 drawn by DejaVuSans.ttf:0; covered by 0",
                              "19968 drawn by NotoSansCJK-Regular.ttc:2; covered by 10 from NotoSansCJK-Regular.ttc:0",
                              "12450 drawn by NotoSansCJK-Regular.ttc:0; covered by 10 from NotoSansCJK-Regular.ttc:0",
                              "54620 drawn by NotoSansCJK-Regular.ttc:1; covered by 10 from NotoSansCJK-Regular.ttc:0",
                              "128640 drawn by Symbola_hint.ttf:0; covered by 1 from Symbola_hint.ttf:0",
                              "1114109 drawn by none; covered by 0",
                          }));

    // Only the c1 entry changes, from face 2 to face 0, which moves U+4E00 to face 0 as well.
    SetFallbackLocale("ja-JP");
    EXPECT_EQ(Join(FallbackRows()), Join(std::vector<std::string>{
                              "NotoSansCJK-Regular.ttc:0 c1",
                              "NotoSansCJK-Regular.ttc:0 c2",
                              "NotoSansCJK-Regular.ttc:1 c3",
                              "NotoSansCJK-Regular.ttc:0 c0",
                              "Symbola_hint.ttf:0 c0",
                              "DejaVuSans.ttf:0 c0",
                          }));
    EXPECT_EQ(FirstFaceDrawing(U'\u4E00'), "NotoSansCJK-Regular.ttc:0");
  });
}

}  // namespace
}  // namespace drelk
