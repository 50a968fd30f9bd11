#pragma once
// The record that describes one tool call's arguments to the host without any of their values.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace parley {

// Argument members described one by one; the rest are only counted.
inline constexpr std::size_t kMaxDiagnosticFields = 32;
inline constexpr std::size_t kMaxShownNameBytes = 64;
inline constexpr const char* kRedactedFieldName = "<redacted-field-name>";

// raw_arguments: the call's "function"."arguments" as sent (null when absent); arguments: the
// parsed value (null when not parsed); schema: the tool's "parameters" (null when the tool is
// not in the catalogue); native: the reply carried structured tool calls rather than markup.
// Returns the record as compact JSON text. A property schema that is not an object, or a
// required entry that is not a text, throws the JSON library's exception.
std::string BuildToolCallDiagnostic(const nlohmann::json& raw_arguments, const nlohmann::json& arguments,
                                    const nlohmann::json& schema, std::int32_t model_turn, bool native,
                                    bool accepted);

}  // namespace parley
