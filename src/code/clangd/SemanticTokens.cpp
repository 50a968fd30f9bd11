/*
 * Resolves relative token positions to absolute ones and walks the text to turn UTF-16 columns
 * into byte offsets. DecodeSemanticTokens indexes the line starts once, then lets AdvanceUtf16
 * find the beginning and the end of each token within its line. SemanticTokenKind decides last
 * whether a span is kept. One bad token throws and discards the whole result, so a caller never
 * gets a partial list.
 */
#include "code/clangd/SemanticTokens.h"

#include "code/clangd/LspFraming.h"

namespace drelk {

int32_t SemanticTokenKind(std::string_view name) {
  if (name == "type" || name == "enum" || name == "class" || name == "struct" || name == "interface") return kTokenType;
  if (name == "function" || name == "method") return kTokenFunction;
  if (name == "variable") return kTokenVariable;
  if (name == "parameter") return kTokenParameter;
  if (name == "property") return kTokenField;
  if (name == "macro") return kTokenMacro;
  if (name == "namespace") return kTokenNamespace;
  if (name == "enumMember") return kTokenEnumConstant;
  if (name == "typeParameter") return kTokenTemplateParam;
  return 0;
}

uint64_t AdvanceUtf16(std::string_view text, uint64_t position, uint64_t lineEnd, uint64_t units) {
  while (units > 0 && position < lineEnd) {
    const auto lead = static_cast<unsigned char>(text[position]);
    int length = 0;
    uint64_t worth = 1;
    if (lead < 0x80) length = 1;
    else if (lead >= 0xC0 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF7) length = 4, worth = 2;
    // Bounding by lineEnd instead of the text size stops a truncated sequence from swallowing the
    // line break.
    Check(length > 0 && position + length <= lineEnd, "invalid UTF-8 in semantic range");
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[position + k]);
      Check(next >= 0x80 && next <= 0xBF, "invalid UTF-8 continuation");
    }
    Check(units >= worth, "semantic range splits surrogate pair");
    units -= worth;
    position += length;
  }
  // The walk also stops at lineEnd, so units left over here mean the range ran past the line.
  Check(units == 0, "semantic range exceeds line");
  return position;
}

std::vector<TokenSpan> DecodeSemanticTokens(std::string_view text, const nlohmann::json& data,
                                            const std::vector<std::string>& legend) {
  Check(data.is_array() && data.size() % 5 == 0, "invalid semantic token array");
  std::vector<uint64_t> lineStarts = {0};
  for (uint64_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') lineStarts.push_back(i + 1);
  auto lineEnd = [&](uint64_t line) {
    const uint64_t start = lineStarts[line];
    uint64_t end = line + 1 < lineStarts.size() ? lineStarts[line + 1] - 1 : text.size();
    if (end > start && text[end - 1] == '\r') --end;
    return end;
  };
  std::vector<TokenSpan> spans;
  uint64_t previousLine = 0, previousStart = 0;
  bool cached = false;
  uint64_t cachedLine = 0, cachedStart = 0, cachedOffset = 0;
  for (std::size_t i = 0; i < data.size(); i += 5) {
    uint64_t v[5];
    for (int k = 0; k < 5; ++k) {
      const nlohmann::json& value = data[i + k];
      Check(value.is_number_integer() && (value.is_number_unsigned() || value.get<int64_t>() >= 0),
            "negative/noninteger semantic token");
      // In order: line delta, start delta, length, legend index and modifier bits. The modifiers
      // are range-checked but otherwise unused.
      v[k] = value.get<uint64_t>();
      Check(v[k] < 4294967296ULL, "semantic token overflow");
    }
    const uint64_t line = previousLine + v[0];
    Check(line < lineStarts.size() && v[3] < legend.size(), "semantic token outside document/legend");
    // The start delta is relative to the previous token only on the same line; after a line change
    // it counts from column 0.
    const uint64_t start = v[0] == 0 ? previousStart + v[1] : v[1];
    // Updated before empty tokens are skipped, because the next token's deltas are relative to
    // this one even when it yields no span.
    previousLine = line;
    previousStart = start;
    if (v[2] == 0) continue;
    const uint64_t end = lineEnd(line);
    // Continuing from the last walked token avoids rewalking the line for each one. With starts 4
    // and 9 on one line, the second walk covers 5 units from the cached offset.
    const uint64_t begin = cached && cachedLine == line && start >= cachedStart
                               ? AdvanceUtf16(text, cachedOffset, end, start - cachedStart)
                               : AdvanceUtf16(text, lineStarts[line], end, start);
    const uint64_t stop = AdvanceUtf16(text, begin, end, v[2]);
    // A token without a kind is dropped only now, after its range has been checked, and it still
    // feeds the cache.
    if (const int32_t kind = SemanticTokenKind(legend[v[3]]); kind != 0) spans.push_back({begin, stop, kind});
    cached = true;
    cachedLine = line, cachedStart = start, cachedOffset = begin;
  }
  return spans;
}

}  // namespace drelk
