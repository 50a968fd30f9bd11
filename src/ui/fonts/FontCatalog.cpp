/*
 * Turns the platform layer's font descriptions into a sorted catalogue of usable faces and answers
 * lookups on it by family, role and address. Scan drops entries whose files are gone and passes
 * the rest to CatalogueOf, which sorts, merges and filters them and has EntryOf build each entry;
 * ReadFontFaces feeds the same step from named files. InstalledFaces holds the scan's result in a
 * function static, and the address map and role defaults are built from it once, so a change of
 * font folders after the first lookup does not reach them.
 */
#include "ui/fonts/FontCatalog.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>

#include "platform/FontConfig.h"
#include "platform/Paths.h"
#include "ui/fonts/FontFallback.h"
#include "ui/fonts/FontFile.h"

namespace drelk {
namespace {

constexpr uint32_t kMaxFacesPerFile = 256;

struct Range {
  uint32_t first, last;
};
// Both ends are inclusive: 0x2BFF is covered, 0x2C00 is not. Keep the ranges ascending and
// disjoint, since EntryOf appends them in this order to build a list that is promised to be
// ascending.
constexpr Range kCoverageRanges[] = {
    {0x1100, 0x11FF},   {0x2000, 0x2BFF},   {0x2E80, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7FF},   {0xF900, 0xFAFF},   {0xFE10, 0xFFEF},   {0x16FE0, 0x16FFF},
    {0x1B000, 0x1B2FF}, {0x1F000, 0x1FAFF}, {0x20000, 0x323AF},
};

// Style 0 means neither italic nor of weight 700 to 799, so a light (300) or black (900) upright
// face passes too. IsNormalMember narrows that down.
bool IsRegular(const InstalledFace& f) { return f.style == 0; }

// A family member of normal width and, for the upright and italic styles, normal weight:
// what a family name means when it is asked for by name.
bool IsNormalMember(const InstalledFace& f) {
  if (f.widthClass != 5) return false;
  // The bold bit skips the weight test, as its weight is already fixed by IsBoldWeight. For the
  // others, 500 passes and 600 does not.
  return (f.style & 1) != 0 || (f.weightClass >= 350 && f.weightClass <= 550);
}

// The style-linked bold member of a family is weight 700 by convention; heavier members
// (extra bold, black) are families of their own for style purposes.
bool IsBoldWeight(uint16_t weightClass) { return weightClass >= 700 && weightClass < 800; }

// Faces already made, by character set: the faces of a collection mostly map the same
// characters, and one coverage list serves them all.
struct CoverageCache {
  std::vector<std::pair<platform::CharacterSet, CoverageList>> made;
};

// Consumes the listed face. Weight 700 with italic gives style 1 + 2 = 3, while weight 900 with
// italic gives 2.
InstalledFace EntryOf(platform::ListedFace&& listed, CoverageCache& cache) {
  InstalledFace entry;
  entry.family = std::move(listed.family);
  entry.postscriptName = std::move(listed.postscriptName);
  entry.source = {std::move(listed.path), listed.faceIndex, 0};
  entry.fixedWidth = listed.monospaced;
  entry.style = (IsBoldWeight(listed.weightClass) ? 1 : 0) + (listed.italic ? 2 : 0);
  entry.weightClass = listed.weightClass;
  entry.widthClass = listed.widthClass;
  entry.variable = listed.variable;
  bool shared = false;
  for (const auto& [characters, coverage] : cache.made)
    if (characters.SameMembers(listed.characters)) {
      entry.coverage = coverage;
      shared = true;
      break;
    }
  if (!shared) {
    std::vector<uint32_t> points;
    for (const Range& r : kCoverageRanges) listed.characters.AppendIn(r.first, r.last, points);
    points.shrink_to_fit();
    entry.coverage = CoverageList(std::move(points));
    // The cache takes its own copy of the character set, because the original is moved into the
    // entry just below. That move has to stay after the search and this insertion, which both
    // still read the set.
    cache.made.emplace_back(listed.characters, entry.coverage);
  }
  entry.characters = std::move(listed.characters);
  return entry;
}

// fontconfig notices a removed file by its folder's change, but a cache written elsewhere
// or a file replaced by another kind of entry can still name it: a status query per file
// (no bytes read) keeps such entries out.
std::vector<InstalledFace> Scan() {
  std::vector<platform::ListedFace> listed = platform::ListedFaces();
  std::map<std::string, bool> present;
  // The map remembers the verdict per path, so a collection with ten faces costs one status query
  // and at most one report. It is captured by reference because the algorithm may copy the
  // predicate.
  std::erase_if(listed, [&present](const platform::ListedFace& face) {
    auto [it, fresh] = present.emplace(face.path, true);
    if (fresh) {
      struct stat st{};
      // stat follows symbolic links, so a link to a regular file is kept and a dangling one is
      // reported and dropped.
      if (::stat(face.path.c_str(), &st) != 0) {
        ReportSkippedFontFile(face.path, std::strerror(errno));
        it->second = false;
      } else if (!S_ISREG(st.st_mode)) {
        ReportSkippedFontFile(face.path, "not a regular file");
        it->second = false;
      }
    }
    return !it->second;
  });
  return CatalogueOf(std::move(listed));
}

}  // namespace

void SetFontFolders(const std::vector<std::string>& folders) { platform::UseOnlyFontFolders(folders); }

std::string FontsFolder() {
  const auto& folders = platform::OnlyFontFolders();
  return folders.empty() ? std::string("/usr/share/fonts") : folders.front();
}

bool HasFontFileExtension(const std::string& path) {
  // Taking the file name first keeps a dot in a folder name from counting as the start of an
  // extension.
  std::string name = std::filesystem::path(path).filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot);
  // Folds ASCII letters only, independent of the locale: "A.TTC" is accepted as ".ttc".
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

bool InCoverageRanges(uint32_t codePoint) {
  for (const Range& r : kCoverageRanges)
    if (codePoint >= r.first && codePoint <= r.last) return true;
  return false;
}

std::vector<InstalledFace> CatalogueOf(std::vector<platform::ListedFace> listed) {
  // A variable face is listed twice: as its default instance and as the variable whole. The
  // default instance describes the face as FreeType opens it; the other one adds the axes.
  std::sort(listed.begin(), listed.end(), [](const platform::ListedFace& a, const platform::ListedFace& b) {
    if (a.path != b.path) return a.path < b.path;
    if (a.faceIndex != b.faceIndex) return a.faceIndex < b.faceIndex;
    // false sorts before true, so the default instance comes first and the variable listing finds
    // its entry already made.
    return a.variable < b.variable;
  });
  std::vector<InstalledFace> faces;
  CoverageCache cache;
  std::pair<std::string, uint32_t> previous{{}, UINT32_MAX};
  for (platform::ListedFace& face : listed) {
    const bool repeated = previous.first == face.path && previous.second == face.faceIndex;
    // Must be copied before the face is moved into EntryOf, which would leave the path unusable
    // for the next comparison.
    previous = {face.path, face.faceIndex};
    // The last entry is compared again because the default instance may have been filtered out. If
    // face 0 was kept and face 1 dropped, the variable listing of face 1 must not mark face 0 as
    // variable.
    if (repeated && face.variable && !faces.empty() && faces.back().source.path == face.path &&
        faces.back().source.faceIndex == face.faceIndex)
      faces.back().variable = true;
    // Outline faces of font files that can draw Latin text, at most 256 per collection.
    if (repeated || !HasFontFileExtension(face.path) || face.faceIndex >= kMaxFacesPerFile || !face.scalable ||
        face.family.empty() || !face.characters.Has(0x41))
      continue;
    faces.push_back(EntryOf(std::move(face), cache));
  }
  return faces;
}

std::vector<InstalledFace> ReadFontFaces(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  // unique removes only neighbours, hence the sort before it. Paths are compared as text, so two
  // spellings of one file both stay.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<platform::ListedFace> listed;
  for (const auto& path : paths) {
    if (!HasFontFileExtension(path)) continue;
    std::vector<platform::ListedFace> file = platform::QueryFontFile(path);
    std::move(file.begin(), file.end(), std::back_inserter(listed));
  }
  return CatalogueOf(std::move(listed));
}

const std::vector<InstalledFace>& InstalledFaces() {
  // Initialised once, even with concurrent first calls, and not changed afterwards, so pointers to
  // its elements stay valid for later lookups.
  static const std::vector<InstalledFace> faces = Scan();
  return faces;
}

std::string ResolveFontPath(const std::string& path) {
  return platform::NormalizePath(std::filesystem::path(path), std::filesystem::path(FontsFolder())).string();
}

const InstalledFace* FindCatalogueFace(const FontSource& source) {
  // Every text font asks for each of its faces: resolve the catalogue's paths once.
  static const std::map<std::pair<std::string, uint32_t>, const InstalledFace*> byAddress = [] {
    std::map<std::pair<std::string, uint32_t>, const InstalledFace*> map;
    // emplace keeps the first entry when two catalogue paths resolve to the same address.
    for (const InstalledFace& face : InstalledFaces())
      map.emplace(std::make_pair(ResolveFontPath(face.source.path), face.source.faceIndex), &face);
    return map;
  }();
  // The face index is compared whole. Catalogue indices are below 256, so a source with an
  // instance number in the upper 16 bits finds nothing here.
  auto it = byAddress.find({ResolveFontPath(source.path), source.faceIndex});
  return it == byAddress.end() ? nullptr : it->second;
}

float FaceLineHeightRatio(const FontSource& source) {
  // Failures are cached as 0 as well, so an unreadable file is opened and reported once per face.
  // The map has no lock: calls must not overlap between threads.
  static std::map<std::pair<std::string, uint32_t>, float> cache;
  const auto key = std::make_pair(ResolveFontPath(source.path), source.faceIndex);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  float ratio = 0.0f;
  FT_Library library = nullptr;
  // FreeType reads from the mapped bytes without copying them, so the mapping has to outlive the
  // face. Declared in the condition, it lasts until after FT_Done_FreeType.
  if (auto file = MapFontFile(key.first); file && FT_Init_FreeType(&library) == 0) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, file->data(), static_cast<FT_Long>(file->size()), static_cast<FT_Long>(key.second),
                           &face) == 0) {
      // Faces without an em size, such as bitmap ones, keep ratio 0. The descender is normally
      // negative, so subtracting adds its depth: (1900 + 500) / 2048 is about 1.17.
      if (face->units_per_EM != 0)
        ratio = static_cast<float>(face->ascender - face->descender) / static_cast<float>(face->units_per_EM);
      FT_Done_Face(face);
    } else {
      ReportUnreadableFontFile(key.first);
    }
    FT_Done_FreeType(library);
  }
  cache.emplace(key, ratio);
  return ratio;
}

