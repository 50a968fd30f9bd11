#include "services/TextEncoding.h"

#include <charconv>
#include <stdexcept>

#include "platform/CodePages.h"
#include "platform/Utf8.h"

namespace drelk {
namespace {

struct CatalogueRow {
  const char* id;
  const char* label;
};

constexpr CatalogueRow kCatalogue[] = {
    {"utf-8", "UTF-8"},
    {"utf-8-bom", "UTF-8 with BOM"},
    {"utf-16le-bom", "UTF-16 LE with BOM"},
    {"utf-16be-bom", "UTF-16 BE with BOM"},
    {"utf-32le-bom", "UTF-32 LE with BOM"},
    {"utf-32be-bom", "UTF-32 BE with BOM"},
    {"cp1252", "Windows-1252"},
    {"cp949", "Korean (CP949)"},
    {"cp936", "Chinese (GBK / CP936)"},
    {"cp932", "Japanese (Shift JIS / CP932)"},
    {"cp950", "Chinese (Big5 / CP950)"},
    {"iso-8859-1", "ISO-8859-1"},
};

struct BomRow {
  const char* id;
  std::string_view bytes;
};

// UTF-32 LE comes before UTF-16 LE: its mark starts with the UTF-16 LE mark.
constexpr BomRow kBoms[] = {
    {"utf-32le", std::string_view("\xFF\xFE\x00\x00", 4)},
    {"utf-32be", std::string_view("\x00\x00\xFE\xFF", 4)},
    {"utf-8", std::string_view("\xEF\xBB\xBF", 3)},
    {"utf-16le", std::string_view("\xFF\xFE", 2)},
    {"utf-16be", std::string_view("\xFE\xFF", 2)},
};

constexpr const char* kInvalidCharacter = "Invalid Unicode character";

[[noreturn]] void Fail(const char* message) { throw std::runtime_error(message); }

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool IsUnicodeId(std::string_view id) { return id.size() > 3 && StartsWith(id, "utf-"); }

// Walks strict UTF-8, handing each code point to `onCodePoint`; raises the first fault found.
template <typename OnCodePoint>
void DecodeUtf8Strict(std::string_view bytes, OnCodePoint&& onCodePoint) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned lead = s[i];
    std::size_t continuations;
    char32_t cp, smallest;
    if (lead <= 0x7F) { continuations = 0; cp = lead; smallest = 0; }
    else if (lead >= 0xC2 && lead <= 0xDF) { continuations = 1; cp = lead & 0x1F; smallest = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { continuations = 2; cp = lead & 0x0F; smallest = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { continuations = 3; cp = lead & 0x07; smallest = 0x10000; }
    else Fail("Invalid UTF-8 byte sequence");
    if (n - i - 1 < continuations) Fail("Incomplete UTF-8 byte sequence");
    for (std::size_t k = 1; k <= continuations; ++k) {
      const unsigned c = s[i + k];
      if (c < 0x80 || c > 0xBF) Fail("Invalid UTF-8 continuation");
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp >= 0x110000 || cp < smallest || (cp >= 0xD800 && cp <= 0xDFFF)) Fail(kInvalidCharacter);
    onCodePoint(cp);
    i += continuations + 1;
  }
}

bool IsStrictUtf8(std::string_view bytes) { return platform::IsValidUtf8(bytes); }

void AppendUtf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) Fail(kInvalidCharacter);
  platform::AppendUtf8(out, cp);
}

char32_t ReadUnit(const unsigned char* p, std::size_t unit, bool littleEndian) {
  char32_t value = 0;
  for (std::size_t k = 0; k < unit; ++k) {
    const std::size_t at = littleEndian ? unit - 1 - k : k;
    value = (value << 8) | p[at];
  }
  return value;
}

