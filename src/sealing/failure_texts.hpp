// Every failure text of the sealing engine and of the strict Base64 decoder, in one place.
// The front end and the space files of other installations depend on these bytes exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvasse::texts {

inline constexpr std::string_view kDataTooShort = "Data too short";
inline constexpr std::string_view kDecryptionFailed =
    "Decryption failed: Incorrect password or corrupted data";
inline constexpr std::string_view kInvalidUtf8 = "Invalid UTF-8 sequence";
// The front end recognises it by "ERROR_NEWER_VERSION"; it is returned whatever the UI language.
inline constexpr std::string_view kNewerVersion =
    "ERROR_NEWER_VERSION: 当前文件使用了更高版本的加密算法，请将 Tolvasse 升级至最新版以解锁。";

inline std::string key_derivation_failed(std::string_view cause) {
  return "Key derivation failed: " + std::string(cause);
}
inline std::string encryption_failed(std::string_view cause) {
  return "Encryption failed: " + std::string(cause);
}
// Used when the cipher refuses without leaving an error of its own.
inline constexpr std::string_view kCipherRefused = "the cipher refused the plaintext";

// The strict Base64 decoder's texts (values and offsets in decimal, offsets from 0).
inline std::string base64_invalid_symbol(std::uint8_t byte, std::size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}
inline std::string base64_invalid_length(std::size_t length) {
  return "Invalid input length: " + std::to_string(length);
}
inline constexpr std::string_view kBase64InvalidPadding = "Invalid padding";
inline std::string base64_invalid_last_symbol(std::uint8_t byte, std::size_t offset) {
  return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace tolvasse::texts
