/*
 * Answers font questions through fontconfig: which faces are installed, which face suits a family,
 * and which face can draw a character. Each lookup asks Config() for the configuration, so a call
 * to UseOnlyFontFolders changes the results of later lookups. Lookups that choose a face build a
 * pattern, apply the substitution rules, let fontconfig match or sort, and then check the
 * candidate, because fontconfig offers its nearest font even when that does not meet the request.
 * Listing functions turn each pattern into plain data that no longer depends on the font set it
 * came from.
 */
#include "platform/FontConfig.h"

#include <fontconfig/fontconfig.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace drelk::platform {
namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a null result from fontconfig can
// be stored and tested like any other.
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;

// Null means that the system's current configuration applies. Otherwise this owns the
// configuration built by UseOnlyFontFolders, and g_folders holds the list it was built from.
FcConfig* g_onlyFolders = nullptr;
std::vector<std::string> g_folders;

FcConfig* Config() { return g_onlyFolders ? g_onlyFolders : FcConfigGetCurrent(); }

// Folder names go into an XML text, where a bare "&" or "<" would break the parse. "A&B" becomes
// "A&amp;B".
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Family names as fontconfig compares them: ASCII case and blanks do not count.
bool SameFamily(const char* a, const char* b) {
  for (;;) {
    while (*a == ' ') ++a;
    while (*b == ' ') ++b;
    // Blanks are skipped before this test, so trailing ones do not matter either: "DejaVu Sans "
    // equals "dejavusans". The names are equal only if both end here.
    if (!*a || !*b) return !*a && !*b;
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    ++a;
    ++b;
  }
}

bool HasFamily(FcPattern* font, const char* family) {
  FcChar8* value = nullptr;
  // A font can carry several family names, such as localized ones. The loop ends when fontconfig
  // has no value at index i.
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &value) == FcResultMatch; ++i)
    if (SameFamily(reinterpret_cast<const char*>(value), family)) return true;
  return false;
}

bool IsOutline(FcPattern* font) {
  FcBool outline = FcFalse;
  // A font without the property counts as not outline.
  return FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && outline;
}

FontFace FaceOf(FcPattern* font) {
  FontFace face;
  FcChar8* file = nullptr;
  // An empty path is how the lookups report that there is no face.
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return face;
  int index = 0;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  face.path = reinterpret_cast<const char*>(file);
  // The upper half of fontconfig's index numbers a named instance of a variable face.
  face.faceIndex = static_cast<uint32_t>(index) & 0xFFFFu;
  return face;
}

// A regular, upright, normal-width pattern for `family`, with the configuration's
// substitutions applied the way an application's request gets them.
Pattern RegularPattern(const char* family) {
  Pattern p(FcPatternCreate());
  // Fontconfig copies the string into the pattern, so the caller's buffer need not outlive this
  // call.
  if (family) FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(p.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(p.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddInteger(p.get(), FC_WIDTH, FC_WIDTH_NORMAL);
  return p;
}

void Substitute(FcPattern* p) {
  // The configuration's rules run first, and the defaults then fill in only what is still unset.
  // In the other order the rules would see default values as if they had been requested.
  FcConfigSubstitute(Config(), p, FcMatchPattern);
  FcDefaultSubstitute(p);
}

// fontconfig spells languages in lower case with "-" ("zh-tw").
std::string FontconfigLang(const std::string& tag) {
  std::string lang;
  // "zh_TW" becomes "zh-tw".
  for (char c : tag) lang += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lang;
}

// A property that may be a number or, on a variable face, a range; a range answers with
// `inRange` when it holds it, else with its bound nearest to it.
double NumberOrRange(FcPattern* font, const char* object, double fallback, double inRange) {
  // The value still belongs to the pattern, so it must not be destroyed here.
  FcValue value;
  if (FcPatternGet(font, object, 0, &value) != FcResultMatch) return fallback;
  switch (value.type) {
    case FcTypeInteger: return value.u.i;
    case FcTypeDouble: return value.u.d;
    case FcTypeRange: {
      double low = 0, high = 0;
      if (!FcRangeGetDouble(value.u.r, &low, &high)) return fallback;
      // For a range of 100 to 200, an inRange of 80 gives 100, 150 gives 150 and 210 gives 200.
      return inRange < low ? low : inRange > high ? high : inRange;
    }
    default: return fallback;
  }
}

// fontconfig's width numbers back to the OpenType width classes 1..9.
uint16_t WidthClass(double width) {
  // The order matters, since position i stands for class i + 1. A width of 80 lies 5 from
  // condensed (75) and 7 from semi-condensed (87), so it gives class 3.
  constexpr double kWidths[] = {FC_WIDTH_ULTRACONDENSED, FC_WIDTH_EXTRACONDENSED, FC_WIDTH_CONDENSED,
                                FC_WIDTH_SEMICONDENSED,  FC_WIDTH_NORMAL,         FC_WIDTH_SEMIEXPANDED,
                                FC_WIDTH_EXPANDED,       FC_WIDTH_EXTRAEXPANDED,  FC_WIDTH_ULTRAEXPANDED};
  uint16_t best = 5;
  double bestDistance = 1e9;
  for (uint16_t i = 0; i < 9; ++i)
    if (std::fabs(kWidths[i] - width) < bestDistance) {
      bestDistance = std::fabs(kWidths[i] - width);
      best = static_cast<uint16_t>(i + 1);
    }
  return best;
}

// The family a font tool shows first: the English name when the face has several.
std::string EnglishFamily(FcPattern* font) {
  FcChar8* value = nullptr;
  FcChar8* lang = nullptr;
  // Entry i of the language list describes entry i of the family list, so both are read with the
  // same index. Without an English entry the first family is used.
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &value) == FcResultMatch; ++i)
    if (FcPatternGetString(font, FC_FAMILYLANG, i, &lang) == FcResultMatch &&
        std::string(reinterpret_cast<const char*>(lang)) == "en")
      return reinterpret_cast<const char*>(value);
  if (FcPatternGetString(font, FC_FAMILY, 0, &value) == FcResultMatch) return reinterpret_cast<const char*>(value);
  return {};
}

