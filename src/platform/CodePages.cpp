#include "platform/CodePages.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <iterator>

#include "platform/Utf8.h"

namespace drelk::platform {
namespace {

struct CodePageRow {
  uint32_t id;
  const char* iconvName;
  const char* localeCharset;  // another spelling a locale may report for the same set, or nullptr
};

// Windows code pages whose glibc converter has the same repertoire. Numbers glibc lacks under
// a "CP" name use the standard name of the same character set.
constexpr CodePageRow kRows[] = {
    {kCodePageUtf8, "UTF-8", nullptr},
    {kCodePageAscii, "ANSI_X3.4-1968", "ASCII"},
    {437, "IBM437", nullptr},
    {737, "CP737", nullptr},
    {775, "CP775", nullptr},
    {850, "IBM850", nullptr},
    {852, "IBM852", nullptr},
    {855, "IBM855", nullptr},
    {857, "IBM857", nullptr},
    {858, "IBM858", nullptr},
    {860, "IBM860", nullptr},
    {861, "IBM861", nullptr},
    {862, "IBM862", nullptr},
    {863, "IBM863", nullptr},
    {864, "IBM864", nullptr},
    {865, "IBM865", nullptr},
    {866, "IBM866", nullptr},
    {869, "IBM869", nullptr},
    {874, "WINDOWS-874", "TIS-620"},
    {932, "CP932", "SHIFT_JIS"},
    {936, "CP936", "GBK"},
    {949, "CP949", nullptr},
    {950, "CP950", "BIG5"},
    {1250, "CP1250", nullptr},
    {1251, "CP1251", nullptr},
    {1252, "CP1252", nullptr},
    {1253, "CP1253", nullptr},
    {1254, "CP1254", nullptr},
    {1255, "CP1255", nullptr},
    {1256, "CP1256", nullptr},
    {1257, "CP1257", nullptr},
    {1258, "CP1258", nullptr},
    {1361, "JOHAB", nullptr},
    {10000, "MACINTOSH", nullptr},
    {20866, "KOI8-R", nullptr},
    {20932, "EUC-JP", nullptr},
    {20936, "EUC-CN", "GB2312"},
    {21866, "KOI8-U", nullptr},
    {kCodePageLatin1, "ISO-8859-1", nullptr},
    {28592, "ISO-8859-2", nullptr},
    {28593, "ISO-8859-3", nullptr},
    {28594, "ISO-8859-4", nullptr},
    {28595, "ISO-8859-5", nullptr},
    {28596, "ISO-8859-6", nullptr},
    {28597, "ISO-8859-7", nullptr},
    {28598, "ISO-8859-8", nullptr},
    {28599, "ISO-8859-9", nullptr},
    {28603, "ISO-8859-13", nullptr},
    {28605, "ISO-8859-15", nullptr},
    {51949, "EUC-KR", nullptr},
    {54936, "GB18030", nullptr},
};
constexpr std::size_t kRowCount = std::size(kRows);

// Per row: 0 not yet probed, 1 usable, 2 missing from this system's iconv.
std::atomic<int> g_available[kRowCount];
std::atomic<uint32_t> g_forcedAnsi{0};

const CodePageRow* FindRow(uint32_t codePage) {
  for (const auto& row : kRows)
    if (row.id == codePage) return &row;
  return nullptr;
}

// Character-set names compare without case and punctuation ("UTF-8" is "utf8").
std::string CharsetKey(std::string_view name) {
  std::string key;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) key += static_cast<char>(std::toupper(u));
  }
  return key;
}

bool CanOpen(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// newlocale reads the same variables as setlocale(LC_CTYPE, "") without changing the
// process-wide locale that other threads and libraries rely on.
uint32_t LocaleCodePage() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return kCodePageAscii;  // setlocale would keep "C"
  uint32_t codePage = CodePageForCharset(nl_langinfo_l(CODESET, loc));
  freelocale(loc);
  return codePage != 0 ? codePage : kCodePageAscii;
}

