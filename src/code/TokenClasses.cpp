/*
 * Maps a token-class name to its palette index through one constant table. Several names share an
 * index, so an index cannot be turned back into one name.
 */
#include "code/TokenClasses.h"

#include <string>
#include <unordered_map>

namespace drelk {

// The keys are views of string literals, so they stay valid for the whole run.
std::optional<int32_t> LookupTokenClass(std::string_view name) {
  // Built once, thread-safely, on first use.
  static const std::unordered_map<std::string_view, int32_t> kClasses = {
      {"default", 0},         {"keyword", 1},          {"control", 1},
      {"number", 2},          {"constant", 2},         {"string", 3},
      {"char", 4},            {"punctuation", 5},      {"operator", 5},
      {"preprocessor", 6},    {"identifier", 7},       {"known_identifier", 8},
      {"type", 21},           {"function", 22},        {"variable", 23},
      {"parameter", 24},      {"field", 25},           {"macro", 29},
      {"macro_parameter", 30}, {"namespace", 31},      {"enum_constant", 32},
      {"template_param", 33}, {"preproc_identifier", 9}, {"comment", 10},
      {"multi_line_comment", 11}, {"line_number", 17},
  };
  const auto found = kClasses.find(name);
  // An unknown name such as "Keyword" gives nullopt rather than 0, because 0 is the index of
  // "default".
  if (found == kClasses.end()) return std::nullopt;
  return found->second;
}

}  // namespace drelk
