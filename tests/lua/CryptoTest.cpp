/*
 * Checks the crypto functions on two levels: called directly from C++, then through the
 * drelk.crypto table that scripts use inside a LuaHost. Digests and derived keys are compared as
 * lower-case hex text, so 32 bytes read as 64 characters. The limit tests fix one convention on
 * both levels: a size or count out of range yields an empty string instead of an exception. At the
 * script level, a missing argument or one of the wrong type raises a Lua error.
 */
#include "lua/Crypto.h"

#include <gtest/gtest.h>

#include <chrono>

#include "lua/LuaTestHost.h"
#include "platform/Random.h"

namespace drelk {
namespace {

TEST(CryptoTest, Sha256KnownAnswers) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // The explicit length keeps the NUL byte in the string. Built from the bare literal it would end
  // at the NUL and hash like the empty input of the first case.
  EXPECT_EQ(Sha256Hex(std::string("\0", 1)), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

TEST(CryptoTest, Pbkdf2Sha256KnownAnswers) {
  // PBKDF2-HMAC-SHA-256 vectors (the RFC 6070 inputs), first 32 bytes of the derived key.
  EXPECT_EQ(Pbkdf2Sha256Hex("password", "salt", 1), "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af");
  EXPECT_EQ(Pbkdf2Sha256Hex("password", "salt", 2), "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69");
  EXPECT_EQ(Pbkdf2Sha256Hex("password", "salt", 4096),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
  EXPECT_EQ(Pbkdf2Sha256Hex("passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096),
            "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1");
  // The lengths 9 and 5 count the embedded NUL. Cut at it, the inputs would shrink to "pass" and
  // "sa" and derive a different key.
  EXPECT_EQ(Pbkdf2Sha256Hex(std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096),
            "89b69d0516f829893c696226650a86878c029ac13ee276509d5ae58b6466a724");
}

TEST(CryptoTest, Pbkdf2Limits) {
  EXPECT_EQ(Pbkdf2Sha256Hex("", "salt", 1).size(), 64u);
  EXPECT_EQ(Pbkdf2Sha256Hex("password", "", 1).size(), 64u);
  // The limit is inclusive: exactly kCryptoMaxSecretBytes still derives a key, one byte more does
  // not. The next line holds the salt to the same bound.
  EXPECT_EQ(Pbkdf2Sha256Hex(std::string(kCryptoMaxSecretBytes, 'p'), "s", 1).size(), 64u);
  EXPECT_EQ(Pbkdf2Sha256Hex(std::string(kCryptoMaxSecretBytes + 1, 'p'), "s", 1), "");
  EXPECT_EQ(Pbkdf2Sha256Hex("p", std::string(kCryptoMaxSecretBytes + 1, 's'), 1), "");
  EXPECT_EQ(Pbkdf2Sha256Hex("p", "s", 0), "");
  EXPECT_EQ(Pbkdf2Sha256Hex("p", "s", kCryptoMaxIterations + 1), "");
}

TEST(CryptoTest, RandomHex) {
  std::string hex = CryptoRandomHex(16);
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(hex, CryptoRandomHex(16));
  EXPECT_EQ(CryptoRandomHex(4096).size(), 8192u);
  EXPECT_EQ(CryptoRandomHex(0), "");
  EXPECT_EQ(CryptoRandomHex(4097), "");
  // The switch outlasts this test unless it is turned off again. The check in between is an
  // EXPECT, which does not leave the function on failure, so the reset is still reached.
  platform::SetRandomFailureForTesting(true);
  EXPECT_EQ(CryptoRandomHex(16), "");
  platform::SetRandomFailureForTesting(false);
}

TEST(CryptoTest, ConstantTimeEqual) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("secret", "secret"));
  EXPECT_FALSE(ConstantTimeEqual("a", "ab"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("xbc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual(std::string("a\0", 2), std::string("a\1", 2)));
}

TEST(CryptoTest, ScriptWrappersCheckTheirRanges) {
  test::LuaHost host;
  // Script numbers are floating point, so fractions, infinities and NaN can arrive as a count.
  // They give the empty string and are not rounded: 1.5 does not pass as 1 or 2.
  host.Run(R"lua(
    local c = drelk.crypto
    assert(#c.random_hex(16) == 32 and not c.random_hex(16):find('[^0-9a-f]'))
    assert(#c.random_hex(4096) == 8192)
    for _, n in ipairs({ 0, 4097, 1.5, 2.5, -1, math.huge, -math.huge, 0/0 }) do
      assert(c.random_hex(n) == '', tostring(n))
    end
    assert(#c.pbkdf2_sha256('password', 'salt', 1) == 64)
    for _, n in ipairs({ 0, 10000001, 1.5, math.huge, 0/0 }) do
      assert(c.pbkdf2_sha256('password', 'salt', n) == '', tostring(n))
    end
    assert(c.pbkdf2_sha256(string.rep('p', 1048577), 'salt', 1) == '')
    assert(not pcall(c.pbkdf2_sha256, 'password', 'salt'))
    assert(not pcall(c.pbkdf2_sha256, {}, 'salt', 1))
    assert(not pcall(c.random_hex, 'sixteen'))
    assert(c.sha256('abc') == 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad')
    assert(c.equal('same', 'same') and not c.equal('same', 'sane'))
    assert(not pcall(c.equal, 'a'))
  )lua");
}

}  // namespace
}  // namespace drelk
