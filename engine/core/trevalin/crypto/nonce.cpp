#include <trevalin/crypto/nonce.hpp>

#include <stdexcept>

#include <openssl/rand.h>

namespace trevalin::crypto::nonce {

Nonce generate_nonce() {
  Nonce nonce{};
  // Never fall back to a weaker source: a predictable nonce is worse than none.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    throw std::runtime_error("The random generator failed");
  }
  return nonce;
}

}  // namespace trevalin::crypto::nonce
