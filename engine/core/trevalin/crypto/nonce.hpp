#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace trevalin::crypto::nonce {

inline constexpr std::size_t kNonceLength = 32;

using Nonce = std::array<std::uint8_t, kNonceLength>;

// 32 bytes from the cryptographically secure generator (seeded and reseeded by
// the operating system). Throws std::runtime_error only if that generator
// cannot produce output at all.
Nonce generate_nonce();

}  // namespace trevalin::crypto::nonce