// Appends the face a pattern describes; named instances of a variable face are skipped.
void AddListedFace(FcPattern* font, std::vector<ListedFace>& out) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return;
  int index = 0;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  // Index 2 is the third face of a collection and is kept; 0x10002 is a named instance of that
  // same face and is dropped, so a variable face is listed once.
  if ((static_cast<unsigned>(index) >> 16) != 0) return;
  ListedFace face;
  face.path = reinterpret_cast<const char*>(file);
  face.faceIndex = static_cast<uint32_t>(index);
  face.family = EnglishFamily(font);
  FcChar8* ps = nullptr;
  if (FcPatternGetString(font, FC_POSTSCRIPT_NAME, 0, &ps) == FcResultMatch && ps)
    face.postscriptName = reinterpret_cast<const char*>(ps);
  FcBool flag = FcFalse;
  face.scalable = FcPatternGetBool(font, FC_SCALABLE, 0, &flag) == FcResultMatch && flag;
  face.variable = FcPatternGetBool(font, FC_VARIABLE, 0, &flag) == FcResultMatch && flag;
  // A variable slant range that includes roman answers roman, so such a face is not listed as
  // italic.
  face.italic = NumberOrRange(font, FC_SLANT, FC_SLANT_ROMAN, FC_SLANT_ROMAN) > FC_SLANT_ROMAN;
  int spacing = FC_PROPORTIONAL;
  face.monospaced = FcPatternGetInteger(font, FC_SPACING, 0, &spacing) == FcResultMatch && spacing == FC_MONO;
  const double weight = NumberOrRange(font, FC_WEIGHT, FC_WEIGHT_REGULAR, FC_WEIGHT_REGULAR);
  // Fontconfig has its own weight scale: its regular 80 becomes 400 and its bold 200 becomes 700.
  face.weightClass = static_cast<uint16_t>(std::lround(FcWeightToOpenTypeDouble(weight)));
  face.widthClass = WidthClass(NumberOrRange(font, FC_WIDTH, FC_WIDTH_NORMAL, FC_WIDTH_NORMAL));
  FcCharSet* chars = nullptr;
  // The set found here belongs to the pattern. Wrap takes its own reference, so the characters
  // stay valid after the font set is destroyed.
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) == FcResultMatch) face.characters = CharacterSet::Wrap(chars);
  out.push_back(std::move(face));
}

}  // namespace

bool CharacterSet::Has(char32_t codePoint) const {
  // The casts are needed because fontconfig takes a non-const set even for a read. An object
  // without a set has no characters.
  return set_ && FcCharSetHasChar(static_cast<FcCharSet*>(const_cast<void*>(set_.get())), codePoint);
}

bool CharacterSet::SameMembers(const CharacterSet& other) const {
  if (!set_ || !other.set_) return !set_ && !other.set_;
  // Two objects often share one set, and equal pointers spare the full comparison.
  return set_ == other.set_ || FcCharSetEqual(static_cast<const FcCharSet*>(set_.get()), static_cast<const FcCharSet*>(other.set_.get()));
}

