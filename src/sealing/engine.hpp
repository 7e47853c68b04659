// The sealing engine: the only code that derives keys and runs the cipher.
//
// sealed_blob = salt (32) | nonce (12) | ciphertext (n) | tag (16): n + 60 bytes, no header.
// Key = Argon2id of the password's bytes with the salt (kdf.hpp); cipher AES-256-GCM without
// associated data. Every seal draws a fresh salt and nonce; every open derives the key again.
// The engine keeps no state; secret buffers are wiped before their memory is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sealing/kdf.hpp"
#include "support/outcome.hpp"
#include "support/secret.hpp"

namespace tolvasse {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kBlobHeaderSize = kSaltSize + kNonceSize;    // 44
inline constexpr std::size_t kBlobOverhead = kBlobHeaderSize + kTagSize;  // 60

// Seals the bytes of `plaintext` under `password`: a blob of plaintext.size() + 60 bytes, or
// "Key derivation failed: {}" / "Encryption failed: {}".
Outcome<FreshBytes> derive_and_encrypt(std::string_view plaintext, std::string_view password);

// Opens a blob: its text, or "Data too short", "Key derivation failed: {}",
// "Decryption failed: Incorrect password or corrupted data", "Invalid UTF-8 sequence".
Outcome<SecretString> derive_and_decrypt(std::span<const std::uint8_t> blob,
                                         std::string_view password);

// Opens the stored bytes of a space file (tagged "v1" or untagged): the version-tag rule, then
// derive_and_decrypt; any other tag gives the newer-version error before any key is derived.
Outcome<SecretString> decrypt_vault_bytes(std::span<const std::uint8_t> data,
                                          std::string_view password);

// The same for a space file read whole into `stored`: the text is opened in place, in that
// buffer, which becomes the value (one buffer of the file's size for the whole open).
Outcome<SecretString> open_vault_file(SecretString stored, std::string_view password);

// Does once what the first seal or open would otherwise do while the user waits: looks up the
// cipher and seeds the random generator. Holds no secret; safe from any thread.
void prepare_sealing() noexcept;

}  // namespace tolvasse
