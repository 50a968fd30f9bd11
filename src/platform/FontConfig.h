#pragma once
// The system font collection of this platform: fontconfig lists the installed font files,
// says which face the system picks for a family, and which face it falls back to for a
// character in a language. Faces are read by the caller (FreeType); this layer only answers
// with file paths and face numbers, and describes the faces from its own cache so that no
// font file has to be opened to know what it holds. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace drelk::platform {

// One face of a font file; an empty path means none was found.
struct FontFace {
  std::string path;
  uint32_t faceIndex = 0;  // the face number inside the file (named instances stripped)
};

// The characters a face maps, as fontconfig records them; shared, never changed. An empty
// set (default) maps nothing.
class CharacterSet {
 public:
  CharacterSet() = default;
  bool Has(char32_t codePoint) const;
  bool Empty() const { return !set_; }
  bool SameMembers(const CharacterSet& other) const;
  // Appends every member from `first` to `last` inclusive to `out`, in ascending order.
  void AppendIn(char32_t first, char32_t last, std::vector<uint32_t>& out) const;
  // Wraps a fontconfig set (an FcCharSet*), taking a reference of its own.
  static CharacterSet Wrap(const void* fcCharSet);

 private:
  std::shared_ptr<const void> set_;
};

// One face of a font file as fontconfig describes it.
struct ListedFace {
  std::string path;
  uint32_t faceIndex = 0;  // the face number inside the file
  std::string family;      // the English (else first) family name fontconfig lists first
  std::string postscriptName;
  bool scalable = false;
  bool italic = false;      // italic or oblique
  bool monospaced = false;  // every advance is the same (not dual-width)
  bool variable = false;    // the face has variation axes
  uint16_t weightClass = 400;  // on the OpenType scale (100..900)
  uint16_t widthClass = 5;     // on the OpenType scale (1..9)
  CharacterSet characters;
};

// Every face fontconfig knows, from its cache (no font file is read), in its order. Named
// instances of variable faces are left out: the face itself stands for them.
std::vector<ListedFace> ListedFaces();

// The faces of one file, read from the file itself as fontconfig would cache them; none when
// it is not a font file fontconfig can read.
std::vector<ListedFace> QueryFontFile(const std::string& path);

// From now on every query sees only the fonts found (recursively) in `folders`, while the
// system's matching rules (generic families, language preferences) still apply. The font
// folder seam: tests use it to work with a few fixture fonts. Replaces any earlier choice.
void UseOnlyFontFolders(const std::vector<std::string>& folders);

// The folders given to UseOnlyFontFolders; empty when the system's set-up is in use.
const std::vector<std::string>& OnlyFontFolders();

// The file of every face fontconfig knows, in its order (a collection appears once per face).
std::vector<std::string> InstalledFontFiles();

// The regular outline face the system uses for `family`, a generic name ("sans-serif",
// "monospace") or a real one; with `fixedPitch` only a monospaced face is accepted.
FontFace SystemFaceForFamily(const std::string& family, bool fixedPitch);

// The regular face of an installed family with exactly this name (compared as fontconfig
// compares family names, ignoring case and blanks); none when no installed face has it.
FontFace InstalledFamilyFace(const std::string& family);

// The outline face the system prefers for drawing `codePoint` in text of language `lang`
// (a tag such as "ja-JP"), starting from the generic sans-serif family.
FontFace FallbackFaceForCharacter(char32_t codePoint, const std::string& lang);

// The first outline face among the system's choices for the generic family `generic`
// ("emoji"): bitmap-only faces are passed over. None when no outline face belongs to it.
FontFace FirstOutlineFaceOfGeneric(const std::string& generic);

}  // namespace drelk::platform
