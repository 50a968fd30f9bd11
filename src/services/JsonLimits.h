#pragma once
// One nesting limit for every JSON document that enters the program from outside (settings
// files, texts and tables from plug-ins). Copying, merging, writing and converting a JSON
// value recurse once per level, so anything deeper would let a file or a script exhaust the
// stack; the limit is checked without recursion before any of that runs.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace drelk {

constexpr std::size_t kMaxJsonDepth = 512;

// "too deeply nested (more than 512 levels)"
std::string TooDeeplyNestedText();

// Levels of a value: a scalar 0, an empty array or object 1, [[1]] 2.
std::size_t JsonDepth(const nlohmann::json& value);

// Offset of the first bracket of `text` that opens level kMaxJsonDepth + 1 (brackets inside
// strings do not count), or npos.
std::size_t JsonTextTooDeepAt(std::string_view text);

// "line L, column C" (both from 1) of the byte at `offset`.
std::string JsonLineColumn(std::string_view text, std::size_t offset);

// Strict parse of JSON text that is refused, before the parser runs, when it nests deeper
// than the limit: false with "line L, column C: too deeply nested (...)". Other failures
// give false with the parser's own message.
bool ParseJsonWithinLimit(std::string_view text, nlohmann::json& value, std::string& error);

}  // namespace drelk
