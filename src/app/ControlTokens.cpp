/*
 * Each variable is consumed by its read, so a second call finds nothing: keep the first call's
 * result.
 */
#include "app/ControlTokens.h"

#include "platform/Environment.h"

namespace drelk {

ControlTokens TakeControlTokens() {
  ControlTokens tokens;
  tokens.read = platform::TakeSecretFromEnv("DRELK_API_TOKEN");
  tokens.edit = platform::TakeSecretFromEnv("DRELK_API_EDIT_TOKEN");
  tokens.telemetry = platform::TakeSecretFromEnv("DRELK_API_TELEMETRY_TOKEN");
  return tokens;
}

}  // namespace drelk
