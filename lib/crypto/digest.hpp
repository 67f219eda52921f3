// SHA-256 and comparing secrets in constant time, over OpenSSL's libcrypto.
#pragma once

#include <array>
#include <string_view>

namespace crypto {

using Sha256Digest = std::array<unsigned char, 32>;

// The SHA-256 digest of `data`.
Sha256Digest Sha256(std::string_view data) noexcept;

// Whether `a` and `b` are the same bytes, in a time that tells nothing about
// where they differ or how long either is: their digests are compared with
// CRYPTO_memcmp, which reads every byte.
bool SecretsEqual(std::string_view a, std::string_view b) noexcept;

}  // namespace crypto