void CharacterSet::AppendIn(char32_t first, char32_t last, std::vector<uint32_t>& out) const {
  if (!set_ || first > last) return;
  auto* set = static_cast<FcCharSet*>(const_cast<void*>(set_.get()));
  FcChar32 map[FC_CHARSET_MAP_SIZE];
  FcChar32 next = 0;
  // Pages of 256 characters, each a bit map of 8 words; the first page at or below `first`.
  for (FcChar32 base = FcCharSetFirstPage(set, map, &next); base != FC_CHARSET_DONE;
       base = FcCharSetNextPage(set, map, &next)) {
    // Pages arrive in ascending order, so nothing after this one can fall inside the range.
    if (base > last) break;
    if (base + 255 < first) continue;
    for (unsigned word = 0; word < FC_CHARSET_MAP_SIZE; ++word)
      for (FcChar32 bits = map[word]; bits != 0; bits &= bits - 1) {
        // The lowest set bit gives the character, and bits &= bits - 1 then clears it, so the
        // output is ascending. Page 0x4E00, word 1, bit 3 gives 0x4E00 + 32 + 3 = 0x4E23.
        const FcChar32 cp = base + word * 32 + static_cast<FcChar32>(__builtin_ctz(bits));
        // The first and last pages may reach beyond the range, so each character is tested as
        // well.
        if (cp >= first && cp <= last) out.push_back(cp);
      }
  }
}

CharacterSet CharacterSet::Wrap(const void* fcCharSet) {
  CharacterSet out;
  if (!fcCharSet) return out;
  // FcCharSetCopy adds a reference instead of duplicating the data, and the deleter below gives
  // that reference back.
  FcCharSet* copy = FcCharSetCopy(static_cast<FcCharSet*>(const_cast<void*>(fcCharSet)));
  out.set_ = std::shared_ptr<const void>(copy, [](const void* p) { FcCharSetDestroy(static_cast<FcCharSet*>(const_cast<void*>(p))); });
  return out;
}

std::vector<ListedFace> ListedFaces() {
  std::vector<ListedFace> faces;
  // An empty pattern sets no condition, so the list covers every font in the configuration. The
  // object set names the properties AddListedFace reads; one left out here would look missing
  // there.
  Pattern any(FcPatternCreate());
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_FAMILYLANG, FC_POSTSCRIPT_NAME, FC_SCALABLE,
                                          FC_VARIABLE, FC_SLANT, FC_SPACING, FC_WEIGHT, FC_WIDTH, FC_CHARSET, nullptr);
  FontSet set(FcFontList(Config(), any.get(), objects));
  FcObjectSetDestroy(objects);
  if (!set) return faces;
  for (int i = 0; i < set->nfont; ++i) AddListedFace(set->fonts[i], faces);
  return faces;
}

std::vector<ListedFace> QueryFontFile(const std::string& path) {
  std::vector<ListedFace> faces;
  FontSet set(FcFontSetCreate());
  int count = 0;
  // The id -1 asks for everything in the file, named instances included, which AddListedFace then
  // drops. The file need not be installed, and an unreadable one gives an empty list.
  FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(path.c_str()), static_cast<unsigned>(-1), nullptr, &count, set.get());
  for (int i = 0; i < set->nfont; ++i) AddListedFace(set->fonts[i], faces);
  return faces;
}

void UseOnlyFontFolders(const std::vector<std::string>& folders) {
  // The system's rule files, none of its font folders, and a cache folder of the program's
  // own so that these folders' caches stay apart from the system's.
  std::string xml =
      "<?xml version=\"1.0\"?>\n<fontconfig>\n<include ignore_missing=\"yes\">conf.d</include>\n"
      "<cachedir prefix=\"xdg\">drelk/fontconfig</cachedir>\n";
  for (const auto& folder : folders) xml += "<dir>" + XmlEscaped(folder) + "</dir>\n";
  xml += "</fontconfig>\n";
  FcConfig* config = FcConfigCreate();
  FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse);
  // Parsing only records the folders; this step scans them for fonts.
  FcConfigBuildFonts(config);
  // The old configuration is destroyed only after its replacement is built. Pointers obtained from
  // Config() before this call must not be used afterwards.
  if (g_onlyFolders) FcConfigDestroy(g_onlyFolders);
  g_onlyFolders = config;
  g_folders = folders;
}

const std::vector<std::string>& OnlyFontFolders() { return g_folders; }

std::vector<std::string> InstalledFontFiles() {
  std::vector<std::string> files;
  Pattern any(FcPatternCreate());
  // Only the file name is requested, and fontconfig merges equal results, so a collection with
  // several faces appears once.
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FontSet set(FcFontList(Config(), any.get(), objects));
  FcObjectSetDestroy(objects);
  if (!set) return files;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file)
      files.emplace_back(reinterpret_cast<const char*>(file));
  }
  return files;
}

