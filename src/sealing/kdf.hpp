// Argon2id key derivation: version 0x13, one pass, one lane, 32-byte key, no secret and no
// associated data; the memory cost is 16384 KiB (see kdf_seam.hpp for tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "support/outcome.hpp"
#include "support/secret.hpp"

namespace tolvasse {

inline constexpr std::size_t kSaltSize = 32;
inline constexpr std::size_t kKeySize = 32;

// The 32-byte key for `password` (its bytes exactly) and `salt`, or
// "Key derivation failed: {}" with Argon2's own text.
Outcome<SecretBytes> derive_key(std::string_view password,
                                std::span<const std::uint8_t, kSaltSize> salt);

}  // namespace tolvasse
