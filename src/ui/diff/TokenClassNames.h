#pragma once
// The two name tables the diff view colours spans with: the analyzer's 17 semantic classes
// by number, and the editor palette index of each token-class name.
#include <cstdint>
#include <string_view>

namespace drelk {

// "identifier", "keyword", ... "template_param" for 0..16; an empty text for any other value.
std::string_view SemanticClassName(int32_t semantic_class);

// The palette index of a token-class name (exact, case-sensitive); an unknown name leaves
// `index` as it was and answers false.
bool TokenClass(std::string_view name, int32_t& index);

}  // namespace drelk