void AppendUnit(std::string& out, char32_t value, std::size_t unit, bool littleEndian) {
  for (std::size_t k = 0; k < unit; ++k) {
    const std::size_t shift = 8 * (littleEndian ? k : unit - 1 - k);
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

std::string DecodeUnicode(std::string_view bytes, std::string_view id) {
  if (id == "utf-8") {
    DecodeUtf8Strict(bytes, [](char32_t) {});
    return std::string(bytes);
  }
  const std::size_t unit = StartsWith(id, "utf-32") ? 4 : 2;
  const bool littleEndian = EndsWith(id, "le");
  if (bytes.size() % unit != 0) Fail("Incomplete UTF-16/UTF-32 code unit");
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t count = bytes.size() / unit;
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  for (std::size_t i = 0; i < count; ++i) {
    char32_t value = ReadUnit(p + i * unit, unit, littleEndian);
    if (unit == 2 && value >= 0xD800 && value <= 0xDBFF) {
      if (i + 1 == count) Fail("Incomplete UTF-16 surrogate pair");
      const char32_t low = ReadUnit(p + (i + 1) * unit, unit, littleEndian);
      if (low < 0xDC00 || low > 0xDFFF) Fail("Invalid UTF-16 surrogate pair");
      value = 0x10000 + ((value - 0xD800) * 0x400) + (low - 0xDC00);
      ++i;
    }
    AppendUtf8(out, value);
  }
  return out;
}

enum class Direction { kDecode, kEncode };

uint32_t CodePageOf(std::string_view id) {
  if (id == "iso-8859-1") return platform::kCodePageLatin1;
  std::string_view digits = id.size() > 2 ? id.substr(2) : std::string_view();
  uint32_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;  // no such code page
  return number;
}

std::string ConvertCodePage(std::string_view bytes, std::string_view id, Direction direction) {
  if (bytes.empty()) return {};
  const uint32_t codePage = CodePageOf(id);
  std::string out;
  if (direction == Direction::kDecode) {
    const platform::CodePageStatus status = platform::CodePageToUtf8(codePage, bytes, out);
    if (status == platform::CodePageStatus::kOk) return out;
    if (status == platform::CodePageStatus::kInvalid) Fail("Bytes are invalid for the selected encoding");
    Fail("Cannot decode text");
  }
  // The working text is read as UTF-8 first, the way the conversion from 65001 would read it.
  if (!IsStrictUtf8(bytes)) Fail("Bytes are invalid for the selected encoding");
  const platform::CodePageStatus status = platform::Utf8ToCodePage(codePage, bytes, out);
  if (status == platform::CodePageStatus::kOk) return out;
  if (status == platform::CodePageStatus::kInvalid)
    Fail("Some characters cannot be represented in the selected encoding; use UTF-8");
  Fail("Cannot encode text without losing characters");
}

bool IsAsciiOnly(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::vector<EncodingEntry> ListEncodings() {
  const std::string systemId = SystemAnsiEncodingId();
  std::vector<EncodingEntry> list;
  bool marked = false;
  for (const auto& row : kCatalogue) {
    list.push_back({row.id, row.label});
    if (systemId == row.id) {
      list.back().label += " (system ANSI)";
      marked = true;
    }
  }
  if (!marked) list.push_back({systemId, "System ANSI (" + systemId + ")"});
  return list;
}

std::string SystemAnsiEncodingId() {
  const uint32_t codePage = platform::SystemAnsiCodePage();
  return codePage == platform::kCodePageUtf8 ? "utf-8" : "cp" + std::to_string(codePage);
}

bool IsKnownEncoding(std::string_view id) {
  const std::vector<EncodingEntry> list = ListEncodings();
  for (const auto& entry : list)
    if (entry.id == id) return true;
  if (!EndsWith(id, "-bom") && IsUnicodeId(id)) {
    for (const auto& entry : list)
      if (StripBomSuffix(entry.id) == id) return true;
  }
  if (id.size() >= 3 && id.size() <= 7 && StartsWith(id, "cp")) {
    uint32_t number = 0;
    for (char c : id.substr(2)) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    return number >= 1 && number <= 65535 && platform::IsValidCodePage(number);
  }
  return false;
}

std::string StripBomSuffix(std::string_view id) {
  if (id.size() > 4 && EndsWith(id, "-bom")) id.remove_suffix(4);
  return std::string(id);
}

bool IsLineEndingName(std::string_view name) {
  return name == "lf" || name == "crlf" || name == "cr" || name == "mixed";
}

std::string DetectBom(std::string_view bytes) {
  for (const auto& bom : kBoms)
    if (StartsWith(bytes, bom.bytes)) return bom.id;
  return {};
}

bool HasUnicodeBom(std::string_view bytes) { return !DetectBom(bytes).empty(); }

std::string BomBytes(std::string_view id) {
  for (const auto& bom : kBoms)
    if (id == bom.id) return std::string(bom.bytes);
  return {};
}

std::string NormalizeLineEndings(std::string_view text, std::string* eol) {
  std::string out;
  out.reserve(text.size());
  std::size_t crlf = 0, cr = 0, lf = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++crlf;
        ++i;
      } else {
        ++cr;
      }
      out += '\n';
    } else {
      if (c == '\n') ++lf;
      out += c;
    }
  }
  if (eol) {
    const int kinds = (crlf > 0) + (cr > 0) + (lf > 0);
    if (kinds >= 2) *eol = "mixed";
    else *eol = crlf > 0 ? "crlf" : cr > 0 ? "cr" : "lf";
  }
  return out;
}

