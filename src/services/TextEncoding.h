#pragma once
// File bytes <-> working text (UTF-8, LF only). Every conversion is exact: decoding either
// gives text that encodes back to the same bytes or fails with a message, and encoding either
// represents every character or fails. Stateless; safe on any thread.
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

struct EncodingEntry {
  std::string id;
  std::string label;
};

struct DecodedText {
  std::string text;
  std::string encoding = "utf-8";  // with "-bom" when the bytes began with a byte-order mark
  std::string eol = "lf";          // "lf", "crlf", "cr" or "mixed"
  std::string error;               // the other fields mean something only when this is empty
  bool assumed = false;            // nothing requested, no mark, not UTF-8: a legacy code page was guessed
  bool ascii_only = false;         // plain UTF-8 without a mark and every byte below 0x80
};

// The encodings a user may choose, with the system ANSI code page marked or appended.
std::vector<EncodingEntry> ListEncodings();

// "cp" + the system ANSI code page, or "utf-8" when that is UTF-8.
std::string SystemAnsiEncodingId();

// Ids are lowercase and compared byte for byte.
bool IsKnownEncoding(std::string_view id);

// `id` without a trailing "-bom" (only for ids longer than 4 characters).
std::string StripBomSuffix(std::string_view id);

bool IsLineEndingName(std::string_view name);

// "utf-32le", "utf-32be", "utf-8", "utf-16le", "utf-16be", or empty when there is no mark.
std::string DetectBom(std::string_view bytes);
bool HasUnicodeBom(std::string_view bytes);

// The byte-order mark of a Unicode id without suffix; empty for every other id.
std::string BomBytes(std::string_view id);

// CR LF and lone CR become LF. When `eol` is given it receives the line-ending name found.
std::string NormalizeLineEndings(std::string_view text, std::string* eol = nullptr);

// An empty `requested` recognises the encoding (mark, strict UTF-8, system ANSI, ISO-8859-1).
DecodedText DecodeText(std::string_view bytes, std::string_view requested = {});

// On failure returns false with `error` set and `bytes` empty, so no partial encoding is ever written.
bool EncodeText(std::string_view text, std::string_view id, std::string_view eol, std::string& bytes,
                std::string& error);

}  // namespace drelk
