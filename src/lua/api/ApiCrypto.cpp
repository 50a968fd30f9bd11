// drelk.crypto: the range checks of the scripting side over the host's crypto operations.
#include <cmath>

#include "lua/ApiRegistrar.h"
#include "lua/Crypto.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"

namespace drelk {
namespace {

// Numbers arrive from Lua as doubles and are checked for being finite, whole and in range before
// they are narrowed to 32 bits; 2.5, 0 and NaN all fail. A refused count gives an empty string,
// not a Lua error.
bool IsWholeInRange(double value, double low, double high) {
  return std::isfinite(value) && std::floor(value) == value && value >= low && value <= high;
}

}  // namespace

void InstallCrypto(sol::state_view lua, ApiContext&, sol::table& drelk) {
  sol::table crypto = lua.create_table();
  crypto["random_hex"] = [](double count) -> std::string {
    if (!IsWholeInRange(count, 1, kCryptoMaxRandomBytes)) return {};
    // The cast comes after the check, because converting a NaN or an out-of-range double is
    // undefined.
    return CryptoRandomHex(static_cast<uint32_t>(count));
  };
  crypto["pbkdf2_sha256"] = [](const std::string& password, const std::string& salt, double iterations) -> std::string {
    if (!IsWholeInRange(iterations, 1, kCryptoMaxIterations)) return {};
    return Pbkdf2Sha256Hex(password, salt, static_cast<uint32_t>(iterations));
  };
  crypto["equal"] = [](const std::string& a, const std::string& b) { return ConstantTimeEqual(a, b); };
  // Text of any length goes straight through, as there is no number to check.
  crypto["sha256"] = [](const std::string& text) { return Sha256Hex(text); };
  drelk["crypto"] = crypto;
}

}  // namespace drelk
