#include "lib/crypto/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace crypto {

Sha256Digest Sha256(std::string_view data) noexcept {
  Sha256Digest digest{};
  unsigned int length = 0;
  // Fails only when libcrypto cannot allocate a context: nothing to go on with.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();
  }
  return digest;
}

bool SecretsEqual(std::string_view a, std::string_view b) noexcept {
  const Sha256Digest x = Sha256(a);
  const Sha256Digest y = Sha256(b);
  return CRYPTO_memcmp(x.data(), y.data(), x.size()) == 0;
}

}  // namespace crypto
