#pragma once
// The process-wide UI language tag and the host's built-in strings (English and Chinese).
// Main thread only: the tag is not guarded.
#include <string>

namespace drelk {

// Normalises `tag` (POSIX or BCP 47 spelling, any case) and makes it the UI language.
void SetUiLanguage(const std::string& tag);
// "en-US" until the first SetUiLanguage.
const std::string& CurrentUiLanguage();
// The user's UI language as a locale name ("de-DE"), taken from the first non-empty of
// LC_ALL, LC_MESSAGES and LANG; "en-US" when none names a language.
std::string SystemUiLanguage();
// The built-in text for `key` in the current language (English where the language has no
// table). A key no table knows is returned as is: the very pointer passed in.
const char* Translate(const char* key);

// The normalisation SetUiLanguage applies, without storing the result.
std::string NormalizeUiLanguage(const std::string& tag);

}  // namespace drelk
