#pragma once
// The catalogue of installed font faces, taken once per process from fontconfig's cache
// (no font file is opened for it; FreeType reads a face only when it is about to be used),
// and the lookups the font code builds on: a family's face for a role, each role's default face,
// the families list for plug-ins, and the fonts that can draw arbitrary text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FontConfig.h"

namespace drelk {

// The address of one face.
struct FontSource {
  std::string path;        // as found; a relative name is resolved against FontsFolder()
  uint32_t faceIndex = 0;  // face number in the file; the atlas may add an instance << 16
  int32_t category = 0;    // glyph fallback category (FontFallback.h); 0 in the catalogue
};

// The code points of a face inside the coverage ranges, ascending; shared by faces that
// cover the same ones (the ten faces of a CJK collection each list some 44 000).
class CoverageList {
 public:
  CoverageList() = default;
  CoverageList(std::vector<uint32_t> points)  // NOLINT: a list is its points
      : points_(std::make_shared<const std::vector<uint32_t>>(std::move(points))) {}
  const std::vector<uint32_t>& points() const { return points_ ? *points_ : Empty(); }
  auto begin() const { return points().begin(); }
  auto end() const { return points().end(); }
  std::size_t size() const { return points().size(); }
  bool empty() const { return points().empty(); }
  bool operator==(const std::vector<uint32_t>& other) const { return points() == other; }

 private:
  static const std::vector<uint32_t>& Empty() {
    static const std::vector<uint32_t> none;
    return none;
  }
  std::shared_ptr<const std::vector<uint32_t>> points_;
};

struct InstalledFace {
  std::string family;  // the English family name, as FreeType reports it
  FontSource source;
  bool fixedWidth = false;  // every advance the same
  int32_t style = 0;               // 0 regular, 1 bold, 2 italic, 3 bold italic
  CoverageList coverage;           // mapped code points inside the coverage ranges
  std::string postscriptName;
  bool variable = false;           // has variation axes
  platform::CharacterSet characters;  // every mapped code point
  // OS/2 weight and width classes (400 and 5 without the table). Families here often hold
  // light, condensed or expanded members that carry no bold or italic flag.
  uint16_t weightClass = 400;
  uint16_t widthClass = 5;
};

enum class FontRole : int32_t { Ui = 0, Mono = 1 };

struct FontFamilyEntry {
  std::string family;
  bool monospace = false;
};

// The font folder seam: the catalogue and every system font query see only the fonts in
// these folders. Call before the first font lookup of the process.
void SetFontFolders(const std::vector<std::string>& folders);

// Where relative font names live: the first seam folder, else the system's font folder.
std::string FontsFolder();

// The catalogue; the first call scans.
const std::vector<InstalledFace>& InstalledFaces();

// A path that is not absolute is joined to FontsFolder(); the result is lexically normal.
std::string ResolveFontPath(const std::string& path);

// Whether a status query on the path succeeds; every error counts as absent.
bool FontFileExists(const std::string& path);

// The face the system picks for the role's font ("sans-serif" or "monospace"); an empty
// path when there is none.
FontSource SystemFontForRole(FontRole role);

// The role's default face (into process-wide storage), or null when there is none.
const FontSource* DefaultFace(FontRole role);

// The first regular catalogue face of exactly this family (monospaced when `mono`), or
// null; a name that matches nothing is reported on standard error. Points into the catalogue.
const FontSource* FindFamilyFace(const std::string& family, bool mono);

// One entry per family with a regular face, in byte order of the family name.
std::vector<FontFamilyEntry> ListFontFamilies();

// Existing font files able to draw arbitrary text: the family's face, the UI default, then
// the glyph fallback list of the current locale. Paths are resolved.
std::vector<FontSource> TextFontCandidates(const std::string& family);

// The catalogue face at this address (path resolved), or null.
const InstalledFace* FindCatalogueFace(const FontSource& source);

// (ascender - descender) / units per em of the face, the line height in em: read with
// FreeType on the first call per face (the face is about to be used), 0 when it cannot be.
float FaceLineHeightRatio(const FontSource& source);

// Building blocks of the lookups above, taking the catalogue as an argument.
bool HasFontFileExtension(const std::string& path);
bool InCoverageRanges(uint32_t codePoint);
// The catalogue entries for fontconfig's descriptions of faces (sorted by path and face,
// duplicates removed; what the scan does with the cache).
std::vector<InstalledFace> CatalogueOf(std::vector<platform::ListedFace> listed);
// Reads every face of the files the way fontconfig caches them, into catalogue entries.
std::vector<InstalledFace> ReadFontFaces(std::vector<std::string> paths);
const InstalledFace* FindFamilyIn(const std::vector<InstalledFace>& faces, const std::string& family, bool mono);
const InstalledFace* PickRoleDefault(const std::vector<InstalledFace>& faces, const FontSource& system, FontRole role);
std::vector<FontFamilyEntry> FamiliesOf(const std::vector<InstalledFace>& faces);

}  // namespace drelk
