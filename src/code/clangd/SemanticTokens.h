#pragma once
// clangd's semantic tokens (five relative numbers per token, UTF-16 columns, types by legend
// index) as byte spans with token kinds, every number and every walked UTF-8 sequence
// checked so no span can leave its line. Pure functions; failures throw through Check.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "code/Lexer.h"

namespace drelk {

std::vector<TokenSpan> DecodeSemanticTokens(std::string_view text, const nlohmann::json& data,
                                            const std::vector<std::string>& legend);
uint64_t AdvanceUtf16(std::string_view text, uint64_t position, uint64_t lineEnd, uint64_t units);
// The kind a token type is coloured as; 0 for a type that is not coloured.
int32_t SemanticTokenKind(std::string_view name);

}  // namespace drelk