bool FontFileExists(const std::string& path) {
  struct stat st{};
  // Folders count as existing too, unlike in Scan, which insists on a regular file.
  return ::stat(path.c_str(), &st) == 0;
}

FontSource SystemFontForRole(FontRole role) {
  platform::FontFace face = role == FontRole::Ui ? platform::SystemFaceForFamily("sans-serif", false)
                                                 : platform::SystemFaceForFamily("monospace", true);
  return {face.path, face.faceIndex, 0};
}

// Picks in this order: the system's exact face, a regular face from the same file, then a regular
// face from anywhere. The system path is compared as given, so it must already be in resolved
// form.
const InstalledFace* PickRoleDefault(const std::vector<InstalledFace>& faces, const FontSource& system, FontRole role) {
  const bool mono = role == FontRole::Mono;
  const std::string systemPath = system.path;
  const InstalledFace* sameFile = nullptr;
  const InstalledFace* preferred = nullptr;
  auto hasSans = [](const InstalledFace& f) { return f.family.find("Sans") != std::string::npos; };
  for (const InstalledFace& face : faces) {
    const std::string resolved = ResolveFontPath(face.source.path);
    // An exact match wins whatever its style, since this test comes before the regular-face
    // filter. For the mono role it must still be fixed width.
    if (!systemPath.empty() && resolved == systemPath && face.source.faceIndex == system.faceIndex &&
        (!mono || face.fixedWidth))
      return &face;
    if (!IsRegular(face) || (mono && !face.fixedWidth)) continue;
    if (!sameFile && !systemPath.empty() && resolved == systemPath) sameFile = &face;
    // The first regular face stands until, for the UI role, one with "Sans" in its family replaces
    // it. After that no later face does, so catalogue order decides among the sans families.
    if (!preferred)
      preferred = &face;
    else if (!mono && hasSans(face) && !hasSans(*preferred))
      preferred = &face;
  }
  return sameFile ? sameFile : preferred;
}

