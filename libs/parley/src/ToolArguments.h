#pragma once
// The check of a tool call's arguments against the schema its tool was announced with, and the
// admission step around it that gives the reason a call is refused.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace parley {

// Deepest value below the arguments object that is still looked at.
inline constexpr std::uint32_t kMaxArgumentDepth = 8;

inline constexpr const char* kInvalidToolJson = "Invalid tool JSON; provide an object matching the supplied schema";
inline constexpr const char* kUnsupportedTool = "Unsupported tool; use one of the supplied tools";
inline constexpr const char* kArgumentsNotObject = "Tool arguments must be an object";

// Returns when `value` conforms to the schema subset (type, items, properties,
// additionalProperties, required, enum, minLength, maxLength, minimum, maximum); throws
// parley::Error at the first violation. A schema of the wrong shape surfaces as the JSON
// library's own exception, which is left to the caller.
void ValidateToolArguments(const nlohmann::json& schema, const nlohmann::json& value, std::uint32_t depth);

// The "parameters" of the catalogue tool of that name; null when the catalogue has none.
nlohmann::json FindToolSchema(const nlohmann::json& catalogue, const std::string& name);
// The "function" object of the catalogue's tool of that name, or null.
const nlohmann::json* FindCatalogueFunction(const nlohmann::json& catalogue, const std::string& name);

struct ToolAdmission {
  std::string reason;            // empty: the call is admitted
  nlohmann::json raw_arguments;  // the call's "function"."arguments" as sent; null when absent
  nlohmann::json arguments;      // the parsed arguments; null when they were not parsed
};

// Admits one provider tool call (an object with a "function" member) against the schema found
// for its name (null when the tool is not in the catalogue).
ToolAdmission AdmitToolCall(const nlohmann::json& call, const nlohmann::json& schema);

}  // namespace parley
