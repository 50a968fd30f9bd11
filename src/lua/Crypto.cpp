#include "lua/Crypto.h"

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include "services/AtomicSave.h"

namespace drelk {

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string CryptoRandomHex(uint32_t count) {
  if (count < 1 || count > kCryptoMaxRandomBytes) return {};
  return RandomHex(count);
}

std::string Pbkdf2Sha256Hex(std::string_view password, std::string_view salt, uint32_t iterations) {
  if (iterations < 1 || iterations > kCryptoMaxIterations) return {};
  if (password.size() > kCryptoMaxSecretBytes || salt.size() > kCryptoMaxSecretBytes) return {};
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  if (info == nullptr) return {};
  mbedtls_md_context_t context;
  mbedtls_md_init(&context);
  unsigned char key[32] = {};
  int status = mbedtls_md_setup(&context, info, 1);
  if (status == 0) {
    status = mbedtls_pkcs5_pbkdf2_hmac(&context, reinterpret_cast<const unsigned char*>(password.data()),
                                       password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                                       salt.size(), iterations, sizeof key, key);
  }
  mbedtls_md_free(&context);
  std::string hex;
  if (status == 0) hex = HexEncode(std::string_view(reinterpret_cast<const char*>(key), sizeof key));
  mbedtls_platform_zeroize(key, sizeof key);
  return hex;
}

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[32] = {};
  if (mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, 0) != 0) return {};
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace drelk
