#pragma once
// Whether a rename would leave its old name behind. The analysis decides which places a rename
// changes; this reads the texts of every file the symbol can reach with the lexer alone and
// names each place that holds the old name as a whole identifier, outside comments and strings,
// that the rename would not change. A use the analysis missed thus shows up here whatever the
// analysis made of it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "code/LanguageRules.h"
#include "editor/EditorService.h"

namespace drelk {

struct NamePlace {
  uint64_t begin = 0;
  bool directive = false;        // on a preprocessor line (or one it continues)
  bool macro_parameter = false;  // a parameter of the function-like #define it stands in
  bool operator==(const NamePlace&) const = default;
};

// Every place `text` holds `name` as a whole identifier outside comments, strings and header
// names in angle brackets, by the comment markers and the lexer of `rules`, in text order.
std::vector<NamePlace> WholeNamePlaces(std::string_view text, std::string_view name, const LanguageRules& rules);

// The texts a basic rename computed, by path: the files it changes.
using PlannedTexts = std::vector<std::pair<std::string, const std::string*>>;

// The places of `list.symbol.name` the entries of `list` do not cover, in the source document
// and, unless the symbol is a local of that document, in every indexed workspace file of a
// C-like language (open documents as their buffers hold them). A local counts the places in its
// scope and on the preprocessor lines of its file, where a macro may name it; a macro's
// parameter counts the places in its directive. Another macro's parameter of the name is never
// a use. Empty `error` on success; otherwise the file that could not be read.
struct RenameCoverage {
  std::vector<ReferenceEntry> unrenamed;
  std::string error;
};
RenameCoverage CheckRenameCoverage(EditorService& service, const ReferenceResults& list, const PlannedTexts& planned);

}  // namespace drelk
