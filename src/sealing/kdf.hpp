// Argon2id key derivation: version 0x13, one pass, one lane, 32-byte key, no secret and no
// associated data; the memory cost is 16384 KiB (see kdf_seam.hpp for tests).
//
// The derivation's working memory comes from a small pool of arenas that the process keeps:
// fresh memory costs far more to fault in than the one pass Argon2 makes over it, so a kept,
// huge-page-advised arena makes every derivation after the first as fast as one on warm
// memory. libargon2 overwrites the whole working memory with zeros before it hands it back,
// so an arena between two derivations holds only zeros: no key material and no state.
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
// "Key derivation failed: {}" with Argon2's own text. Any thread may call it, and calls may
// overlap: each running derivation has an arena of its own.
Outcome<SecretBytes> derive_key(std::string_view password,
                                std::span<const std::uint8_t, kSaltSize> salt);

// Maps a derivation arena if none is free yet and faults in all of its pages, so that the
// next derivation finds warm memory. It never derives anything and leaves only zeros behind.
// Meant to run once, off the thread that must stay responsive, after start-up; calling it
// again, or not at all, changes nothing but timing.
void warm_kdf_arena() noexcept;

}  // namespace tolvasse
