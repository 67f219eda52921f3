// SHA-256 against the published test vectors, and the comparison of secrets.
#include "lib/crypto/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace crypto {
namespace {

// Two lower-case digits per byte, high half first, so 0xba becomes "ba" and a digest gives 64
// characters.
std::string Hex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SecretsEqual, SameBytesOnly) {
  EXPECT_TRUE(SecretsEqual("", ""));
  EXPECT_TRUE(SecretsEqual("s3cr:et", "s3cr:et"));
  // The explicit length keeps the bytes after the NUL, which a plain literal would lose.
  EXPECT_TRUE(SecretsEqual(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(SecretsEqual("secret", "secreT"));
  EXPECT_FALSE(SecretsEqual("secret", "secret "));
  EXPECT_FALSE(SecretsEqual("", "x"));
  // A comparison that stopped at the NUL would wrongly call these two equal.
  EXPECT_FALSE(SecretsEqual(std::string("a\0b", 3), "a"));
}

}  // namespace
}  // namespace crypto
