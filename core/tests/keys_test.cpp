/*
 * Tests the X25519 key functions. new_private_key draws from the system or from a source passed
 * in, which lets the tests fake its bytes or its failure, and clamps the result. public_key_of
 * derives the public key, and the encode and decode functions convert keys to and from standard
 * Base64. Private key text is held in a Secret, and a PrivateKey that is moved from has its bytes
 * zeroed.
 */
#include "keys.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace vornik {
namespace {

// Takes two hex digits per byte for all 32 bytes, so the text needs at least 64 digits.
KeyBytes from_hex(std::string_view hex) {
  KeyBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return bytes;
}

// Clamping clears the three low bits of byte 0 and, in byte 31, clears the top bit and sets the
// next one, which keeps byte 31 between 0x40 and 0x7F; the 64 draws must also all differ.
TEST(NewPrivateKey, IsClampedAndFreshEachTime) {
  std::set<KeyBytes> seen;
  for (int i = 0; i < 64; ++i) {
    const auto key = new_private_key();
    ASSERT_TRUE(key) << key.error();
    const auto bytes = key->bytes();
    EXPECT_EQ(bytes[0] % 8, 0);
    EXPECT_GE(bytes[31], 0x40);
    EXPECT_LE(bytes[31], 0x7F);
    // The bytes are copied into a KeyBytes so the set holds values of its own.
    KeyBytes copy{};
    std::memcpy(copy.data(), bytes.data(), key_size);
    seen.insert(copy);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// With every byte 0xFF, byte 0 becomes 0xF8, byte 31 becomes 0x7F and the bytes between are kept.
TEST(NewPrivateKey, ClampsWhatTheSourceGives) {
  const auto key = new_private_key([](std::span<std::uint8_t> buffer) {
    std::memset(buffer.data(), 0xFF, buffer.size());
    return 0;
  });
  ASSERT_TRUE(key);
  EXPECT_EQ(key->bytes()[0], 0xF8);
  EXPECT_EQ(key->bytes()[1], 0xFF);
  EXPECT_EQ(key->bytes()[31], 0x7F);
}

// A nonzero return is taken as an errno value: the key is refused even though the buffer was
// filled, and the message gives the system's text and number.
TEST(NewPrivateKey, ReportsTheSystemsFailure) {
  const auto key = new_private_key([](std::span<std::uint8_t> buffer) {
    std::memset(buffer.data(), 0xAB, buffer.size());
    return ENOSYS;
  });
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(),
            "no randomness: " + std::string(std::strerror(ENOSYS)) + " (os error " +
                std::to_string(ENOSYS) + ")");
}

TEST(PublicKey, MatchesTheRfc7748TestVectorThroughBase64) {
  // Alice's key pair from RFC 7748, section 6.1.
  const KeyBytes alice_private =
      from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const KeyBytes alice_public =
      from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");

  const PrivateKey key(alice_private);
  const Secret private_text = encode_private_key(key);
  EXPECT_EQ(private_text.view(), "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=");
  // The decoded key must give the RFC's public key, which checks encoding, decoding and derivation
  // together.
  const std::optional<PrivateKey> stored = decode_private_key(private_text.view());
  ASSERT_TRUE(stored);
  EXPECT_EQ(public_key_of(*stored), alice_public);
  EXPECT_EQ(encode_key(public_key_of(*stored)), "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=");
}

TEST(PublicKey, OfAMadeKeyEqualsTheUnclampedComputation) {
  // The public key clamps its input itself, so a made (clamped) key and its bytes with the clamp
  // bits disturbed give the same public key.
  const auto key = new_private_key();
  ASSERT_TRUE(key);
  KeyBytes disturbed{};
  std::memcpy(disturbed.data(), key->bytes().data(), key_size);
  disturbed[0] |= 0x07;
  disturbed[31] |= 0x80;
  EXPECT_EQ(public_key_of(*key), public_key_of(disturbed));

  const Secret text = encode_private_key(*key);
  // 32 bytes take 44 Base64 characters, the last one a single "=" of padding.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_TRUE(text.view().ends_with("="));
  EXPECT_EQ(decode_private_key(text.view()), *key);
}

TEST(PublicKey, OfMadeKeysEqualsTheLadderOnTheBasePointNine) {
  // RFC 7748 defines the public key as X25519(k, 9): the general scalar multiplication on the
  // u-coordinate 9 is a second road to the same bytes.
  ASSERT_GE(sodium_init(), 0);
  KeyBytes base_point{};
  base_point[0] = 9;
  for (int i = 0; i < 16; ++i) {
    const auto key = new_private_key();
    ASSERT_TRUE(key) << key.error();
    KeyBytes expected{};
    ASSERT_EQ(crypto_scalarmult_curve25519(expected.data(), key->bytes().data(), base_point.data()), 0);
    EXPECT_EQ(public_key_of(*key), expected);
    const std::string text = encode_key(public_key_of(*key));
    EXPECT_EQ(text.size(), 44u);
    EXPECT_TRUE(text.ends_with("="));
    EXPECT_EQ(decode_key(text), expected);
  }
}

// Decoding needs the exact padded length, the standard alphabet, no blanks, and zero unused bits
// in the last data character.
TEST(DecodeKey, AcceptsOnlyStandardBase64OfThirtyTwoBytes) {
  const std::string good = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
  EXPECT_TRUE(decode_key(good));
  const std::string_view bad[] = {
      "",
      "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo",          // the closing "=" missing
      "hSDwCYkwp1R0i33ctD73Wg2_Og0mOBr066SpjqqbTmo=",         // URL-safe alphabet
      "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo= ",        // trailing blank
      "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmp=",         // stray bits in the last character
      "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTm==",         // 31 bytes
      "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmoAAA==",     // 34 bytes
      "AAAA",
  };
  for (std::string_view text : bad) EXPECT_FALSE(decode_key(text)) << text;
}

TEST(PrivateKey, IsWipedWhenMovedFrom) {
  KeyBytes bytes{};
  bytes.fill(0x5A);
  PrivateKey source(bytes);
  PrivateKey target(std::move(source));
  EXPECT_EQ(target.bytes()[0], 0x5A);
  // Every byte of the moved-from key reads 0, while the target kept 0x5A.
  for (std::uint8_t b : source.bytes()) EXPECT_EQ(b, 0);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace vornik
