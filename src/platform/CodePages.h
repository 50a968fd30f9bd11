#pragma once
// Windows code-page numbers on top of iconv: which numbers exist here, the "system ANSI" code
// page of the current locale, and strict conversion to and from UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

namespace drelk::platform {

constexpr uint32_t kCodePageUtf8 = 65001;
constexpr uint32_t kCodePageAscii = 20127;
constexpr uint32_t kCodePageLatin1 = 28591;

// The iconv name of a code page, or nullptr when the number has no row in our table.
const char* CodePageIconvName(uint32_t codePage);

// True when the code page has a row and this system's iconv can convert it both ways.
bool IsValidCodePage(uint32_t codePage);

// The code page of the user's locale (LC_ALL / LC_CTYPE / LANG): UTF-8 gives 65001, the C
// locale 20127; a character set without a row also gives 20127.
uint32_t SystemAnsiCodePage();

// Tests force a legacy system code page; 0 goes back to the locale's.
void SetSystemAnsiCodePageForTesting(uint32_t codePage);

// The code page whose row names this character set (as nl_langinfo(CODESET) spells it), 0 when none.
uint32_t CodePageForCharset(std::string_view charset);

enum class CodePageStatus {
  kOk,
  kInvalid,      // a byte or character has no exact counterpart in the target
  kUnavailable,  // no row, or iconv cannot open the conversion
};

// Exact conversions: nothing is transliterated, skipped or replaced, and `out` is empty
// unless the result is kOk. Each call opens its own conversion descriptor, so any thread may call.
CodePageStatus CodePageToUtf8(uint32_t codePage, std::string_view bytes, std::string& out);
CodePageStatus Utf8ToCodePage(uint32_t codePage, std::string_view utf8, std::string& out);

}  // namespace drelk::platform