const FontSource* DefaultFace(FontRole role) {
  struct Defaults {
    FontSource ui, mono;
  };
  // Computed once for both roles, so asking for either default triggers the catalogue scan and
  // both system queries.
  static const Defaults defaults = [] {
    Defaults d;
    const auto& faces = InstalledFaces();
    if (const InstalledFace* f = PickRoleDefault(faces, SystemFontForRole(FontRole::Ui), FontRole::Ui))
      d.ui = {f->source.path, f->source.faceIndex, 0};
    if (const InstalledFace* f = PickRoleDefault(faces, SystemFontForRole(FontRole::Mono), FontRole::Mono))
      d.mono = {f->source.path, f->source.faceIndex, 0};
    return d;
  }();
  const FontSource& source = role == FontRole::Ui ? defaults.ui : defaults.mono;
  return source.path.empty() ? nullptr : &source;
}

const InstalledFace* FindFamilyIn(const std::vector<InstalledFace>& faces, const std::string& family, bool mono) {
  const InstalledFace* first = nullptr;
  for (const InstalledFace& face : faces) {
    if (face.family != family || !IsRegular(face) || (mono && !face.fixedWidth)) continue;
    // A normal member ends the search. In a family with weights 300 and 400 the light face may
    // sort first, and it is returned only if no normal one follows.
    if (IsNormalMember(face)) return &face;
    if (!first) first = &face;
  }
  return first;
}

