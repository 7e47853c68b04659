// UTF-8 validation of opened bytes (well-formed UTF-8 only: no overlong forms, no surrogates,
// nothing above U+10FFFF).
#pragma once

#include <cstddef>

namespace tolvasse {

bool is_valid_utf8(const char* data, std::size_t size) noexcept;

// How many bytes at the end of [data, data + size) begin a sequence that the bytes given do
// not complete (0 to 3). Text checked in pieces is cut there, so that no piece ends inside a
// character: the whole is valid exactly when every piece is.
std::size_t utf8_incomplete_tail(const char* data, std::size_t size) noexcept;

}  // namespace tolvasse
