#pragma once
// The system font collection of this platform: fontconfig lists the installed font files,
// says which face the system picks for a family, and which face it falls back to for a
// character in a language. Faces are read by the caller (FreeType); this layer only answers
// with file paths and face numbers. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

namespace drelk::platform {

// One face of a font file; an empty path means none was found.
struct FontFace {
  std::string path;
  uint32_t faceIndex = 0;  // the face number inside the file (named instances stripped)
};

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
