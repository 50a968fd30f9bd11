/*
 * Answers one query by direct index and the other by a linear scan, both over constant tables.
 * Chained, they lead from a class number to a palette index: 9 gives "variable", which gives 23.
 */
#include "ui/diff/TokenClassNames.h"

#include <array>
#include <utility>

namespace drelk {
namespace {

// The position is the class number, so reordering entries renames classes. Each name here also has
// an entry in kTokenClasses.
constexpr std::array<std::string_view, 17> kSemanticClassNames = {
    "identifier", "keyword",  "number",   "string",    "comment",   "preprocessor",  "punctuation",
    "type",       "function", "variable", "parameter", "field",     "macro",         "macro_parameter",
    "namespace",  "enum_constant", "template_param"};

// Indices are stored, not implied by position: they have gaps, and names such as "keyword" and
// "control" share one.
constexpr std::array<std::pair<std::string_view, int32_t>, 26> kTokenClasses = {{
    {"default", 0},        {"keyword", 1},           {"control", 1},        {"number", 2},
    {"constant", 2},       {"string", 3},            {"char", 4},           {"punctuation", 5},
    {"operator", 5},       {"preprocessor", 6},      {"identifier", 7},     {"known_identifier", 8},
    {"preproc_identifier", 9}, {"comment", 10},      {"multi_line_comment", 11}, {"line_number", 17},
    {"type", 21},          {"function", 22},         {"variable", 23},      {"parameter", 24},
    {"field", 25},         {"macro", 29},            {"macro_parameter", 30}, {"namespace", 31},
    {"enum_constant", 32}, {"template_param", 33},
}};

}  // namespace

std::string_view SemanticClassName(int32_t semantic_class) {
  if (semantic_class < 0 || semantic_class >= static_cast<int32_t>(kSemanticClassNames.size())) return {};
  return kSemanticClassNames[static_cast<std::size_t>(semantic_class)];
}

bool TokenClass(std::string_view name, int32_t& index) {
  for (const auto& [known, value] : kTokenClasses) {
    if (known == name) {
      index = value;
      return true;
    }
  }
  return false;
}

}  // namespace drelk