const FontSource* FindFamilyFace(const std::string& family, bool mono) {
  // An empty name yields null without the message below, which is printed on every failed lookup.
  if (family.empty()) return nullptr;
  if (const InstalledFace* face = FindFamilyIn(InstalledFaces(), family, mono)) return &face->source;
  std::fprintf(stderr, "[fonts] family unavailable: %s; using fallback family\n", family.c_str());
  return nullptr;
}

std::vector<FontFamilyEntry> FamiliesOf(const std::vector<InstalledFace>& faces) {
  std::map<std::string, bool> families;
  for (const InstalledFace& face : faces) {
    if (!IsRegular(face)) continue;
    // One fixed-width regular face is enough to mark the family monospace, which agrees with
    // FindFamilyIn finding that face when asked for mono. The map also supplies the name order.
    families[face.family] = families[face.family] || face.fixedWidth;
  }
  std::vector<FontFamilyEntry> out;
  for (const auto& [family, mono] : families) out.push_back({family, mono});
  return out;
}

std::vector<FontFamilyEntry> ListFontFamilies() { return FamiliesOf(InstalledFaces()); }

// The order is the preference order. Duplicates are kept, so a family that is also the UI default
// appears twice.
std::vector<FontSource> TextFontCandidates(const std::string& family) {
  std::vector<FontSource> out;
  auto add = [&out](const FontSource* source) {
    if (!source || source->path.empty()) return;
    std::string resolved = ResolveFontPath(source->path);
    // The category is reset to 0, so entries from the fallback list lose theirs here.
    if (FontFileExists(resolved)) out.push_back({resolved, source->faceIndex, 0});
  };
  add(FindFamilyFace(family, false));
  add(DefaultFace(FontRole::Ui));
  for (const FontSource& entry : GlyphFallbackFaces()) add(&entry);
  return out;
}

}  // namespace drelk