CodePageStatus Convert(const char* to, const char* from, std::string_view input, std::string& out) {
  out.clear();
  if (input.empty()) return CodePageStatus::kOk;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return CodePageStatus::kUnavailable;
  std::string buffer(input.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  size_t used = 0;
  CodePageStatus status = CodePageStatus::kOk;
  bool flushing = false;
  for (;;) {
    char* outPtr = buffer.data() + used;
    size_t outLeft = buffer.size() - used;
    size_t r = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft) : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    int err = errno;
    used = buffer.size() - outLeft;
    if (r == static_cast<size_t>(-1)) {
      if (err == E2BIG) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      status = CodePageStatus::kInvalid;  // EILSEQ, or EINVAL for a sequence cut off at the end
      break;
    }
    // A positive count is the number of characters converted in a non-reversible way.
    if (r > 0) {
      status = CodePageStatus::kInvalid;
      break;
    }
    if (flushing) break;
    flushing = true;  // stateful targets write their closing shift sequence here
  }
  iconv_close(cd);
  if (status == CodePageStatus::kOk) {
    buffer.resize(used);
    out = std::move(buffer);
  }
  return status;
}

// UTF-8 "to" UTF-8 is a strict check: glibc's decoder lets values above U+10FFFF through.
CodePageStatus Utf8Copy(std::string_view input, std::string& out) {
  out.clear();
  if (!IsValidUtf8(input)) return CodePageStatus::kInvalid;
  out.assign(input);
  return CodePageStatus::kOk;
}

}  // namespace

const char* CodePageIconvName(uint32_t codePage) {
  const CodePageRow* row = FindRow(codePage);
  return row ? row->iconvName : nullptr;
}

bool IsValidCodePage(uint32_t codePage) {
  const CodePageRow* row = FindRow(codePage);
  if (!row) return false;
  std::atomic<int>& known = g_available[row - kRows];
  int state = known.load();
  if (state == 0) {
    state = CanOpen("UTF-8", row->iconvName) && CanOpen(row->iconvName, "UTF-8") ? 1 : 2;
    known.store(state);
  }
  return state == 1;
}

uint32_t SystemAnsiCodePage() {
  if (uint32_t forced = g_forcedAnsi.load()) return forced;
  static const uint32_t fromLocale = LocaleCodePage();
  return fromLocale;
}

void SetSystemAnsiCodePageForTesting(uint32_t codePage) { g_forcedAnsi.store(codePage); }

uint32_t CodePageForCharset(std::string_view charset) {
  const std::string key = CharsetKey(charset);
  if (key.empty()) return 0;
  for (const auto& row : kRows) {
    if (CharsetKey(row.iconvName) == key) return row.id;
    if (row.localeCharset && CharsetKey(row.localeCharset) == key) return row.id;
  }
  return 0;
}

CodePageStatus CodePageToUtf8(uint32_t codePage, std::string_view bytes, std::string& out) {
  out.clear();
  if (codePage == kCodePageUtf8) return Utf8Copy(bytes, out);
  if (!IsValidCodePage(codePage)) return CodePageStatus::kUnavailable;
  return Convert("UTF-8", CodePageIconvName(codePage), bytes, out);
}

CodePageStatus Utf8ToCodePage(uint32_t codePage, std::string_view utf8, std::string& out) {
  out.clear();
  if (codePage == kCodePageUtf8) return Utf8Copy(utf8, out);
  if (!IsValidCodePage(codePage)) return CodePageStatus::kUnavailable;
  if (!IsValidUtf8(utf8)) return CodePageStatus::kInvalid;  // see Utf8Copy
  CodePageStatus status = Convert(CodePageIconvName(codePage), "UTF-8", utf8, out);
  if (status != CodePageStatus::kOk) return status;
  // glibc keeps some one-way mappings without counting them as irreversible (CP932 writes
  // U+301C as 81 60, which reads back as U+FF5E): only bytes that read back as the same text count.
  std::string back;
  if (Convert("UTF-8", CodePageIconvName(codePage), out, back) != CodePageStatus::kOk || back != utf8) {
    out.clear();
    return CodePageStatus::kInvalid;
  }
  return CodePageStatus::kOk;
}

}  // namespace drelk::platform