FontFace SystemFaceForFamily(const std::string& family, bool fixedPitch) {
  Pattern p = RegularPattern(family.c_str());
  if (fixedPitch) FcPatternAddInteger(p.get(), FC_SPACING, FC_MONO);
  Substitute(p.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(Config(), p.get(), &result));
  if (!match || !IsOutline(match.get())) return {};
  // Spacing in the request is only a preference, so a proportional font may still win the match.
  // It is refused here instead of being returned as fixed pitch.
  if (fixedPitch) {
    int spacing = FC_PROPORTIONAL;
    if (FcPatternGetInteger(match.get(), FC_SPACING, 0, &spacing) != FcResultMatch || spacing != FC_MONO) return {};
  }
  return FaceOf(match.get());
}

FontFace InstalledFamilyFace(const std::string& family) {
  if (family.empty()) return {};
  Pattern p = RegularPattern(family.c_str());
  Substitute(p.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(Config(), p.get(), &result));
  // The match may be a substitute, for example Liberation Sans for Arial. Only a face that carries
  // the requested name counts as installed.
  if (!match || !HasFamily(match.get(), family.c_str())) return {};
  return FaceOf(match.get());
}

FontFace FallbackFaceForCharacter(char32_t codePoint, const std::string& lang) {
  Pattern p = RegularPattern("sans-serif");
  if (!lang.empty()) FcPatternAddString(p.get(), FC_LANG, reinterpret_cast<const FcChar8*>(FontconfigLang(lang).c_str()));
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, codePoint);
  FcPatternAddCharSet(p.get(), FC_CHARSET, wanted);
  // The pattern holds its own reference to the set, so this one can be dropped.
  FcCharSetDestroy(wanted);
  Substitute(p.get());
  FcResult result = FcResultNoMatch;
  // FcFalse keeps the list untrimmed. Trimming would drop fonts that add no characters beyond
  // those before them, and the only outline face for this character could be among them.
  FontSet sorted(FcFontSort(Config(), p.get(), FcFalse, nullptr, &result));
  if (!sorted) return {};
  for (int i = 0; i < sorted->nfont; ++i) {
    FcPattern* font = sorted->fonts[i];
    FcCharSet* chars = nullptr;
    // The wanted character only influences the order of the list, so each font's real coverage is
    // checked.
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, codePoint))
      continue;
    if (IsOutline(font)) return FaceOf(font);
  }
  return {};
}

FontFace FirstOutlineFaceOfGeneric(const std::string& generic) {
  Pattern p = RegularPattern(generic.c_str());
  FcConfigSubstitute(Config(), p.get(), FcMatchPattern);
  // A face belongs to the generic when the rules name its family in front of the generic
  // name (what follows, such as the catch-all sans-serif, does not belong to it) or when it
  // supports a language the rules give the generic (emoji is the language "und-zsye").
  std::vector<std::string> members, langs;
  FcChar8* value = nullptr;
  for (int i = 0; FcPatternGetString(p.get(), FC_FAMILY, i, &value) == FcResultMatch; ++i) {
    const char* name = reinterpret_cast<const char*>(value);
    members.emplace_back(name);
    // The generic's own name is included before the loop stops. If the rules turn "monospace" into
    // "DejaVu Sans Mono", "monospace", "sans-serif", the members are the first two.
    if (SameFamily(name, generic.c_str())) break;
  }
  for (int i = 0; FcPatternGetString(p.get(), FC_LANG, i, &value) == FcResultMatch; ++i)
    langs.emplace_back(reinterpret_cast<const char*>(value));
  // This must come after the languages are read, because the defaults add the user's own language,
  // and then nearly any font supporting it would pass as a member.
  FcDefaultSubstitute(p.get());
  FcResult result = FcResultNoMatch;
  FontSet sorted(FcFontSort(Config(), p.get(), FcFalse, nullptr, &result));
  if (!sorted) return {};
  for (int i = 0; i < sorted->nfont; ++i) {
    FcPattern* font = sorted->fonts[i];
    bool member = false;
    for (const auto& name : members) member = member || HasFamily(font, name.c_str());
    FcLangSet* supported = nullptr;
    // Languages are consulted only when no family name matched. A font that differs just in
    // territory still counts as supporting the language.
    if (!member && FcPatternGetLangSet(font, FC_LANG, 0, &supported) == FcResultMatch)
      for (const auto& lang : langs)
        member = member || FcLangSetHasLang(supported, reinterpret_cast<const FcChar8*>(lang.c_str())) != FcLangDifferentLang;
    // The list is sorted by closeness to the regular, upright request, so the first member with
    // outlines is the best one.
    if (member && IsOutline(font)) return FaceOf(font);
  }
  return {};
}

}  // namespace drelk::platform
