#include "ui/fonts/FontCatalog.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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
constexpr Range kCoverageRanges[] = {
    {0x1100, 0x11FF},   {0x2000, 0x2BFF},   {0x2E80, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7FF},   {0xF900, 0xFAFF},   {0xFE10, 0xFFEF},   {0x16FE0, 0x16FFF},
    {0x1B000, 0x1B2FF}, {0x1F000, 0x1FAFF}, {0x20000, 0x323AF},
};

bool IsRegular(const InstalledFace& f) { return f.style == 0; }

// A family member of normal width and, for the upright and italic styles, normal weight:
// what a family name means when it is asked for by name.
bool IsNormalMember(const InstalledFace& f) {
  if (f.widthClass != 5) return false;
  return (f.style & 1) != 0 || (f.weightClass >= 350 && f.weightClass <= 550);
}

void ReadFacesOfFile(FT_Library library, const std::string& path, std::vector<InstalledFace>& out) {
  std::vector<unsigned char> bytes;
  if (!ReadFontFile(path, bytes)) return;
  uint32_t count = 1;
  for (uint32_t i = 0; i < std::min(count, kMaxFacesPerFile); ++i) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), static_cast<FT_Long>(i), &face) != 0)
      return;
    count = face->num_faces > 0 ? static_cast<uint32_t>(face->num_faces) : 1;
    if (FT_IS_SCALABLE(face) && face->family_name && FT_Get_Char_Index(face, 0x41) != 0) {
      InstalledFace entry;
      entry.family = face->family_name;
      if (const char* ps = FT_Get_Postscript_Name(face)) entry.postscriptName = ps;
      entry.source = {path, i, 0};
      entry.fixedWidth = FT_IS_FIXED_WIDTH(face);
      entry.style = ((face->style_flags & FT_STYLE_FLAG_BOLD) ? 1 : 0) + ((face->style_flags & FT_STYLE_FLAG_ITALIC) ? 2 : 0);
      if (face->units_per_EM != 0)
        entry.lineHeightRatio = static_cast<float>(face->ascender - face->descender) / static_cast<float>(face->units_per_EM);
      if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
        entry.weightClass = os2->usWeightClass;
        entry.widthClass = os2->usWidthClass;
      }
      FT_UInt glyph = 0;
      for (FT_ULong cp = FT_Get_First_Char(face, &glyph); glyph != 0; cp = FT_Get_Next_Char(face, cp, &glyph))
        if (InCoverageRanges(static_cast<uint32_t>(cp))) entry.coverage.push_back(static_cast<uint32_t>(cp));
      out.push_back(std::move(entry));
    }
    FT_Done_Face(face);
  }
}

std::vector<InstalledFace> Scan() {
  std::vector<std::string> paths;
  for (auto& file : platform::InstalledFontFiles())
    if (HasFontFileExtension(file)) paths.push_back(std::move(file));
  for (FontRole role : {FontRole::Ui, FontRole::Mono}) {
    FontSource system = SystemFontForRole(role);
    if (!system.path.empty()) paths.push_back(system.path);
  }
  return ReadFontFaces(std::move(paths));
}

}  // namespace

void SetFontFolders(const std::vector<std::string>& folders) { platform::UseOnlyFontFolders(folders); }

std::string FontsFolder() {
  const auto& folders = platform::OnlyFontFolders();
  return folders.empty() ? std::string("/usr/share/fonts") : folders.front();
}

bool HasFontFileExtension(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

bool InCoverageRanges(uint32_t codePoint) {
  for (const Range& r : kCoverageRanges)
    if (codePoint >= r.first && codePoint <= r.last) return true;
  return false;
}

std::vector<InstalledFace> ReadFontFaces(std::vector<std::string> paths) {
  std::vector<InstalledFace> faces;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return faces;
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (const auto& path : paths) ReadFacesOfFile(library, path, faces);
  FT_Done_FreeType(library);
  return faces;
}

const std::vector<InstalledFace>& InstalledFaces() {
  static const std::vector<InstalledFace> faces = Scan();
  return faces;
}

std::string ResolveFontPath(const std::string& path) {
  return platform::NormalizePath(std::filesystem::path(path), std::filesystem::path(FontsFolder())).string();
}

bool FontFileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

FontSource SystemFontForRole(FontRole role) {
  platform::FontFace face = role == FontRole::Ui ? platform::SystemFaceForFamily("sans-serif", false)
                                                 : platform::SystemFaceForFamily("monospace", true);
  return {face.path, face.faceIndex, 0};
}

const InstalledFace* PickRoleDefault(const std::vector<InstalledFace>& faces, const FontSource& system, FontRole role) {
  const bool mono = role == FontRole::Mono;
  const std::string systemPath = system.path;
  const InstalledFace* sameFile = nullptr;
  const InstalledFace* preferred = nullptr;
  auto hasSans = [](const InstalledFace& f) { return f.family.find("Sans") != std::string::npos; };
  for (const InstalledFace& face : faces) {
    const std::string resolved = ResolveFontPath(face.source.path);
    if (!systemPath.empty() && resolved == systemPath && face.source.faceIndex == system.faceIndex &&
        (!mono || face.fixedWidth))
      return &face;
    if (!IsRegular(face) || (mono && !face.fixedWidth)) continue;
    if (!sameFile && !systemPath.empty() && resolved == systemPath) sameFile = &face;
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
    if (IsNormalMember(face)) return &face;
    if (!first) first = &face;
  }
  return first;
}

const FontSource* FindFamilyFace(const std::string& family, bool mono) {
  if (family.empty()) return nullptr;
  if (const InstalledFace* face = FindFamilyIn(InstalledFaces(), family, mono)) return &face->source;
  std::fprintf(stderr, "[fonts] family unavailable: %s; using fallback family\n", family.c_str());
  return nullptr;
}

std::vector<FontFamilyEntry> FamiliesOf(const std::vector<InstalledFace>& faces) {
  std::map<std::string, bool> families;
  for (const InstalledFace& face : faces) {
    if (!IsRegular(face)) continue;
    families[face.family] = families[face.family] || face.fixedWidth;
  }
  std::vector<FontFamilyEntry> out;
  for (const auto& [family, mono] : families) out.push_back({family, mono});
  return out;
}

std::vector<FontFamilyEntry> ListFontFamilies() { return FamiliesOf(InstalledFaces()); }

std::vector<FontSource> TextFontCandidates(const std::string& family) {
  std::vector<FontSource> out;
  auto add = [&out](const FontSource* source) {
    if (!source || source->path.empty()) return;
    std::string resolved = ResolveFontPath(source->path);
    if (FontFileExists(resolved)) out.push_back({resolved, source->faceIndex, 0});
  };
  add(FindFamilyFace(family, false));
  add(DefaultFace(FontRole::Ui));
  for (const FontSource& entry : GlyphFallbackFaces()) add(&entry);
  return out;
}

}  // namespace drelk
