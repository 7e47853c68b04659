// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "=" padding, on one line.
// The decoder is strict: it accepts exactly what the encoder can produce and names the first
// fault it meets with the decoder texts of failure_texts.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/outcome.hpp"

namespace tolvasse {

// Appends the encoding of `bytes` to `out`.
void base64_encode_append(std::span<const std::uint8_t> bytes, std::string& out);
std::string base64_encode(std::span<const std::uint8_t> bytes);
constexpr std::size_t base64_encoded_size(std::size_t n) {
  return (n + 2) / 3 * 4;
}

// The decoded bytes, or the decoder's text (without any lead-in).
Outcome<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace tolvasse