DecodedText DecodeText(std::string_view bytes, std::string_view requested) {
  DecodedText result;
  try {
    if (!requested.empty() && !IsKnownEncoding(requested)) Fail("Unknown encoding");
    const std::string bom = DetectBom(bytes);
    std::string chosen = requested.empty() ? bom : StripBomSuffix(requested);
    std::string_view body = bytes;
    if (!bom.empty()) {
      if (chosen != bom) Fail("BOM conflicts with the selected encoding");
      body.remove_prefix(BomBytes(bom).size());
    }
    if (chosen.empty()) {
      if (IsStrictUtf8(body)) {
        chosen = "utf-8";
      } else {
        chosen = SystemAnsiEncodingId();
        if (chosen == "utf-8") chosen = "iso-8859-1";
        result.assumed = true;
      }
    }
    std::string text;
    if (IsUnicodeId(chosen)) {
      text = DecodeUnicode(body, chosen);
    } else {
      try {
        text = ConvertCodePage(body, chosen, Direction::kDecode);
      } catch (const std::runtime_error&) {
        if (!requested.empty()) throw;
        chosen = "iso-8859-1";
        text = ConvertCodePage(body, chosen, Direction::kDecode);
      }
      // Code pages with several byte forms of one character would silently rewrite the file.
      if (ConvertCodePage(text, chosen, Direction::kEncode) != body)
        Fail("Selected decoding cannot preserve these bytes exactly");
    }
    if (text.find('\0') != std::string::npos) Fail("File contains NUL characters; use the hex editor");
    result.encoding = bom.empty() ? chosen : chosen + "-bom";
    result.ascii_only = result.encoding == "utf-8" && IsAsciiOnly(text);
    result.text = NormalizeLineEndings(text, &result.eol);
  } catch (const std::exception& e) {
    result = DecodedText{};
    result.error = e.what();
  }
  return result;
}

bool EncodeText(std::string_view text, std::string_view id, std::string_view eol, std::string& bytes,
                std::string& error) {
  bytes.clear();
  error.clear();
  try {
    if (!IsKnownEncoding(id)) Fail("Unknown encoding");
    if (!IsLineEndingName(eol) || eol == "mixed")
      Fail("Choose LF, CRLF or CR before saving edits to a file with mixed line endings");
    if (text.find('\0') != std::string_view::npos) Fail("Text contains NUL characters");

    const std::string lfText = NormalizeLineEndings(text);
    std::string withEol;
    if (eol == "lf") {
      withEol = lfText;
    } else {
      const std::string_view lineBreak = eol == "crlf" ? "\r\n" : "\r";
      withEol.reserve(lfText.size() + lfText.size() / 16);
      for (char c : lfText) {
        if (c == '\n') withEol += lineBreak;
        else withEol += c;
      }
    }

    const std::string plain = StripBomSuffix(id);
    const bool codeUnits = plain != "utf-8" && plain.size() >= 4 && StartsWith(plain, "utf-");
    std::u32string codePoints;
    DecodeUtf8Strict(withEol, [&](char32_t cp) {
      if (codeUnits) codePoints += cp;
    });

    std::string out = id != plain ? BomBytes(plain) : std::string();
    if (plain == "utf-8") {
      out += withEol;
    } else if (codeUnits) {
      const bool wide = StartsWith(plain, "utf-32");
      const bool littleEndian = EndsWith(plain, "le");
      for (char32_t cp : codePoints) {
        if (wide) {
          AppendUnit(out, cp, 4, littleEndian);
        } else if (cp >= 0x10000) {
          AppendUnit(out, 0xD800 + ((cp - 0x10000) >> 10), 2, littleEndian);
          AppendUnit(out, 0xDC00 + (cp & 0x3FF), 2, littleEndian);
        } else {
          AppendUnit(out, cp, 2, littleEndian);
        }
      }
    } else {
      // The converted line breaks go into the code page too, so CR LF survives a legacy save.
      out = ConvertCodePage(withEol, plain, Direction::kEncode);
    }
    bytes = std::move(out);
    return true;
  } catch (const std::exception& e) {
    bytes.clear();
    error = e.what();
    return false;
  }
}

}  // namespace drelk
