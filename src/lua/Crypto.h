#pragma once
// Hashing, key derivation, random tokens and a timing-safe comparison for plug-ins. Every
// text result is lowercase hexadecimal; every failure is the empty string. Stateless: any
// thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace drelk {

constexpr uint32_t kCryptoMaxRandomBytes = 4096;
constexpr uint32_t kCryptoMaxIterations = 10000000;
constexpr std::size_t kCryptoMaxSecretBytes = 1048576;

std::string HexEncode(std::string_view bytes);
// 2 × count hex characters of system randomness; empty unless 1 <= count <= 4096 and the
// generator works.
std::string CryptoRandomHex(uint32_t count);
// PBKDF2-HMAC-SHA-256 with a 32-byte key (64 hex characters); empty unless iterations is
// 1..10000000 and password and salt are at most 1 MiB each.
std::string Pbkdf2Sha256Hex(std::string_view password, std::string_view salt, uint32_t iterations);
std::string Sha256Hex(std::string_view text);
// Time depends only on the length, never on where the texts differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace drelk
