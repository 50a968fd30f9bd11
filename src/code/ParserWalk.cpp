// The declaration walk over C and C++ tokens: six passes in a fixed order, so that a name an
// earlier pass declared is no longer an identifier for a later one (a function is never also
// taken for a variable) and the auto pass sees every declaration.
#include "code/Parser.h"

namespace drelk {

int32_t Parser::TemplateOwner(int32_t scope) const {
  const auto owner = template_owner_scopes.find(scope);
  return owner == template_owner_scopes.end() ? scope : owner->second;
}

void Parser::ParseDeclarations() {
  DeclareTypes();
  RecordUsings();
  if (!DeclareFunctions()) return;
  DeclareDeclaratorForms();
  DeclareVariables();
  InferAutoScopes();
}

}  // namespace drelk
